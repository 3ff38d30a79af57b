// ferrow-cli as its peers behave: HEX text on standard input, -v and --trace, a dry run that
// touches nothing, some memories only, the combinations that are usage errors, and read's early
// open.
#include <algorithm>
#include <filesystem>
#include <regex>

#include "manners_fixture.h"

namespace {

TEST_F(CliMannersTest, ProgramAndVerifyTakeTheHexTextOnStandardInput)
{
    StartServer("boot");
    const std::string hex = Save("app.hex", Image(1));
    ASSERT_EQ(CliWithInput(hex, "program -"), 0) << stdoutText << stderrText;
    EXPECT_NE(stdoutText.find("MESSAGE - Loading standard input...\n"), std::string::npos) << stdoutText;
    EXPECT_EQ(CliWithInput(hex, "verify -q -"), 0) << stderrText;

    // A file whose configuration needs the question is never asked about on standard input.
    const std::string bad = Save("bad-config.hex", Image(2, 0x00));
    EXPECT_EQ(CliWithInput(bad, "program -"), 2);
    EXPECT_NE(stderrText.find("choose with --config file|default|keep (a file on standard input is never asked"),
              std::string::npos)
        << stderrText;
    EXPECT_EQ(stdoutText.find("Erasing"), std::string::npos) << stdoutText;
    EXPECT_EQ(CliWithInput(bad, "program -q --config keep -"), 0) << stderrText;
}

TEST_F(CliMannersTest, VerboseAddsStatusLinesAndTraceALinePerExchange)
{
    StartServer("boot,boot");
    const std::string hex = Save("app.hex", Image(3));
    const auto has = [](const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    ASSERT_EQ(Cli("program -v -d 0 '" + hex + "'"), 0) << stderrText;
    EXPECT_TRUE(has(Lines(stderrText), "  Erase 0x000800")) << stderrText;
    EXPECT_TRUE(has(Lines(stderrText), "  Write 0x000800")) << stderrText;
    // -q wins: no status line, no message.
    ASSERT_EQ(Cli("verify -q -v -d 0 '" + hex + "'"), 0) << stderrText;
    EXPECT_EQ(stderrText, "");
    EXPECT_EQ(stdoutText, "");

    // One line per exchange on stderr; the JSON document on stdout stays alone.
    const std::regex line("trace cmd=0x0[0-7] addr=(0x[0-9A-F]{6}|-) len=([0-9]+|-) out=[0-9]+ in=[0-9]+/[0-9]+ "
                          "result=ok us=[0-9]+");
    ASSERT_EQ(Cli("erase --fast --trace --json -d 1"), 0) << stderrText;
    EXPECT_EQ(ParseJson(stdoutText)["ok"], "true");
    size_t traced = 0;
    for (const std::string& l : Lines(stderrText))
        if (l.rfind("trace ", 0) == 0) {
            ++traced;
            EXPECT_TRUE(std::regex_match(l, line)) << l;
        }
    // The connection's guard, two multi-row erases and 0x7800 bytes read back 59 at a time.
    EXPECT_EQ(traced, 1u + 2u + (0x7800 + 58) / 59);
    EXPECT_NE(stderrText.find("trace cmd=0x03 addr=0x000800 len=255 out=5 in=1/1 result=ok us="), std::string::npos);

    // With --all every board's lines carry its tag.
    ASSERT_EQ(Cli("program -q -d 1 '" + hex + "'"), 0) << stderrText;
    ASSERT_EQ(Cli("verify -q --all --trace '" + hex + "'"), 0) << stderrText;
    for (const char* tag : {"[0] trace cmd=0x01 addr=0x000800 ", "[1] trace cmd=0x01 addr=0x000800 "})
        EXPECT_NE(stderrText.find(tag), std::string::npos) << stderrText;
}

TEST_F(CliMannersTest, DryRunTouchesNothingAndSaysThePlan)
{
    StartServer("boot,boot");
    ASSERT_EQ(Cli("program -q -d 0 '" + Save("old.hex", Image(4)) + "'"), 0) << stderrText;
    const std::string before = Board("-d 0");
    const std::string hex = Save("new.hex", Image(5));

    ASSERT_EQ(Cli("program --dry-run --trace -d 0 '" + hex + "'"), 0) << stdoutText << stderrText;
    // The connection's guard, a read inside the bootloader's block, and the version request are
    // the only exchanges.
    EXPECT_EQ(Count(stderrText, "trace "), 2u) << stderrText;
    EXPECT_TRUE(std::regex_search(stderrText, std::regex("trace cmd=0x01 addr=0x000[0-7][0-9A-F]{2} ")))
        << stderrText;
    EXPECT_NE(stderrText.find("trace cmd=0x00 addr=- len=2 out=2 in=4/4 result=ok"), std::string::npos);
    EXPECT_NE(stdoutText.find("MESSAGE - USB Bootloader Firmware Version 1.2\n"
                              "MESSAGE - Would erase FLASH 0x000800 to 0x007FFF (30720 bytes)\n"
                              "MESSAGE - Would write FLASH 0x000800 to 0x0009FF (512 bytes)\n"
                              "MESSAGE - Would write EEPROM 0x000000 to 0x00000F (16 bytes)\n"
                              "MESSAGE - Would erase UserData 0x200000 to 0x20003F (64 bytes)\n"
                              "MESSAGE - Would write UserID 0x200000 to 0x200007 (8 bytes)\n"
                              "MESSAGE - Would write Config 0x300000 to 0x30000D (14 bytes)\n"
                              "MESSAGE - Dry run: would erase 30784 bytes and write 550 bytes; nothing was changed.\n"),
              std::string::npos)
        << stdoutText;
    EXPECT_EQ(Board("-d 0"), before);

    // The same as fields, per board with --all; --reset is only said.
    ASSERT_EQ(Cli("program --dry-run --all --reset --only eeprom,config --json '" + hex + "'"), 0) << stderrText;
    std::map<std::string, std::string> doc = ParseJson(stdoutText);
    for (const char* board : {"boards[0].", "boards[1]."}) {
        const std::string b = board;
        EXPECT_EQ(doc[b + "dry_run"], "true");
        EXPECT_EQ(doc[b + "firmware"], "\"1.2\"");
        EXPECT_EQ(doc[b + "erase_bytes"], "0");
        EXPECT_EQ(doc[b + "write[0].memory"], "\"EEPROM\"");
        EXPECT_EQ(doc[b + "write[1].first"], std::to_string(0x300000));
        EXPECT_EQ(doc[b + "write[1].last"], std::to_string(0x30000D));
        EXPECT_EQ(doc[b + "write_bytes"], "30");
        EXPECT_EQ(doc[b + "reset"], "true");
    }
    EXPECT_EQ(Count(stderrText, "Would reset the board into its application"), 2u) << stderrText;
    EXPECT_EQ(Board("-d 0"), before);
    EXPECT_EQ(Cli("list"), 0);
    EXPECT_EQ(Count(stdoutText, "(Boot)"), 2u) << "no board was reset";
}

TEST_F(CliMannersTest, OnlyEepromLeavesTheApplicationAsItWas)
{
    StartServer("boot");
    const std::string app = Save("app.hex", Image(6));
    const std::string other = Save("other.hex", Image(7));
    ASSERT_EQ(Cli("program -q '" + app + "'"), 0) << stderrText;
    ASSERT_EQ(Cli("program --only eeprom '" + other + "'"), 0) << stdoutText << stderrText;
    EXPECT_EQ(stdoutText.find("Erasing"), std::string::npos) << stdoutText;
    EXPECT_NE(stdoutText.find("MESSAGE - Programming EEPROM...\nMESSAGE - Programming successful!\n"),
              std::string::npos)
        << stdoutText;
    EXPECT_EQ(Cli("verify -q --only flash,id,config '" + app + "'"), 0) << stdoutText;
    EXPECT_EQ(Cli("verify -q --only eeprom --fast '" + other + "'"), 0) << stdoutText;
    EXPECT_EQ(Cli("verify -q '" + app + "'"), 4) << stdoutText;
    EXPECT_NE(stdoutText.find("WARNING - Verify failed at 0xF00000"), std::string::npos) << stdoutText;
}

TEST_F(CliMannersTest, CombinationsThatContradictThemselvesAreUsageErrors)
{
    StartServer("boot");
    const std::string hex = Save("app.hex", Image(8));
    const struct {
        std::string arguments;
        std::string said;
    } cases[] = {
        {"program --all -d 0 '" + hex + "'", "--all works every board; it takes no -d."},
        {"erase --all -d 0", "--all works every board; it takes no -d."},
        {"program --only eeprom --config keep '" + hex + "'", "--config chooses configuration bytes, which --only"},
        {"verify --only flash,id --config file '" + hex + "'", "--config chooses configuration bytes"},
        {"read - --json", "--json and a HEX file on standard output cannot share it"},
        {"program --only flash,ram '" + hex + "'", "'ram' names no memory"},
        {"verify --only '' '" + hex + "'", "name at least one memory"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Cli(c.arguments), 2) << c.arguments;
        EXPECT_NE(stderrText.find(c.said), std::string::npos) << c.arguments << "\n" << stderrText;
        EXPECT_EQ(stdoutText.find("Loading"), std::string::npos) << c.arguments;
    }
    // Under --json the refusal is a result object too.
    ASSERT_EQ(Cli("program --json --all -d 0 '" + hex + "'"), 2);
    EXPECT_EQ(ParseJson(stdoutText)["exit_status"], "2");
}

TEST_F(CliMannersTest, ReadOpensItsFileBeforeItReadsAndLeavesNoneWhenTheReadFails)
{
    StartServer("boot");
    // A folder that is not there is said before the board is read.
    const std::string nowhere = Temp("nowhere") + "/back.hex";
    EXPECT_EQ(Cli("read --trace '" + nowhere + "'"), 1);
    // (The system's reason follows, in its own words.)
    EXPECT_NE(stderrText.find("Cannot write " + nowhere + ": cannot create a file in the folder: "), std::string::npos)
        << stderrText;
    EXPECT_EQ(stdoutText.find("Reading Device"), std::string::npos) << stdoutText;
    EXPECT_EQ(Count(stderrText, "trace "), 0u) << stderrText;

    // The board goes away in the middle of the read: the old file stays, and nothing beside it.
    const std::string folder = Temp("saves");
    std::filesystem::create_directory(folder);
    const std::string target = folder + "/back.hex";
    std::ofstream(target) << "old\n";
    ASSERT_EQ(Ctl("unplug-after 1 100"), 0);
    EXPECT_EQ(Cli("read '" + target + "'"), 1);
    EXPECT_EQ(ReadText(target), "old\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

}  // namespace
