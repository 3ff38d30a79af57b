// ferrow-cli's device commands where the test needs a POSIX system: the image read back
// compared by srec_cmp, what a command says of a Unix socket where no server answers, and a
// file name that is not UTF-8.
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

// A Unix socket's path where nothing answers, or that is no socket.
TEST_F(CliTest, NoBoardSaysWhyItsUnixSocketDoesNotAnswer)
{
    StartServer("demo");
    const std::string regular = Temp("plain-file");
    std::ofstream(regular) << "x";
    const struct {
        std::string socket;
        std::string said;
    } cases[] = {
        {Temp("gone"), "Virtual board: nothing answers at KORVAAPI_VIRTUAL=" + Temp("gone") +
                           " (No such file or directory)\n"},
        {regular, "Virtual board: nothing answers at KORVAAPI_VIRTUAL=" + regular + " (not a socket)\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CliAt(c.socket, "program -q '" + Temp("none.hex") + "'"), 3) << c.socket;
        EXPECT_NE(stderrText.find(c.said), std::string::npos) << stderrText;
    }
}

// A POSIX file name is bytes, which a Windows command line cannot carry: one that is not UTF-8
// is written in JSON with U+FFFD in the byte's place.
TEST_F(CliTest, JsonWritesANameThatIsNotUtf8WithTheReplacementCharacter)
{
    StartServer("boot");
    ASSERT_EQ(Cli("program --json -d vboard:7 '" + Temp("odd\xFFname.hex") + "'"), 3);
    EXPECT_EQ(ParseJson(stdoutText)["file"], "\"" + Temp("odd\xEF\xBF\xBDname.hex") + "\"");
}

}  // namespace
