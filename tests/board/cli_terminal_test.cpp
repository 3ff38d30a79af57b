// ferrow-cli on a POSIX terminal and its Ctrl-C: one progress bar per operation, and a SIGINT at
// any moment of a command, or while an answer is held back, ends it as an abort.
#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "cli_fixture.h"
#include "cli_process_posix.h"

namespace {

using namespace std::chrono_literals;

TEST_F(CliTest, ProgressOnATerminalIsOneBarPerOperation)
{
    StartServer("boot");
    const std::string out = Temp("tty.out");
    const std::string command = "TERM=xterm KORVAAPI_VIRTUAL='" + SocketPath() + "' script -qec \"'" +
                                platform::ExecutableFolder() + "ferrow-cli' program '" + WriteHex("app.hex") +
                                "'\" /dev/null </dev/null >'" + out + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Every redraw starts with CR and a clear to the end of the line (so does every log line
    // printed while a bar is on screen).
    std::vector<std::string> bars;
    const std::string text = ReadText(out);
    for (size_t at = text.find("\r\033[K"); at != std::string::npos; at = text.find("\r\033[K", at + 1)) {
        const std::string drawn = text.substr(at + 4, text.find_first_of("\r\n", at + 4) - at - 4);
        if (drawn.find("  [") != std::string::npos && drawn.find(" bytes") != std::string::npos)
            bars.push_back(drawn);
    }
    ASSERT_FALSE(bars.empty()) << text;
    size_t complete = 0;
    for (const std::string& bar : bars) {
        EXPECT_EQ(bar.rfind("Programming  [", 0), 0u) << bar;
        complete += bar.find(" 100%  ") != std::string::npos;
    }
    EXPECT_EQ(complete, 1u) << text;
    EXPECT_NE(bars.back().find(" 100%  31398/31398 bytes"), std::string::npos) << bars.back();
}

// Starts the program on the server at socket, waits until the command has taken over Ctrl-C, waits the delay, sends one
// SIGINT and returns the exit status (-1 when a signal ended it; -2 when it had not ended after
// 30 s). stdout and stderr both go to the file out. tookToEnd, when given, gets the time from the
// SIGINT to the end.
int InterruptAfter(const std::string& program, const std::string& socket, const std::vector<std::string>& arguments,
                   std::chrono::milliseconds delay, const std::string& out,
                   std::chrono::steady_clock::duration* tookToEnd = nullptr)
{
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::unique_ptr<CCliProcess> cli = StartCli(program, socket, arguments, fd, fd);
    close(fd);
    if (cli->WaitUntilCaught(SIGINT)) {
        std::this_thread::sleep_for(delay);
        cli->Send(SIGINT);
    }
    const auto sentAt = std::chrono::steady_clock::now();
    const int status = cli->Wait();
    if (tookToEnd)
        *tookToEnd = std::chrono::steady_clock::now() - sentAt;
    return CCliProcess::ExitStatus(status);
}

TEST_F(CliTest, CtrlCAtAnyMomentEndsTheCommandAsAnAbort)
{
    StartServer("boot");
    const std::string hex = WriteHex("app.hex");
    const std::string out = Temp("interrupted.txt");
    // From the first moment (before the board is found) to the middle of programming.
    for (const auto delay : {0ms, 2ms, 5ms, 15ms, 40ms}) {
        SCOPED_TRACE(std::to_string(delay.count()) + " ms");
        const int status = InterruptAfter(cliProgram, SocketPath(), {"program", hex}, delay, out);
        const std::string said = ReadText(out);
        if (status == 0) {
            // It finished before the Ctrl-C came.
            EXPECT_NE(said.find("MESSAGE - Programming successful!"), std::string::npos) << said;
            continue;
        }
        EXPECT_EQ(status, 1) << said;
        EXPECT_EQ(said.find("successful"), std::string::npos) << said;
        const size_t aborted = said.find("MESSAGE - Operation Aborted.");
        EXPECT_NE(aborted, std::string::npos) << said;
        EXPECT_EQ(said.find("MESSAGE - Operation Aborted.", aborted + 1), std::string::npos) << said;
    }
    // A command waiting for a board ends at once too.
    EXPECT_EQ(InterruptAfter(cliProgram, SocketPath(), {"demo", "pot", "--wait=20"}, 100ms, out), 1);
    EXPECT_NE(ReadText(out).find("MESSAGE - Operation Aborted."), std::string::npos) << ReadText(out);
    // And the next command works.
    EXPECT_EQ(Cli("program " + hex), 0) << stdoutText << stderrText;
    EXPECT_EQ(Cli("verify " + hex), 0) << stdoutText << stderrText;
}

TEST_F(CliTest, CtrlCWhileAnAnswerIsHeldBackEndsTheCommandWithinASecond)
{
    StartServer("boot,boot,demo");
    const std::string hex = WriteHex("app.hex");
    const std::string out = Temp("stalled.txt");
    // The board that holds its answer back (board 0 for the one command, board 1 in the gang, the
    // demo board), and at which packet: after the connection's guard, the second boot packet
    // (the second erase row, whose time-out is 5 s) or the first demo request. (demo pot's guard
    // then waits behind the held-back temperature answer.)
    const struct {
        size_t board;
        std::uint32_t packet;
        std::vector<std::string> arguments;
        int status;
    } cases[] = {{0, 3, {"program", "-d", "0", hex}, 1},
                 {1, 3, {"program", "--all", hex}, 1},
                 {2, 2, {"demo", "temp", "--watch"}, 0},
                 {2, 2, {"demo", "pot"}, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        Inject(c.board, EFaultKind::StallAnswer, c.packet, 2500);
        std::chrono::steady_clock::duration took{};
        EXPECT_EQ(InterruptAfter(cliProgram, SocketPath(), c.arguments, 300ms, out, &took), c.status);
        EXPECT_LT(took, 1s);
        const std::string said = ReadText(out);
        EXPECT_EQ(said.find("MESSAGE - Operation Aborted.") != std::string::npos, c.status != 0) << said;
        EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
    }
    // Board 0's held-back answer is still on its way: the next command's guard drops it.
    EXPECT_EQ(Cli("program -d 0 " + hex), 0) << stdoutText << stderrText;
}

}  // namespace
