// ferrow-cli's device commands where the test needs a POSIX system: the image read back
// compared by srec_cmp, and what a command says of a Unix socket where no server answers.
#include <cstdlib>

#include "cli_fixture.h"

namespace {

TEST_F(CliTest, ProgramThenReadBackGivesTheSameBytesToAPeer)
{
    StartServer("boot");
    const std::string hex = WriteHex("in.hex");
    const std::string back = Temp("back.hex");
    ASSERT_EQ(Cli("program '" + hex + "'"), 0) << stdoutText << stderrText;
    EXPECT_NE(stdoutText.find("MESSAGE - Programming successful!\n"), std::string::npos) << stdoutText;
    ASSERT_EQ(Cli("read '" + back + "'"), 0) << stdoutText << stderrText;
    const std::string compare = "srec_cmp '" + hex + "' -intel '" + back + "' -intel -crop -within '" + hex +
                                "' -intel >/dev/null 2>&1";
    EXPECT_EQ(std::system(compare.c_str()), 0);
}

TEST_F(CliTest, NoBoardSaysWhereItLooked)
{
    StartServer("demo");
    EXPECT_EQ(Cli("erase"), 3);
    EXPECT_NE(stderrText.find("ferrow-cli: No board running the bootloader firmware is attached.\n"),
              std::string::npos)
        << stderrText;
    EXPECT_NE(stderrText.find("  USB: "), std::string::npos) << stderrText;
    EXPECT_NE(stderrText.find("  1 board(s) running the demonstration firmware are attached"), std::string::npos)
        << stderrText;
    EXPECT_EQ(Cli("erase -d vboard:1"), 3);
    EXPECT_NE(stderrText.find("The board at vboard:1 runs the demonstration firmware (TESMAR FS USB 0 (Demo))."),
              std::string::npos)
        << stderrText;

    const std::string regular = Temp("plain-file");
    std::ofstream(regular) << "x";
    const struct {
        std::string socket;
        std::string said;
    } cases[] = {
        {SocketPath(), "Virtual board: a server answers at KORVAAPI_VIRTUAL=" + SocketPath() + "\n"},
        {SocketPath() + ".gone", "Virtual board: nothing answers at KORVAAPI_VIRTUAL=" + SocketPath() +
                                     ".gone (No such file or directory)\n"},
        {regular, "Virtual board: nothing answers at KORVAAPI_VIRTUAL=" + regular + " (not a socket)\n"},
        {"", "Virtual board: KORVAAPI_VIRTUAL is not set"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CliAt(c.socket, "program -q '" + Temp("none.hex") + "'"), 3) << c.socket;
        EXPECT_NE(stderrText.find(c.said), std::string::npos) << stderrText;
    }

    ASSERT_EQ(Ctl("unplug 1"), 0);
    EXPECT_EQ(Cli("info"), 3);
    EXPECT_NE(stderrText.find("ferrow-cli: No board is attached.\n"), std::string::npos) << stderrText;
    EXPECT_EQ(Cli("list"), 3);
    EXPECT_EQ(stdoutText, "No Devices Attached\n");
    EXPECT_NE(stderrText.find("Virtual board: a server answers"), std::string::npos) << stderrText;
}

}  // namespace
