// The server process a test starts (sim/vboard_testing.h), one file per system
// (vboard_child_posix.cpp, vboard_child_windows.cpp).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class CVBoardChild {
public:
    CVBoardChild();
    // Kills a child that still runs.
    ~CVBoardChild();
    CVBoardChild(const CVBoardChild&) = delete;
    CVBoardChild& operator=(const CVBoardChild&) = delete;

    // Starts args[0] with the rest as its arguments, its standard output into outPath and its
    // error output into errPath (POSIX: without LD_PRELOAD). False, with why, when it cannot.
    bool Start(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath,
               std::string* why);
    bool Started() const;
    // The processor time (user and system) it has used so far, in seconds; negative when the
    // system does not say (POSIX systems other than Linux).
    double ProcessorSeconds() const;
    // Waits up to wait for its end: true once it has ended, with its exit status (-1 when a
    // signal or a kill ended it).
    bool WaitEnded(std::chrono::milliseconds wait, int& status);
    // Asks it to end the system's way where there is one (SIGTERM); elsewhere nothing.
    void AskToEnd();
    void Kill();

private:
    struct IMPL;
    std::unique_ptr<IMPL> m;
};

// The ferrow-vboard built with the tests: on Windows the one beside this program.
std::string VBoardBuiltProgram();

// Runs program with arguments (words split at blanks), both of its outputs into output; its exit
// status, -1 when it did not end by itself.
int VBoardRunCommand(const std::string& program, const std::string& arguments, std::string* output);

// Sets (value empty: removes) an environment variable of this process.
void VBoardChangeEnvironment(const char* name, const std::string& value);
