// The virtual board's system beneath its sockets on POSIX systems.
#include "sim/vboard_system.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace vboard_system {

int UsableCores()
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
#endif
    return std::max(1, int(std::thread::hardware_concurrency()));
}

#if defined(__linux__)
namespace {

// This thread's timer slack as last read or set. Reading it is a system call, and the waits for
// due answers ask for it once an exchange, so it is read again only every so many waits, or after
// a pause between them: a caller that changes its own slack is honoured within that.
struct SLACK {
    long known = -1;
    unsigned trustedFor = 0;
    std::chrono::steady_clock::time_point lastUse{};
};
// Initial-exec: the library's only thread-local, looked at once an exchange, is reached without
// a call into the dynamic linker.
#if defined(__GNUC__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local SLACK t_slack;
constexpr unsigned kSlackTrustedUses = 64;
constexpr std::chrono::milliseconds kSlackTrustedGap{50};

long ThreadSlack(std::chrono::steady_clock::time_point now)
{
    SLACK& slack = t_slack;
    if (slack.known < 0 || slack.trustedFor == 0 || now - slack.lastUse > kSlackTrustedGap) {
        slack.known = ::prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
        slack.trustedFor = kSlackTrustedUses;
    }
    --slack.trustedFor;
    slack.lastUse = now;
    return slack.known;
}

void SetThreadSlack(long slack)
{
    if (::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0UL, 0UL, 0UL) == 0)
        t_slack.known = slack;
    else
        t_slack.known = -1;
}

} // namespace
#endif

long PreciseThreadTimers(std::chrono::steady_clock::time_point now)
{
#if defined(__linux__)
    const long previous = ThreadSlack(now);
    if (previous != 1)
        SetThreadSlack(1);
    return previous;
#else
    (void)now;
    return -1;
#endif
}

void RestoreThreadTimers(long previous)
{
#if defined(__linux__)
    if (previous > 1)
        SetThreadSlack(previous);
#else
    (void)previous;
#endif
}

CFineTimerPeriod::CFineTimerPeriod() = default;
CFineTimerPeriod::~CFineTimerPeriod() = default;

bool HasUnixSockets()
{
    return true;
}

void StartSockets() {}

void PrepareTcpListener(std::uintptr_t handle)
{
    const int on = 1;
    ::setsockopt(int(handle), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

// The shutdown itself wakes a poll of the socket.
CSocketWake::CSocketWake() = default;
CSocketWake::~CSocketWake() = default;
void CSocketWake::Shutdown() {}
void CSocketWake::Reset() {}

bool WaitForSocket(std::uintptr_t handle, bool forWriting, std::chrono::steady_clock::time_point deadline,
                   CSocketWake&)
{
    const bool endless = deadline == std::chrono::steady_clock::time_point::max();
    for (;;) {
        pollfd p{int(handle), short(forWriting ? POLLOUT : POLLIN), 0};
        int r;
        if (endless) {
            // No clock to read: the wait ends only with the socket.
#if defined(__linux__)
            r = ::ppoll(&p, 1, nullptr, nullptr);
#else
            r = ::poll(&p, 1, -1);
#endif
        } else {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration(0))
                return false;
#if defined(__linux__)
            // To the nanosecond: a modelled latency ends a fraction of a millisecond after its
            // request.
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            const timespec wait{time_t(ns / 1000000000), long(ns % 1000000000)};
            r = ::ppoll(&p, 1, &wait, nullptr);
#else
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            r = ::poll(&p, 1, int(std::min<long long>(ms, 1 << 30)));
#endif
        }
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return true; // the socket has failed: the next call on it says how
    }
}

ESocketFile InspectSocketFile(const std::string& path, std::string* why)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return ESocketFile::None;
        *why = "cannot check the socket " + path + ": " + std::strerror(errno);
        return ESocketFile::Other;
    }
    if (!S_ISSOCK(st.st_mode)) {
        *why = path + " exists and is not a socket";
        return ESocketFile::Other;
    }
    return ESocketFile::Socket;
}

CPrivateFiles::CPrivateFiles() : m_oldMask(::umask(0177)) {}

CPrivateFiles::~CPrivateFiles()
{
    ::umask(mode_t(m_oldMask));
}

std::uint64_t SecureSocketFile(const std::string& path)
{
    ::chmod(path.c_str(), 0600);
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? std::uint64_t(st.st_ino) : 0;
}

void RemoveSocketFile(const std::string& path, std::uint64_t identity)
{
    struct stat st;
    if (identity != 0 && ::lstat(path.c_str(), &st) == 0 && std::uint64_t(st.st_ino) == identity)
        ::unlink(path.c_str());
}

void RemoveStaleSocketFile(const std::string& path)
{
    ::unlink(path.c_str());
}

} // namespace vboard_system
