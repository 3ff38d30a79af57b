// ferrow-cli as its peers behave: HEX text on standard input, -v and --trace, a dry run that
// touches nothing, some memories only, the combinations that are usage errors, file errors with
// the system's reason, read's early open, and progress that fits the terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "cli_fixture.h"

namespace {

using namespace std::chrono_literals;

// An image of all four memories whose bytes start at first.
HEXMEMIMAGE Image(std::uint8_t first, std::uint8_t config0 = 0x24)
{
    std::vector<std::uint8_t> bytes(0x200);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i * 7);
    HEXMEMIMAGE image;
    image.FindRegion(0x00)->AddBlock(0x0800, CByteBuf(bytes.data(), 0x200));
    image.FindRegion(0xF0)->AddBlock(0x0000, CByteBuf(bytes.data() + 3, 0x10));
    image.FindRegion(0x20)->AddBlock(0x0000, CByteBuf(bytes.data() + 5, 8));
    std::uint8_t config[14] = {0x24, 0x0E, 0x3F, 0x1E, 0x00, 0x81, 0x81, 0x00, 0x0F, 0xC0, 0x0F, 0xA0, 0x0F, 0x40};
    config[0] = config0;
    image.FindRegion(0x30)->AddBlock(0x0000, CByteBuf(config, 14));
    image.valid = true;
    return image;
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class CliMannersTest : public CliTest {
protected:
    std::string Save(const std::string& name, const HEXMEMIMAGE& image)
    {
        const std::string path = Temp(name);
        EXPECT_TRUE(SaveHexFile(image, path));
        return path;
    }

    // The board's memories as read back, in a HEX file's text.
    std::string Board(const std::string& device = "")
    {
        const std::string back = Temp("board.hex");
        EXPECT_EQ(Cli("read -q " + device + " '" + back + "'"), 0) << stderrText;
        return ReadText(back);
    }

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
        std::unique_ptr<CCliProcess> cli = Start(arguments, null, slave);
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

TEST_F(CliMannersTest, ProgramAndVerifyTakeTheHexTextOnStandardInput)
{
    StartServer("boot");
    const std::string hex = Save("app.hex", Image(1));
    ASSERT_EQ(CliWithInput("<'" + hex + "'", "program -"), 0) << stdoutText << stderrText;
    EXPECT_NE(stdoutText.find("MESSAGE - Loading standard input...\n"), std::string::npos) << stdoutText;
    // Through a pipe, as its bytes come.
    const std::string pipe = Temp("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::thread writer([&] { std::ofstream(pipe) << ReadText(hex); });
    EXPECT_EQ(CliWithInput("<'" + pipe + "'", "verify -q -"), 0) << stderrText;
    writer.join();

    // A file whose configuration needs the question is never asked about on standard input.
    const std::string bad = Save("bad-config.hex", Image(2, 0x00));
    EXPECT_EQ(CliWithInput("<'" + bad + "'", "program -"), 2);
    EXPECT_NE(stderrText.find("choose with --config file|default|keep (a file on standard input is never asked"),
              std::string::npos)
        << stderrText;
    EXPECT_EQ(stdoutText.find("Erasing"), std::string::npos) << stdoutText;
    EXPECT_EQ(CliWithInput("<'" + bad + "'", "program -q --config keep -"), 0) << stderrText;

    // A pipe that nothing writes to ends the command after 2 s, as a FIFO named as FILE does.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CliWithInput("<>'" + pipe + "'", "verify -"), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_NE(stderrText.find("ferrow-cli: cannot read standard input: nothing arrived to read for 2 s"),
              std::string::npos)
        << stderrText;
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

TEST_F(CliMannersTest, ReadOpensItsFileBeforeItReadsAndLeavesNoneWhenTheReadFails)
{
    StartServer("boot");
    // A folder that is not there is said before the board is read.
    const std::string nowhere = Temp("nowhere") + "/back.hex";
    EXPECT_EQ(Cli("read --trace '" + nowhere + "'"), 1);
    EXPECT_NE(stderrText.find("Cannot write " + nowhere + ": cannot create a file in the folder: No such file or "
                              "directory"),
              std::string::npos)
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

TEST_F(CliMannersTest, ProgressFitsTheTerminalAndFollowsAResize)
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
