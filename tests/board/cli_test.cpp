// ferrow-cli's device commands as a user runs them: program, verify, erase and read, the exit
// statuses, what a command that finds no board says, and the values of --wait and -d that are
// usage errors.
#include "cli_fixture.h"

namespace {

TEST_F(CliTest, ProgramVerifyEraseAndVerifyAgain)
{
    // The steps build on each other: the verify straight after programming has to match, so the
    // mismatch after the erase can come only from the erase.
    StartServer("boot");
    const std::string hex = WriteHex("in.hex");
    ASSERT_EQ(Cli("program '" + hex + "'"), 0) << stdoutText << stderrText;
    EXPECT_NE(stdoutText.find("MESSAGE - Programming successful!\n"), std::string::npos) << stdoutText;
    EXPECT_EQ(Cli("verify -q '" + hex + "'"), 0) << stdoutText << stderrText;
    ASSERT_EQ(Cli("erase -q"), 0) << stdoutText << stderrText;
    // Erased flash reads 0xFF. The file's application begins at 0x0800 with 0x05, so that byte is
    // the first difference reported. Status 4 sets a failed comparison apart from 1, 2 and 3,
    // which the other tests expect for other failures.
    EXPECT_EQ(Cli("verify '" + hex + "'"), 4);
    EXPECT_NE(stdoutText.find("WARNING - Verify failed at 0x000800: Expected(0x05) Actual(0xFF)"), std::string::npos)
        << stdoutText;
}

// The same board is read twice, first into a file that serves as the reference and then to
// standard output. The messages have to go to stderr, because one extra line on stdout would
// corrupt the HEX for whoever pipes it.
TEST_F(CliTest, ReadToStandardOutputPrintsTheHexAlone)
{
    StartServer("boot");
    const std::string file = Temp("file.hex");
    ASSERT_EQ(Cli("read -q '" + file + "'"), 0) << stderrText;
    ASSERT_EQ(Cli("read -"), 0) << stderrText;
    // The HEX text byte for byte, its CR LF line ends included.
    EXPECT_EQ(stdoutBytes, ReadText(file));
    EXPECT_NE(stderrText.find("Saved to standard output"), std::string::npos) << stderrText;
}

TEST_F(CliTest, ConfigurationThatBreaksTheBootloaderNeedsAnAnswer)
{
    StartServer("boot");
    // The second argument gives the file a configuration that the command warns about. With no
    // --config to settle it, the command ends with status 2 and names the option on stderr.
    const std::string hex = WriteHex("bad-config.hex", 0x00);
    EXPECT_EQ(Cli("program '" + hex + "'"), 2);
    EXPECT_NE(stdoutText.find("WARNING - USB Clock Selection is not [ clk_src__from_96MHz_PLL/2] \n"),
              std::string::npos)
        << stdoutText;
    // The question has to come before the erase. If it came later, a refused command would already
    // have cost the board its application.
    EXPECT_EQ(stdoutText.find("Erasing FLASH"), std::string::npos);
    EXPECT_NE(stderrText.find("--config"), std::string::npos);

    // keep: the board's configuration stays as it is.
    ASSERT_EQ(Cli("program --config keep '" + hex + "'"), 0) << stdoutText << stderrText;
    EXPECT_EQ(stdoutText.find("Programming Config..."), std::string::npos);
    // The file's own configuration was never written, yet this comparison succeeds with --config
    // default.
    EXPECT_EQ(Cli("verify --config default -q '" + hex + "'"), 0) << stdoutText << stderrText;
}

TEST_F(CliTest, FileAssembledAtZeroIsRefusedAndTheApplicationStays)
{
    StartServer("boot,boot");
    const std::string app = WriteHex("app.hex");
    // Both boards get a working application first, so that the verify --all after the refused
    // commands can show that neither was touched.
    ASSERT_EQ(Cli("program -q -d 0 '" + app + "'"), 0) << stdoutText << stderrText;
    ASSERT_EQ(Cli("program -q -d 1 '" + app + "'"), 0) << stdoutText << stderrText;

    // Code at 0x0000 instead of 0x0800, and with --config keep nothing else the board would take.
    const std::uint8_t code[0x40] = {0x12, 0x34};
    const std::uint8_t config[14] = {0x24, 0x0E, 0x3F, 0x1E, 0x00, 0x81, 0x81, 0x00, 0x0F, 0xC0, 0x0F, 0xA0, 0x0F, 0x40};
    HEXMEMIMAGE atZero;
    // All 0x40 = 64 bytes lie below 0x0800, which gives the "64 bytes of the file" in the expected
    // message. Only the first two are set, the rest are zero.
    atZero.FindRegion(0x00)->AddBlock(0x0000, CByteBuf(code, sizeof code));
    const std::string zero = Temp("zero.hex");
    ASSERT_TRUE(SaveHexFile(atZero, zero));
    // The same image is saved again with 14 configuration bytes added in region 0x30. The code
    // block is unchanged, so the message still counts 64 bytes for this file.
    atZero.FindRegion(0x30)->AddBlock(0x0000, CByteBuf(config, sizeof config));
    const std::string zeroConfig = Temp("zero-config.hex");
    ASSERT_TRUE(SaveHexFile(atZero, zeroConfig));

    const std::string said = "MESSAGE - 0x0000 to 0x07FF (the bootloader) is not written: 64 bytes of the file\n";
    const std::string refused = "the application starts at 0x0800. Nothing was programmed.\n";
    // The refusal is checked for a single board, for --fast with the configuration kept, for
    // --all, and for verify. Programming ends with 1, while verify ends with 4 because nothing
    // could be compared.
    const struct {
        std::string arguments;
        int exit;
        std::string tail;
    } cases[] = {
        {"program -d 0 '" + zero + "'", 1, refused},
        {"program -d 0 --fast --config keep '" + zeroConfig + "'", 1, refused},
        {"program --all '" + zero + "'", 1, refused},
        {"verify -d 0 '" + zero + "'", 4, "Nothing was compared.\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Cli(c.arguments), c.exit) << c.arguments << "\n" << stdoutText << stderrText;
        EXPECT_NE(stdoutText.find(said), std::string::npos) << stdoutText;
        EXPECT_NE(stdoutText.find(c.tail), std::string::npos) << stdoutText;
        // Seeing no erase message matters as much as the status: the file has to be judged before
        // the flash is changed.
        EXPECT_EQ(stdoutText.find("Erasing"), std::string::npos) << stdoutText;
    }
    EXPECT_EQ(Cli("verify -q --all '" + app + "'"), 0) << stdoutText << stderrText;

    // A whole board read back holds the bootloader's area too: it programs, and says so.
    const std::string back = Temp("back.hex");
    // Board 0's contents go to board 1. The bootloader's area, 0x0000 to 0x07FF, is 0x800 = 2048
    // bytes and is skipped, but unlike the files above this one also holds code from 0x0800 on, so
    // the erase follows directly after the message.
    ASSERT_EQ(Cli("read -q -d 0 '" + back + "'"), 0) << stderrText;
    EXPECT_EQ(Cli("program -d 1 '" + back + "'"), 0) << stdoutText << stderrText;
    EXPECT_NE(stdoutText.find("MESSAGE - 0x0000 to 0x07FF (the bootloader) is not written: 2048 bytes of the file\n"
                              "MESSAGE - Erasing FLASH...\n"),
              std::string::npos)
        << stdoutText;
    EXPECT_EQ(Cli("verify -d 1 '" + back + "'"), 0) << stdoutText << stderrText;
}

TEST_F(CliTest, ExitStatuses)
{
    StartServer("boot,boot,demo");
    // Two boot boards: no guessing.
    EXPECT_EQ(Cli("erase"), 2);
    // The refusal lists the boards to choose from, so the user can repeat the command with -d.
    EXPECT_NE(stderrText.find("TESMAR FS USB 1 (Boot)"), std::string::npos) << stderrText;
    EXPECT_EQ(Cli("info -d 1 -m boot"), 0);
    EXPECT_EQ(stdoutText, "USB Bootloader Firmware Version 1.2\n");
    // A plain number counts within one mode, while @ takes the library instance across both. The
    // demo board is therefore index 0 of its mode but @2 here, behind the two boot boards.
    EXPECT_EQ(Cli("info -d @2 -m demo"), 0) << stderrText;
    EXPECT_EQ(stdoutText, "USB Demo Firmware Version 2.1\n");
    EXPECT_EQ(Cli("info -d 7 -m boot"), 3);
    // LED 4 is the last one accepted. LED 5 is a usage error (2), not a failure of the board.
    EXPECT_EQ(Cli("demo led 5 on"), 2);
    EXPECT_EQ(Cli("demo led 4 on"), 0) << stderrText;
    // The board is named with -d 0 because two boot boards would otherwise end the command with 2
    // before the missing file could give 1.
    EXPECT_EQ(Cli("program -d 0 '" + Temp("missing.hex") + "'"), 1);
    EXPECT_EQ(Cli("list"), 0);
    // INDEX starts again at 0 for the demo board, while INSTANCE runs on through both modes. In
    // this setup the location number is the instance plus one, so @2 is vboard:3.
    EXPECT_EQ(stdoutText, "INDEX  MODE  INSTANCE  LOCATION      NAME\n"
                          "0      Boot  @0        vboard:1      TESMAR FS USB 0 (Boot)\n"
                          "1      Boot  @1        vboard:2      TESMAR FS USB 1 (Boot)\n"
                          "0      Demo  @2        vboard:3      TESMAR FS USB 0 (Demo)\n");
}

TEST_F(CliTest, NoBoardSaysWhereItLooked)
{
    StartServer("demo");
    // A board is attached but runs the wrong firmware. For erase that counts as no board (3), and
    // the message mentions the demo board so the user knows it was seen.
    EXPECT_EQ(Cli("erase"), 3);
    EXPECT_NE(stderrText.find("ferrow-cli: No board running the bootloader firmware is attached.\n"),
              std::string::npos)
        << stderrText;
    EXPECT_NE(stderrText.find("  USB: "), std::string::npos) << stderrText;
    EXPECT_NE(stderrText.find("  1 board(s) running the demonstration firmware are attached"), std::string::npos)
        << stderrText;
    // Naming the board by location does find it, but the status stays 3. The text then says which
    // firmware it runs instead of claiming that nothing is there.
    EXPECT_EQ(Cli("erase -d vboard:1"), 3);
    EXPECT_NE(stderrText.find("The board at vboard:1 runs the demonstration firmware (TESMAR FS USB 0 (Demo))."),
              std::string::npos)
        << stderrText;

    // The test's own server (a Unix socket, or TCP where there is none), a port where nothing
    // listens, and none named.
    const struct {
        std::string socket;
        std::string said;
    } cases[] = {
        {SocketPath(), "Virtual board: a server answers at KORVAAPI_VIRTUAL=" + SocketPath() + "\n"},
        {"tcp:127.0.0.1:1", "Virtual board: nothing answers at KORVAAPI_VIRTUAL=tcp:127.0.0.1:1 (Connection refused)\n"},
        {"", "Virtual board: KORVAAPI_VIRTUAL is not set"},
    };
    for (const auto& c : cases) {
        // none.hex is never written, yet the status is 3 and not the 1 that a missing file gives
        // when a board is present: the lack of a board is reported first.
        EXPECT_EQ(CliAt(c.socket, "program -q '" + Temp("none.hex") + "'"), 3) << c.socket;
        EXPECT_NE(stderrText.find(c.said), std::string::npos) << stderrText;
    }

    // The server counts its boards from 1, so this removes the only one. From here on the message
    // no longer speaks of a particular firmware.
    ASSERT_EQ(Ctl("unplug 1"), 0);
    EXPECT_EQ(Cli("info"), 3);
    EXPECT_NE(stderrText.find("ferrow-cli: No board is attached.\n"), std::string::npos) << stderrText;
    // An empty list also ends with 3, so scripts can test for a board. The plain answer goes to
    // stdout and the places searched to stderr.
    EXPECT_EQ(Cli("list"), 3);
    EXPECT_EQ(stdoutText, "No Devices Attached\n");
    EXPECT_NE(stderrText.find("Virtual board: a server answers"), std::string::npos) << stderrText;
}

TEST_F(CliTest, WaitAndDeviceValuesOutsideTheirRangeAreUsageErrors)
{
    StartServer("boot");
    // The range includes both ends: 0 and 86400 are accepted, 86401 and -1 are not. The
    // twenty-digit value does not fit in 64 bits, so it has to be reported with its original
    // digits rather than wrapped or cut to a number within the range.
    const struct {
        const char* arguments;
        int status;
        const char* said;
    } cases[] = {
        {"list --wait=99999999999999999999", 2, "--wait: Value 99999999999999999999 not in range 0 to 86400"},
        {"erase --wait=86401", 2, "--wait: Value 86401 not in range 0 to 86400"},
        {"erase --wait=-1", 2, "--wait: Value -1 not in range 0 to 86400"},
        {"info -m boot -d ''", 2, "--device: an empty value names no board"},
        {"info -m boot --wait=86400 --wait=0", 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Cli(c.arguments), c.status) << c.arguments << "\n" << stderrText;
        EXPECT_NE(stderrText.find(c.said), std::string::npos) << c.arguments << "\n" << stderrText;
    }
}

}  // namespace
