// Programs that a test runs as processes of their own, in the same way on every system (one file
// per system: child_process_posix.cpp, child_process_windows.cpp): the arguments as UTF-8 words,
// never through a shell; standard input from the null device or a file; standard output and
// standard error into files; environment variables added, replaced or removed; a working
// folder; a time limit.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct CHILDSPEC {
    std::vector<std::string> argv;  // argv[0] is the program's path
    // Set in the child's environment, on top of this process's.
    std::vector<std::pair<std::string, std::string>> environment;
    // Removed from the child's environment (LD_PRELOAD, a variable of this process's).
    std::vector<std::string> unset;
    std::string input;   // a file for standard input; empty: the null device
    std::string output;  // a file for standard output, made or emptied; empty: the null device
    std::string errors;  // the same for standard error; the output's path: into the same file
    std::string directory;  // the child's working folder; empty: this process's
};

// One running child. Its exit status is what the program returned; a program ended by a signal
// (POSIX) gives kEndedBySignal.
class CChild {
public:
    static constexpr int kEndedBySignal = -1;

    explicit CChild(const CHILDSPEC& launch);
    ~CChild();  // a child still running is killed
    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;

    bool Started() const { return m_strError.empty(); }
    // Why it did not start.
    const std::string& Error() const { return m_strError; }
    // Its exit status once it has ended, waiting at most limit; nullopt while it still runs.
    std::optional<int> Wait(std::chrono::milliseconds limit);
    // Ends it at once (SIGKILL, TerminateProcess) and waits for its end.
    void Kill();

private:
    struct SYSTEM;
    std::unique_ptr<SYSTEM> m_pSystem;
    std::string m_strError;
    std::optional<int> m_Status;
};

// A child's text output with the system's line ends (CR LF on Windows, where the C runtime writes
// them) made LF, so that tests compare the same text on every system.
std::string TextWithLf(const std::string& output);

// Runs the program to its end; one that is still running after the limit is killed. Its exit
// status, kEndedBySignal when a signal (or the limit) ended it, or -2 when it did not start (why
// goes to error when given).
int RunChild(const CHILDSPEC& launch, std::chrono::milliseconds limit = std::chrono::seconds(60),
             std::string* error = nullptr);
