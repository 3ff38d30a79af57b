// How a ferrow-cli command ends on a POSIX system: SIGTERM and SIGHUP abort like Ctrl-C, a second
// signal ends the program, an inherited "ignore" stays; a closed or full stdout lets the
// operation finish and then says so; a damaged or foreign ELF library is refused with its reason.
#include <fcntl.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>

#include "cli_fixture.h"
#include "cli_process_posix.h"

namespace {

using namespace std::chrono_literals;

// The answer to the board's 10th packet from now, one of the first erase commands of program,
// is held back.
constexpr std::uint32_t kStalledPacket = 10;

int OpenForWriting(const std::string& path) { return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); }

class CliEndsTest : public CliTest {
protected:
    static std::string LastLine(const std::string& text)
    {
        const std::vector<std::string> lines = Lines(text);
        return lines.empty() ? std::string() : lines.back();
    }

    // Waits until the file holds the text, 30 s at most; true when it came.
    bool WaitForText(const std::string& path, const std::string& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (ReadText(path).find(text) == std::string::npos)
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            else
                std::this_thread::sleep_for(1ms);
        return true;
    }

    // Runs the command through the shell with stdout sent where the redirection says
    // (">/dev/full", ">&-"), bounded by timeout(1); stdoutText holds what reached the file
    // Temp("out"), if anything.
    int CliTo(const std::string& redirection, const std::string& arguments)
    {
        const std::string out = Temp("out");
        const std::string err = Temp("err");
        std::ofstream(out).flush();
        const std::string command = "KORVAAPI_VIRTUAL='" + SocketPath() + "' timeout -s KILL 60 '" + cliProgram +
                                    "' " + arguments + " </dev/null " + redirection + " 2>'" + err + "'";
        const int status = std::system(command.c_str());
        stdoutText = ReadText(out);
        stderrText = ReadText(err);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The program has begun to erase, and waits for the held-back answer.
    bool AtTheHeldBackAnswer(const std::string& out)
    {
        if (!WaitForText(out, "MESSAGE - Erasing FLASH..."))
            return false;
        std::this_thread::sleep_for(100ms);
        return true;
    }

    // Starts the command with stdout and stderr into files of the test ("out" and "err", or both
    // into "out").
    std::unique_ptr<CCliProcess> StartToFiles(const std::vector<std::string>& arguments, bool apart,
                                              const std::vector<int>& ignored = {})
    {
        const int out = OpenForWriting(Temp("out"));
        const int err = apart ? OpenForWriting(Temp("err")) : out;
        std::unique_ptr<CCliProcess> cli = StartCli(cliProgram, SocketPath(), arguments, out, err, ignored);
        close(out);
        if (apart)
            close(err);
        return cli;
    }

    // Runs the command with stdout into a pipe whose reader leaves after the first line, as
    // `ferrow-cli ... | head -1` does; returns the exit status, with that line and stderr.
    int ReaderLeavesAfterOneLine(const std::vector<std::string>& arguments, std::string& firstLine, std::string& errors)
    {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            return -3;
        const int err = OpenForWriting(Temp("err"));
        const std::unique_ptr<CCliProcess> cli = StartCli(cliProgram, SocketPath(), arguments, pipeFds[1], err);
        close(pipeFds[1]);
        close(err);
        firstLine.clear();
        char c = 0;
        while (read(pipeFds[0], &c, 1) == 1 && c != '\n')
            firstLine += c;
        close(pipeFds[0]);
        const int status = CCliProcess::ExitStatus(cli->Wait());
        errors = ReadText(Temp("err"));
        return status;
    }
};

TEST_F(CliEndsTest, TermAndHangUpAbortLikeCtrlC)
{
    StartServer("boot");
    const std::string hex = WriteHex("app.hex");
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        Inject(0, EFaultKind::StallAnswer, kStalledPacket, 300);
        const std::unique_ptr<CCliProcess> cli = StartToFiles({"program", hex}, true);
        ASSERT_TRUE(AtTheHeldBackAnswer(Temp("out")));
        cli->Send(signal);
        EXPECT_EQ(CCliProcess::ExitStatus(cli->Wait()), 1);
        const std::string said = ReadText(Temp("out"));
        EXPECT_NE(said.find("MESSAGE - Erasing FLASH..."), std::string::npos) << said;
        EXPECT_EQ(LastLine(said), "MESSAGE - Operation Aborted.") << said;
        // A fresh program puts the board right.
        EXPECT_EQ(Cli("program -q " + hex), 0) << stdoutText << stderrText;
        EXPECT_EQ(Cli("verify -q " + hex), 0) << stdoutText << stderrText;
    }
}

TEST_F(CliEndsTest, TermEndsAWatchAsCtrlCDoes)
{
    StartServer("demo");
    const std::unique_ptr<CCliProcess> watch = StartToFiles({"demo", "temp", "--watch"}, false);
    ASSERT_TRUE(watch->WaitUntilCaught(SIGTERM));
    std::this_thread::sleep_for(100ms);
    watch->Send(SIGTERM);
    EXPECT_EQ(CCliProcess::ExitStatus(watch->Wait()), 0) << ReadText(Temp("out"));
}

TEST_F(CliEndsTest, ASecondSignalOfAnyKindEndsTheProgramByThatSignal)
{
    StartServer("boot");
    Inject(0, EFaultKind::StallAnswer, kStalledPacket, 0);
    const std::unique_ptr<CCliProcess> cli = StartToFiles({"program", WriteHex("app.hex")}, false);
    ASSERT_TRUE(AtTheHeldBackAnswer(Temp("out")));
    // Right after each other, so that the first cannot have ended the program yet; which of the
    // two its threads take first is the kernel's choice.
    cli->Send(SIGHUP);
    cli->Send(SIGTERM);
    const int status = cli->Wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << ReadText(Temp("out"));
    EXPECT_TRUE(WTERMSIG(status) == SIGHUP || WTERMSIG(status) == SIGTERM) << WTERMSIG(status);
}

TEST_F(CliEndsTest, ASignalThatCameIgnoredStaysIgnored)
{
    StartServer("boot");
    Inject(0, EFaultKind::StallAnswer, kStalledPacket, 300);
    // As `ferrow-cli ... &` in a script (SIGINT) under nohup (SIGHUP).
    const std::uint64_t ignored = CCliProcess::Bit(SIGINT) | CCliProcess::Bit(SIGHUP);
    const std::unique_ptr<CCliProcess> cli = StartToFiles({"program", WriteHex("app.hex")}, false, {SIGINT, SIGHUP});
    ASSERT_TRUE(cli->WaitUntilCaught(SIGTERM));
    EXPECT_EQ(cli->Signals("SigCgt") & ignored, 0u);
    EXPECT_EQ(cli->Signals("SigIgn") & ignored, ignored);
    ASSERT_TRUE(AtTheHeldBackAnswer(Temp("out")));
    cli->Send(SIGINT);
    cli->Send(SIGHUP);
    EXPECT_EQ(CCliProcess::ExitStatus(cli->Wait()), 0);
    EXPECT_NE(ReadText(Temp("out")).find("MESSAGE - Programming successful!"), std::string::npos)
        << ReadText(Temp("out"));
}

TEST_F(CliEndsTest, AClosedPipeLetsTheOperationFinishAndIsSaidAtTheEnd)
{
    StartServer("boot,demo");
    const std::string hex = WriteHex("app.hex");
    std::string first, errors;
    EXPECT_EQ(ReaderLeavesAfterOneLine({"program", "-d", "vboard:1", hex}, first, errors), 1);
    EXPECT_EQ(first, "MESSAGE - Loading " + hex + "...");
    EXPECT_EQ(LastLine(errors), "ferrow-cli: cannot write standard output: Broken pipe") << errors;
    EXPECT_EQ(Cli("verify -q -d vboard:1 " + hex), 0) << stdoutText << stderrText;

    // A watch ends at the first reading nobody reads.
    EXPECT_EQ(ReaderLeavesAfterOneLine({"demo", "temp", "--watch"}, first, errors), 1);
    EXPECT_NE(first.find("\xC2\xB0" "C"), std::string::npos) << first;
    EXPECT_EQ(errors, "ferrow-cli: cannot write standard output: Broken pipe\n");
}

TEST_F(CliEndsTest, EveryCommandChecksThatItsOutputWasWritten)
{
    StartServer("boot,demo");
    const std::string hex = WriteHex("app.hex");
    const char* full = "ferrow-cli: cannot write standard output: No space left on device";
    const struct {
        std::string arguments;
        int status;
        const char* said;  // the last line on stderr; null for none of this kind
        const char* redirection = ">/dev/full";
    } cases[] = {
        {"list", 1, full},
        {"list --json", 1, full},
        {"info -m demo", 1, full},
        {"info --json -m boot", 1, full},
        {"demo pot", 1, full},
        {"demo temp --watch", 1, full},
        {"hex list '" + hex + "'", 1, full},
        {"hex convert '" + hex + "' -", 1, full},
        {"read -", 1, full},
        {"program -d vboard:1 '" + hex + "'", 1, full},
        {"verify --json -d vboard:1 '" + hex + "'", 1, full},
        {"--version", 1, full},
        {"program --help", 1, full},
        {"list", 1, "ferrow-cli: cannot write standard output: Bad file descriptor", ">&-"},
        // Nothing to write, nothing lost.
        {"demo led 3 on", 0, nullptr},
        {"erase -q -d vboard:1", 0, nullptr},
        {"info -d vboard:7", 3, nullptr},  // said on stderr alone
        // A failure keeps its own status, and the lost output is said too.
        {"verify -d vboard:1 '" + hex + "'", 4, full},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments + " " + c.redirection);
        EXPECT_EQ(CliTo(c.redirection, c.arguments), c.status) << stderrText;
        if (c.said)
            EXPECT_EQ(LastLine(stderrText), c.said) << stderrText;
        else
            EXPECT_EQ(stderrText.find("cannot write standard output"), std::string::npos) << stderrText;
    }
}

class BadLibraryTest : public CliEndsTest {
protected:
    // Puts a copy of the file's first bytes (all of them for npos) as the library into a folder
    // of its own; returns the folder.
    std::string Folder(const std::string& name, const std::string& source, std::size_t bytes = std::string::npos)
    {
        const std::string folder = Temp(name);
        std::filesystem::create_directories(folder);
        std::string content = ReadText(source);
        if (bytes != std::string::npos)
            content.resize(bytes);
        std::ofstream(folder + "/" + CUsbApi::LibraryFileName(), std::ios::binary) << content;
        return folder;
    }

    static std::string Library() { return platform::ExecutableFolder() + CUsbApi::LibraryFileName(); }
    static std::string LoadText(const std::string& folder, const std::string& reason)
    {
        return "Failed to load:\n" + folder + "/" + CUsbApi::LibraryFileName() + "\n" + reason +
               "\n\nAll functionality will be disabled";
    }
};

// Where a cut leaves the library without the end of a segment it loads: at most 16 KB in,
// wherever the debug information that follows the segments (sanitizer builds) puts its middle.
std::uint64_t InsideTheSegments(std::uint64_t size)
{
    return std::min<std::uint64_t>(size / 2, 16 * 1024);
}

TEST_F(BadLibraryTest, TheBindingRefusesAFileThatCannotBeTheLibraryAndSaysWhy)
{
    StartServer("boot");
    const std::uint64_t size = InsideTheSegments(std::filesystem::file_size(Library()));
    const std::string text = Temp("plain.txt");
    std::ofstream(text) << "not a library\n";
    const struct {
        std::string folder;
        std::string reason;
    } cases[] = {
        {Folder("half", Library(), size),
         "The file is cut short: a segment ends at byte "},
        {Folder("header", Library(), 40), "The file is cut short: its ELF header ends at byte 64, but the file has only "
                                          "40 bytes."},
        {Folder("text", text), "The file is not a shared library: it does not begin as one (the ELF signature)."},
        {Folder("foreign", FOREIGN_LIBRARY),
         "The library does not export _KORVAGetDLLVersion, _KORVAGetDeviceCount, _KORVAOpen, _KORVARead, "
         "_KORVAWrite, _KORVAReadInt, _KORVAClose."},
    };
    for (const auto& c : cases) {
        sink.warningBoxes.clear();
        CUsbApi api(c.folder);
        EXPECT_FALSE(api.IsLoaded()) << c.folder;
        EXPECT_EQ(api.m_pfnGetDeviceCount, nullptr);
        ASSERT_EQ(sink.warningBoxes.size(), 1u) << c.folder;
        const std::string& box = sink.warningBoxes[0];
        const std::string head = "Failed to load:\n" + c.folder + "/" + CUsbApi::LibraryFileName() + "\n" + c.reason;
        EXPECT_EQ(box.rfind(head, 0), 0u) << box;
        const std::string tail = ".\n\nAll functionality will be disabled";
        EXPECT_EQ(box.substr(box.size() - std::min(box.size(), tail.size())), tail) << box;
    }
}

TEST_F(BadLibraryTest, DeviceCommandsEndWithNoLibraryAndItsReason)
{
    StartServer("boot");
    const std::uint64_t size = InsideTheSegments(std::filesystem::file_size(Library()));
    for (const std::string& folder : {Folder("half", Library(), size), Folder("foreign", FOREIGN_LIBRARY)}) {
        // The program loads the library beside itself.
        cliProgram = folder + "/ferrow-cli";
        std::filesystem::copy_file(platform::ExecutableFolder() + "ferrow-cli", cliProgram,
                                   std::filesystem::copy_options::overwrite_existing);
        for (const char* command : {"list", "program -q '" FOREIGN_LIBRARY "'"}) {
            EXPECT_EQ(Cli(command), 3) << folder << " " << command << "\n" << stderrText;
            EXPECT_EQ(stderrText.rfind("ferrow-cli: Failed to load:\n" + folder + "/" + CUsbApi::LibraryFileName() +
                                           "\nThe ",
                                       0),
                      0u)
                << stderrText;
        }
    }
}

}  // namespace
