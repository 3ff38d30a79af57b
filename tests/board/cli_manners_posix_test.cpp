// ferrow-cli's manners where the test needs a POSIX system: standard input from a FIFO, file
// errors in the words of the C library, and progress on a pseudo-terminal that fits its width
// and follows a resize.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "cli_process_posix.h"
#include "manners_fixture.h"

namespace {

using namespace std::chrono_literals;

class CliTerminalTest : public CliMannersTest {
protected:
    // What a terminal shows of text: the pieces between carriage returns and line ends, without
    // cursor movements and clears.
    static std::vector<std::string> ScreenLines(const std::string& text)
    {
        const std::string plain = std::regex_replace(text, std::regex("\033\\[[0-9;?]*[A-Za-z]"), "");
        std::vector<std::string> lines;
        std::string line;
        for (char c : plain) {
            if (c == '\r' || c == '\n') {
                if (!line.empty())
                    lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        if (!line.empty())
            lines.push_back(line);
        return lines;
    }

    struct TERMINALRUN {
        int status = -2;
        std::string before;  // what the terminal got before the resize (all of it without one)
        std::string after;   // what it got from a redraw's time after the resize on
    };

    // Runs ferrow-cli with its stderr on a terminal of its own, of the given width and TERM; with
    // resizeTo, the terminal takes that width once the first bar is on it.
    TERMINALRUN OnTerminal(const std::vector<std::string>& arguments, int columns, const char* term, int resizeTo = 0)
    {
        TERMINALRUN run;
        int master = -1, slave = -1;
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return run;
        }
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        const char* oldTerm = std::getenv("TERM");
        const std::string saved = oldTerm ? oldTerm : "";
        setenv("TERM", term, 1);
        std::unique_ptr<CCliProcess> cli = StartCli(cliProgram, SocketPath(), arguments, null, slave);
        oldTerm ? setenv("TERM", saved.c_str(), 1) : unsetenv("TERM");
        close(slave);
        close(null);

        bool resized = false;
        std::chrono::steady_clock::time_point resizedAt;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        char buffer[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd entry{master, POLLIN, 0};
            if (poll(&entry, 1, 100) <= 0)
                continue;
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0)
                break;  // the program has ended and closed the terminal
            // A redraw already on its way when the size changed may still have the old width.
            const bool settled = resized && std::chrono::steady_clock::now() - resizedAt > 150ms;
            (settled ? run.after : run.before).append(buffer, static_cast<size_t>(got));
            if (resizeTo && !resized && run.before.find("  [") != std::string::npos) {
                size.ws_col = static_cast<unsigned short>(resizeTo);
                ioctl(master, TIOCSWINSZ, &size);
                resized = true;
                resizedAt = std::chrono::steady_clock::now();
            }
        }
        close(master);
        run.status = CCliProcess::ExitStatus(cli->Wait());
        return run;
    }
};

TEST_F(CliMannersTest, StandardInputFromAPipeAsItsBytesComeAndOneThatStaysEmpty)
{
    StartServer("boot");
    const std::string hex = Save("app.hex", Image(1));
    ASSERT_EQ(Cli("program -q '" + hex + "'"), 0) << stderrText;
    const std::string pipe = Temp("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::thread writer([&] { std::ofstream(pipe) << ReadText(hex); });
    EXPECT_EQ(CliWithInput(pipe, "verify -q -"), 0) << stderrText;
    writer.join();

    // A pipe that nothing writes to ends the command after 2 s, as a FIFO named as FILE does.
    // (Opened for reading and writing, as the shell's <> does, so that the open does not wait.)
    const int held = open(pipe.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CliWithInput(pipe, "verify -"), 1);
    close(held);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_NE(stderrText.find("ferrow-cli: cannot read standard input: nothing arrived to read for 2 s"),
              std::string::npos)
        << stderrText;
}

TEST_F(CliMannersTest, FileErrorsSayTheSystemsReason)
{
    StartServer("boot");
    const std::string folder = Temp("folder");
    std::filesystem::create_directory(folder);
    const struct {
        std::string arguments;
        std::string said;
    } cases[] = {
        {"program '" + Temp("x.hex") + "'", "ferrow-cli: cannot open " + Temp("x.hex") + ": No such file or directory\n"},
        {"verify '" + folder + "'", "ferrow-cli: cannot read " + folder + ": Is a directory\n"},
        {"read '" + folder + "'", "ferrow-cli: Cannot write " + folder + ": it is a folder\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Cli(c.arguments), 1) << c.arguments;
        EXPECT_NE(stderrText.find(c.said), std::string::npos) << stderrText;
    }
}

TEST_F(CliTerminalTest, ProgressFitsTheTerminalAndFollowsAResize)
{
    serverOptions.latencyUs = 1000;
    StartServer("boot,boot");
    const std::string hex = Save("app.hex", Image(9));

    // 300 columns, then 40 while it runs.
    TERMINALRUN run = OnTerminal({"program", "-d", "0", hex}, 300, "xterm", 40);
    EXPECT_EQ(run.status, 0) << run.before << run.after;
    bool wide = false;
    for (const std::string& line : ScreenLines(run.before)) {
        EXPECT_LE(line.size(), 299u) << line;
        wide = wide || line.find(" KB/s") != std::string::npos;
    }
    EXPECT_TRUE(wide) << run.before;
    const std::vector<std::string> narrow = ScreenLines(run.after);
    ASSERT_FALSE(narrow.empty()) << "no redraw after the resize";
    for (const std::string& line : narrow)
        EXPECT_LE(line.size(), 39u) << line;

    // The --all block: one line per board, each within 40 columns.
    run = OnTerminal({"program", "--all", hex}, 40, "xterm");
    EXPECT_EQ(run.status, 0) << run.before;
    const std::vector<std::string> block = ScreenLines(run.before);
    EXPECT_GT(Count(run.before, "[1] Programming  ["), 0u) << run.before;
    for (const std::string& line : block)
        EXPECT_LE(line.size(), 39u) << line;

    // TERM=dumb: no cursor control, plain lines.
    run = OnTerminal({"program", "-d", "1", hex}, 80, "dumb");
    EXPECT_EQ(run.status, 0) << run.before;
    EXPECT_EQ(run.before.find('\033'), std::string::npos) << run.before;
    for (const std::string& line : ScreenLines(run.before))
        EXPECT_TRUE(std::regex_match(line, std::regex("Programming: [0-9]+% \\([0-9]+/[0-9]+ bytes\\).*"))) << line;
}

}  // namespace
