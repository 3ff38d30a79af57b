// The server process a test starts, on POSIX systems.
#include "sim/vboard_child.h"

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <thread>
#include <unistd.h>

// Runs a server as a child process by fork and execve, and watches it through its process id, the
// one piece of state the methods share. Start sets the id, the signalling and timing methods act
// only while it is positive, and WaitEnded takes the exit status and clears it. Kill and AskToEnd
// only send a signal, so a WaitEnded has to follow to collect the child. The free functions run a
// shell command to its end and change this process's environment.
extern char** environ;

struct CVBoardChild::IMPL {
    pid_t pid = -1;
};

CVBoardChild::CVBoardChild() : m(std::make_unique<IMPL>()) {}

CVBoardChild::~CVBoardChild()
{
    if (m->pid > 0) {
        Kill();
        int status = 0;
        WaitEnded(std::chrono::seconds(5), status);
    }
}

bool CVBoardChild::Start(const std::vector<std::string>& args, const std::string& outPath,
                         const std::string& errPath, std::string* why)
{
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (auto& a : words)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The server must not run under a test's LD_PRELOAD (umockdev's, for one).
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0)
            envText.emplace_back(*e);
    // Pointers are taken only once envText is complete: a growing vector moves its strings, which
    // would leave earlier pointers dangling.
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Both arrays are built before the fork, so the child allocates nothing: another thread may
    // have held the heap's lock at that moment.
    const pid_t pid = ::fork();
    if (pid < 0) {
        *why = std::string("cannot start the server: ") + std::strerror(errno);
        return false;
    }
    // A failed execve shows only later: Start has returned true, and WaitEnded reports status 127.
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0)
            ::dup2(out, STDOUT_FILENO);
        if (err >= 0)
            ::dup2(err, STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    m->pid = pid;
    return true;
}

bool CVBoardChild::Started() const
{
    return m->pid > 0;
}

double CVBoardChild::ProcessorSeconds() const
{
    // The child's processor clock counts to the nanosecond, the threads that have ended included;
    // /proc/PID/stat only in ticks of 10 ms, which is where a system without that clock looks.
    clockid_t clock;
    timespec spent{};
    if (m->pid > 0 && ::clock_getcpuclockid(m->pid, &clock) == 0 && ::clock_gettime(clock, &spent) == 0)
        return double(spent.tv_sec) + double(spent.tv_nsec) * 1e-9;
    // Fields 14 and 15 of /proc/PID/stat, after the command name in parentheses.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(m->pid));
    std::FILE* file = m->pid > 0 ? std::fopen(path, "r") : nullptr;
    if (!file)
        return -1;
    // Zero-filled and read one byte short, so the text stays terminated for strrchr and sscanf.
    char text[1024] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    // The last parenthesis is sought because the command name may itself contain one. With 150
    // user and 50 system ticks at 100 a second the result is 2.0.
    const char* after = std::strrchr(text, ')');
    unsigned long long user = 0, system = 0;
    if (n == 0 || !after ||
        std::sscanf(after + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
        return -1;
    return double(user + system) / double(::sysconf(_SC_CLK_TCK));
}

bool CVBoardChild::WaitEnded(std::chrono::milliseconds wait, int& status)
{
    if (m->pid <= 0)
        return true;
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        int raw = 0;
        if (::waitpid(m->pid, &raw, WNOHANG) == m->pid) {
            // Once collected, the id may be given to another process; clearing it keeps a later
            // Kill or AskToEnd from signalling that one.
            m->pid = -1;
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            return true;
        }
        // Checked after waitpid, so a wait of zero still looks once.
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void CVBoardChild::AskToEnd()
{
    if (m->pid > 0)
        ::kill(m->pid, SIGTERM);
}

void CVBoardChild::Kill()
{
    if (m->pid > 0)
        ::kill(m->pid, SIGKILL);
}

std::string VBoardBuiltProgram()
{
    return FERROW_VBOARD_PROGRAM;
}

int VBoardRunCommand(const std::string& program, const std::string& arguments, std::string* output)
{
    std::FILE* p = ::popen(("'" + program + "' " + arguments + " 2>&1").c_str(), "r");
    std::string text;
    char line[512];
    while (p && std::fgets(line, sizeof line, p))
        text += line;
    const int status = p ? ::pclose(p) : -1;
    if (output)
        *output = text;
    // A shell ended by a signal gives -1, as does a failed popen or pclose.
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void VBoardChangeEnvironment(const char* name, const std::string& value)
{
    if (value.empty())
        ::unsetenv(name);
    else
        ::setenv(name, value.c_str(), 1);
}
