// ferrow-cli in scripts and in the development loop: boards picked by location while others come
// and go, the --json documents, program --reset, --wait, and demo commands that fail saying why.
#include <chrono>
#include <future>
#include <thread>

#include "cli_fixture.h"

namespace {

using namespace std::chrono_literals;

// Index and instance count from 0 over the boards attached at the moment, so unplugging one shifts
// those after it, while the number in vboard:N stays. Board 1 is pulled before board 3 is
// programmed, so that a choice made by position would miss board 3.
TEST_F(CliTest, BoardPickedByLocationStaysTheSameBoard)
{
    StartServer("boot,boot,boot");
    const std::string hex = WriteHex("app.hex");
    ASSERT_EQ(Cli("info -m boot --json -d vboard:3"), 0) << stderrText;
    std::map<std::string, std::string> doc = ParseJson(stdoutText);
    EXPECT_EQ(doc["index"], "2");
    EXPECT_EQ(doc["location"], "\"vboard:3\"");

    // Pull the first board: index and instance of board 3 move down, its location does not.
    ASSERT_EQ(Ctl("unplug 1"), 0);
    ASSERT_EQ(Cli("program -q -d vboard:3 '" + hex + "'"), 0) << stdoutText << stderrText;
    // Of the two boards left, vboard:2 is now index 0 and vboard:3 index 1. Both run the
    // bootloader, so the instance is 1 as well, and the number in the name has moved with them.
    ASSERT_EQ(Cli("info -m boot --json -d vboard:3"), 0) << stderrText;
    doc = ParseJson(stdoutText);
    EXPECT_EQ(doc["index"], "1");
    EXPECT_EQ(doc["instance"], "1");
    EXPECT_EQ(doc["name"], "\"TESMAR FS USB 1 (Boot)\"");

    // The image went to board 3 and nowhere else.
    EXPECT_EQ(Cli("verify -q -d vboard:3 '" + hex + "'"), 0) << stdoutText;
    // Status 4 says that the board was reached but its memory differs from the file, so board 2
    // did not get the image. Status 3, for the unplugged board 1, says that no board matched.
    EXPECT_EQ(Cli("verify -q -d vboard:2 '" + hex + "'"), 4) << stdoutText;
    EXPECT_EQ(Cli("verify -q -d vboard:1 '" + hex + "'"), 3);
    EXPECT_NE(stderrText.find("No attached board running the bootloader firmware matches 'vboard:1'"),
              std::string::npos)
        << stderrText;
}

TEST_F(CliTest, JsonDocumentsDescribeTheBoards)
{
    StartServer("boot,demo,demo");
    ASSERT_EQ(Ctl("unplug 2"), 0);
    ASSERT_EQ(Cli("list --json"), 0) << stderrText;
    std::map<std::string, std::string> doc = ParseJson(stdoutText);
    // The index counts boards of one mode, the instance counts across both modes, and the name
    // carries the index. With vboard:2 gone, vboard:3 is the first demo board (index 0) but the
    // second attached one (instance 1). Values stay raw JSON, so strings keep their quotes.
    const std::map<std::string, std::string> boards = {
        {"boards[0].index", "0"},        {"boards[0].instance", "0"},
        {"boards[0].location", "\"vboard:1\""}, {"boards[0].mode", "\"boot\""},
        {"boards[0].name", "\"TESMAR FS USB 0 (Boot)\""}, {"boards[0].enabled", "true"},
        {"boards[1].index", "0"},        {"boards[1].instance", "1"},
        {"boards[1].location", "\"vboard:3\""}, {"boards[1].mode", "\"demo\""},
        {"boards[1].name", "\"TESMAR FS USB 0 (Demo)\""}, {"boards[1].enabled", "true"},
    };
    // Comparing whole maps also fails on a field or board too many, such as an entry left over for
    // the unplugged vboard:2.
    EXPECT_EQ(doc, boards);

    ASSERT_EQ(Cli("info --json -d vboard:3"), 0) << stderrText;
    doc = ParseJson(stdoutText);
    EXPECT_EQ(doc["firmware"], "\"2.1\"");
    EXPECT_EQ(doc["mode"], "\"demo\"");
    EXPECT_EQ(doc["ok"], "true");
}

// The steps build on one another: the erase must come after the read and before the last verify,
// which needs a board that no longer holds the image.
TEST_F(CliTest, JsonResultsOfTheBootloadOperations)
{
    StartServer("boot");
    const std::string hex = WriteHex("app.hex");
    // Log lines go to stderr; stdout holds the one result object.
    ASSERT_EQ(Cli("program --json '" + hex + "'"), 0) << stderrText;
    std::map<std::string, std::string> doc = ParseJson(stdoutText);
    EXPECT_EQ(doc["ok"], "true");
    EXPECT_EQ(doc["operation"], "\"program\"");
    EXPECT_EQ(doc["location"], "\"vboard:1\"");
    // The sum is 614 bytes, what the image writes. The progress total checked below is larger
    // because it includes erasing: 30720 bytes of FLASH + 64 of UserData + 614 = 31398.
    EXPECT_EQ(doc["bytes"], std::to_string(0x130 - 0 + 0x100 + 0x20 + 8 + 14));
    EXPECT_NE(doc.count("seconds"), 0u);
    EXPECT_NE(stderrText.find("MESSAGE - Programming successful!"), std::string::npos);
    // Without a terminal, progress is plain lines: one per block, ending at the whole total.
    EXPECT_NE(stderrText.find("Programming: 100% (31398/31398 bytes), Programming Config done\n"), std::string::npos)
        << stderrText;

    ASSERT_EQ(Cli("read --json '" + Temp("back.hex") + "'"), 0) << stderrText;
    doc = ParseJson(stdoutText);
    // A read covers whole memories whatever the image held: 33048 bytes here, with FLASH counted
    // from address 0 and so 0x800 bytes more than the erase below reports.
    EXPECT_EQ(doc["bytes"], std::to_string(0x8000 + 0x100 + 8 + 14 + 2));

    ASSERT_EQ(Cli("erase --json -q"), 0) << stderrText;
    EXPECT_EQ(ParseJson(stdoutText)["bytes"], std::to_string(0x7800));

    // After the erase, FLASH reads 0xFF, so the first difference is at 0x0800, where the image has
    // 0x05. The document gives numbers in decimal, hence std::to_string: the address is "2048".
    ASSERT_EQ(Cli("verify --json '" + hex + "'"), 4);
    doc = ParseJson(stdoutText);
    EXPECT_EQ(doc["ok"], "false");
    EXPECT_EQ(doc["exit_status"], "4");
    EXPECT_EQ(doc["difference.address"], std::to_string(0x0800));
    EXPECT_EQ(doc["difference.expected"], std::to_string(0x05));
    EXPECT_EQ(doc["difference.actual"], std::to_string(0xFF));

    // A failure before any board work is still one object, with the reason; odd characters in
    // the file name survive the quoting.
    const std::string odd = Temp("we\"ird\\\tname.hex");
    // The odd file is never created, yet the status is 3 and not the 1 of a file that cannot be
    // opened: the board is looked up first.
    ASSERT_EQ(Cli("program --json -d vboard:7 '" + odd + "'"), 3);
    doc = ParseJson(stdoutText);
    EXPECT_EQ(doc["ok"], "false");
    EXPECT_EQ(doc["location"], "null");
    EXPECT_EQ(doc["file"], "\"" + Temp("we\\\"ird\\\\\\tname.hex") + "\"");
    EXPECT_NE(doc["error"].find("matches 'vboard:7'"), std::string::npos) << doc["error"];
}

TEST_F(CliTest, ResetBringsTheBoardBackRunningItsApplication)
{
    StartServer("boot");
    ASSERT_EQ(Cli("program --reset --json '" + WriteHex("app.hex") + "'"), 0) << stderrText;
    std::map<std::string, std::string> doc = ParseJson(stdoutText);
    EXPECT_EQ(doc["back_as_demo"], "true");
    // With --json the messages are on stderr. The second reset below runs without it, so its
    // warning is looked for on stdout.
    EXPECT_NE(stderrText.find("MESSAGE - Board is back running its application: TESMAR FS USB 0 (Demo) at vboard:1\n"),
              std::string::npos)
        << stderrText;
    // Right away, not half a second later.
    EXPECT_EQ(Cli("demo temp -d vboard:1"), 0) << stderrText;

    // A board with no application starts its bootloader again: said, and a failure.
    ASSERT_EQ(Ctl("reset-to-bootloader 1"), 0);
    // The erase removes the application programmed above; otherwise the board would start it again
    // after the second reset. It needs the bootloader running, so it follows reset-to-bootloader.
    ASSERT_EQ(Cli("erase -q"), 0) << stderrText;
    HEXMEMIMAGE eepromOnly;
    std::uint8_t bytes[4] = {1, 2, 3, 4};
    // Region 0xF0 is the EEPROM, at 0xF00000 in the HEX file. An image with nothing else leaves
    // FLASH blank, so there is no application to start.
    eepromOnly.FindRegion(0xF0)->AddBlock(0x0000, CByteBuf(bytes, 4));
    eepromOnly.valid = true;
    const std::string hex = Temp("eeprom.hex");
    ASSERT_TRUE(SaveHexFile(eepromOnly, hex));
    EXPECT_EQ(Cli("program --reset '" + hex + "'"), 1);
    EXPECT_NE(stdoutText.find("WARNING - The board did not come back running its application; it runs the "
                              "bootloader again"),
              std::string::npos)
        << stdoutText;
}

TEST_F(CliTest, WaitForABoardThatArrivesLater)
{
    StartServer("");
    const auto start = std::chrono::steady_clock::now();
    // std::launch::async makes the command run at once on its own thread; a deferred call would
    // not start until get(). That thread fills stdoutText and stderrText, so they are read after
    // get() has returned.
    std::future<int> waiting = std::async(std::launch::async, [this] { return Cli("demo pot --wait=10"); });
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(Ctl("plug demo"), 0);
    // 15 s is longer than the command's own 10 s wait, so a board that goes unnoticed shows up as
    // a wrong exit status rather than as a hang.
    ASSERT_EQ(waiting.wait_for(15s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 0) << stderrText;
    EXPECT_EQ(stdoutText, "5004 Ohm\n");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);

    // No bootloader board comes: the wait ends, and says so.
    EXPECT_EQ(Cli("erase --wait=1"), 3);
    EXPECT_NE(stderrText.find("No board running the bootloader firmware is attached (waited 1 s)."),
              std::string::npos)
        << stderrText;
}

TEST_F(CliTest, FailedDemoRequestSaysWhy)
{
    StartServer("demo");
    // CorruptAnswer must be reported as a wrong answer and DropAnswer as none, each naming the
    // request that failed.
    const struct {
        EFaultKind fault;
        const char* command;
        const char* said;
    } cases[] = {
        {EFaultKind::CorruptAnswer, "demo temp", "WARNING - Wrong answer from the board to the temperature request"},
        {EFaultKind::CorruptAnswer, "demo pot", "WARNING - Wrong answer from the board to the potentiometer request"},
        {EFaultKind::CorruptAnswer, "demo led 3 on", "WARNING - Wrong answer from the board to the LED request"},
        {EFaultKind::CorruptAnswer, "demo log", "WARNING - Wrong answer from the board to the logged data request"},
        {EFaultKind::CorruptAnswer, "info", "WARNING - Wrong answer from the board to the firmware version request"},
        {EFaultKind::DropAnswer, "demo temp", "WARNING - No answer from the board to the temperature request"},
        {EFaultKind::DropAnswer, "demo mode logging",
         "WARNING - No answer from the board to the data logging mode request"},
    };
    for (const auto& c : cases) {
        // Faults are cleared for each case, so that one left from the case before cannot hit this
        // command's packets.
        ASSERT_EQ(control.ClearFaults(BoardId(0)), 0);
        // The second packet: the first is the connection's version request, the guard's.
        Inject(0, c.fault, 2);
        // Status 1, not 3: the board was found and the guard's request got through, and the
        // command's own request failed. This holds for info too, which asks for the version again
        // after the guard.
        EXPECT_EQ(Cli(c.command), 1) << c.command;
        EXPECT_NE(stdoutText.find(c.said), std::string::npos) << c.command << "\n" << stdoutText << stderrText;
    }
}

}  // namespace
