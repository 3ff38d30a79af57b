// Child processes on POSIX systems: posix_spawn, with the standard descriptors opened by its
// file actions, and waitpid.
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

struct CChild::SYSTEM {
    pid_t pid = -1;
};

namespace {

// Inherited entries are kept unless their name is in unset or environment, and then the entries of
// environment are added. Filtering first keeps an overridden name from appearing twice. A name in
// both lists ends up set, since unset only filters what is inherited.
std::vector<std::string> Environment(const CHILDSPEC& launch)
{
    // The size test comes first so that entry[name.size()] is in range. The '=' test makes "PATH"
    // match "PATH=/bin" but not "PATHS=/x".
    const auto named = [](const std::string& entry, const std::string& name) {
        return entry.size() > name.size() && entry[name.size()] == '=' && entry.compare(0, name.size(), name) == 0;
    };
    std::vector<std::string> result;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool dropped = false;
        for (const std::string& name : launch.unset)
            dropped = dropped || named(entry, name);
        for (const auto& [name, value] : launch.environment)
            dropped = dropped || named(entry, name);
        if (!dropped)
            result.push_back(entry);
    }
    for (const auto& [name, value] : launch.environment)
        result.push_back(name + "=" + value);
    return result;
}

// The file actions that give the child its standard descriptors.
bool Redirect(posix_spawn_file_actions_t& actions, const CHILDSPEC& launch)
{
    const std::string input = launch.input.empty() ? "/dev/null" : launch.input;
    const std::string output = launch.output.empty() ? "/dev/null" : launch.output;
    const std::string errors = launch.errors.empty() ? "/dev/null" : launch.errors;
    bool ok = posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0) == 0;
    ok = ok && posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) == 0;
    // One shared descriptor means one file offset. Opening the same file twice would let the two
    // streams overwrite each other's text.
    if (!launch.errors.empty() && launch.errors == launch.output)
        ok = ok && posix_spawn_file_actions_adddup2(&actions, 1, 2) == 0;
    else
        ok = ok && posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) == 0;
    return ok;
}

}  // namespace

// A failed start does not throw: it sets m_strError and leaves pid at -1, which Wait, Kill and the
// destructor take as nothing to do.
CChild::CChild(const CHILDSPEC& launch) : m_pSystem(std::make_unique<SYSTEM>())
{
    if (launch.argv.empty()) {
        m_strError = "no program";
        return;
    }
    // argv and envp only borrow their characters, so launch and environment must stay unchanged
    // until posix_spawn returns. Both arrays end in a null pointer, as exec requires.
    std::vector<char*> argv;
    for (const std::string& word : launch.argv)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment = Environment(launch);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child starts with the default signal actions, as from a shell in the foreground.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // A signal mask survives exec, so a signal blocked in this thread would otherwise stay blocked
    // in the child.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    bool prepared = Redirect(actions, launch);
    // File actions run in the order they were added, so relative input and output paths are
    // resolved before the directory changes.
    if (prepared && !launch.directory.empty())
        prepared = posix_spawn_file_actions_addchdir_np(&actions, launch.directory.c_str()) == 0;
    int error = prepared ? 0 : ENOMEM;
    // posix_spawn returns its error number instead of setting errno.
    if (error == 0)
        error = posix_spawn(&m_pSystem->pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        // After a failed spawn the content of pid is unspecified.
        m_pSystem->pid = -1;
        m_strError = "cannot start " + launch.argv[0] + ": " + std::strerror(error);
    }
}

CChild::~CChild()
{
    if (m_pSystem->pid > 0 && !m_Status)
        Kill();
}

// Polls so that the limit can be kept. The child is looked at before the clock, so a limit of 0
// still checks once. Once reaped, the pid is no longer ours, and later calls return the stored
// status.
std::optional<int> CChild::Wait(std::chrono::milliseconds limit)
{
    if (m_Status || m_pSystem->pid <= 0)
        return m_Status;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (waitpid(m_pSystem->pid, &status, WNOHANG) == m_pSystem->pid) {
            m_Status = WIFEXITED(status) ? WEXITSTATUS(status) : kEndedBySignal;
            return m_Status;
        }
        if (std::chrono::steady_clock::now() >= until)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

// Blocks until the child is reaped, so no zombie stays behind. A child that ended by itself just
// before the signal keeps its real exit status.
void CChild::Kill()
{
    if (m_Status || m_pSystem->pid <= 0)
        return;
    kill(m_pSystem->pid, SIGKILL);
    int status = 0;
    waitpid(m_pSystem->pid, &status, 0);
    m_Status = WIFEXITED(status) ? WEXITSTATUS(status) : kEndedBySignal;
}

std::string TextWithLf(const std::string& output) { return output; }
