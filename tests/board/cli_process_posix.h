// ferrow-cli as a POSIX process of a test: started by fork and exec with the signals a shell
// leaves it, watched through /proc, sent signals. For the tests of signals, pipes and terminals.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// One ferrow-cli process of a test, started the way a shell in the foreground starts it: SIGINT,
// SIGTERM and SIGHUP at their default action, except those the test has it inherit ignored.
class CCliProcess {
public:
    CCliProcess(const std::string& program, const std::string& socket, const std::vector<std::string>& arguments,
                int stdoutFd, int stderrFd, const std::vector<int>& ignored = {})
    {
        // Everything the child needs is made before the fork: after it only exec-safe calls.
        std::vector<std::string> environment{"KORVAAPI_VIRTUAL=" + socket};
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("KORVAAPI_VIRTUAL=", 0) != 0)
                environment.push_back(*e);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            for (int signal : {SIGINT, SIGTERM, SIGHUP})
                ::signal(signal, SIG_DFL);
            for (int signal : ignored)
                ::signal(signal, SIG_IGN);
            dup2(stdoutFd, 1);
            dup2(stderrFd, 2);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
    }

    ~CCliProcess()
    {
        if (m_pid > 0 && !m_bReaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    CCliProcess(const CCliProcess&) = delete;
    CCliProcess& operator=(const CCliProcess&) = delete;

    // The signals of a field of /proc/PID/status ("SigCgt", "SigIgn") of the running program, once
    // it is ferrow-cli (before the exec it is still the test's copy); 0 while it is not.
    std::uint64_t Signals(const std::string& field) const
    {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::uint64_t set = 0;
        bool ours = false;
        for (std::string line; std::getline(status, line);) {
            ours = ours || line == "Name:\tferrow-cli";
            if (line.rfind(field + ":", 0) == 0)
                set = std::stoull(line.substr(field.size() + 1), nullptr, 16);
        }
        return ours ? set : 0;
    }
    static std::uint64_t Bit(int signal) { return 1ull << (signal - 1); }

    // Waits until the command has taken over the signal (its handler is installed) or has ended,
    // 30 s at most. True when the handler is there.
    bool WaitUntilCaught(int signal)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline && !Ended()) {
            if (Signals("SigCgt") & Bit(signal))
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    void Send(int signal) const { kill(m_pid, signal); }

    // The wait status once it ended, within the limit; -2 when it had not (the destructor kills it).
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline)
            if (Ended())
                return m_nStatus;
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        return -2;
    }

    // The exit status, -1 when a signal ended it, -2 when it did not end.
    static int ExitStatus(int waitStatus)
    {
        return waitStatus == -2 ? -2 : WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    }

private:
    bool Ended()
    {
        if (!m_bReaped && waitpid(m_pid, &m_nStatus, WNOHANG) == m_pid)
            m_bReaped = true;
        return m_bReaped;
    }

    pid_t m_pid = -1;
    bool m_bReaped = false;
    int m_nStatus = 0;
};

// Starts the program on the server at socket, its stdout and stderr into these descriptors.
inline std::unique_ptr<CCliProcess> StartCli(const std::string& program, const std::string& socket,
                                             const std::vector<std::string>& arguments, int stdoutFd, int stderrFd,
                                             const std::vector<int>& ignored = {})
{
    return std::make_unique<CCliProcess>(program, socket, arguments, stdoutFd, stderrFd, ignored);
}
