// What the virtual board's ends need of the system beneath its sockets, one file per system
// (vboard_system_posix.cpp, vboard_system_windows.cpp): the cores a process may run on, timers
// that wake on time, the wait for one socket, and the file of a Unix domain socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vboard_system {

// The cores this process may run on (its affinity mask, which taskset and container limits set).
int UsableCores();

// Asks that this thread's timed waits wake on time, not up to the system's timer slack late
// (Linux; elsewhere nothing). Threads started afterwards by this thread inherit it. Returns the
// setting it replaced, for RestoreThreadTimers (negative: nothing to restore). now: the caller's
// last look at the clock.
long PreciseThreadTimers(std::chrono::steady_clock::time_point now);
void RestoreThreadTimers(long previous);

// While one lives, the process's timers and sleeps wake within about 1 ms: Windows rounds them
// to its timer period, about 15.6 ms unless asked (timeBeginPeriod); elsewhere nothing.
class CFineTimerPeriod {
public:
    CFineTimerPeriod();
    ~CFineTimerPeriod();
    CFineTimerPeriod(const CFineTimerPeriod&) = delete;
    CFineTimerPeriod& operator=(const CFineTimerPeriod&) = delete;

private:
    bool m_asked = false;
};

// Whether this system gives the virtual board Unix domain sockets (Windows here: no).
bool HasUnixSockets();
// Readies the system's sockets before the first one is made: on Windows, Winsock, started here
// rather than in a DLL's entry function, where it may deadlock. Cheap after the first call.
void StartSockets();
// Settings of a listening TCP socket before its bind: a restarted server gets its port back at
// once (POSIX: SO_REUSEADDR) and no other program can take the port over (Windows:
// SO_EXCLUSIVEADDRUSE).
void PrepareTcpListener(std::uintptr_t handle);

// What wakes a thread that waits for a socket when another thread shuts the socket down. A
// shutdown wakes it on POSIX systems; on Windows it does not, and the socket has an event of its
// own that the shutdown sets.
class CSocketWake {
public:
    CSocketWake();
    ~CSocketWake();
    CSocketWake(const CSocketWake&) = delete;
    CSocketWake& operator=(const CSocketWake&) = delete;
    // The socket is shut down: every wait for it returns at once from now on.
    void Shutdown();
    // A new connection of the socket: waits wait again.
    void Reset();

private:
    friend bool WaitForSocket(std::uintptr_t, bool, std::chrono::steady_clock::time_point, CSocketWake&);
    void* m_ready = nullptr; // Windows: the socket's network events
    void* m_woken = nullptr; // Windows: set by Shutdown
};

// Sleeps until the socket (a native handle) is readable or has hung up (forWriting: has room),
// until it is shut down (wake), or until the deadline; true unless the deadline came first. The
// one wait of the virtual board's sockets.
bool WaitForSocket(std::uintptr_t handle, bool forWriting, std::chrono::steady_clock::time_point deadline,
                   CSocketWake& wake);

// The file of a Unix domain socket that a server is about to bind. None: nothing there;
// Socket: a socket file (perhaps a dead server's); Other: something else (why says what).
enum class ESocketFile { None, Socket, Other };
ESocketFile InspectSocketFile(const std::string& path, std::string* why);
// While one lives, files this process makes are made for its user alone (the umask), so that a
// socket is never reachable by others between its bind and its chmod.
class CPrivateFiles {
public:
    CPrivateFiles();
    ~CPrivateFiles();
    CPrivateFiles(const CPrivateFiles&) = delete;
    CPrivateFiles& operator=(const CPrivateFiles&) = delete;

private:
    unsigned m_oldMask = 0;
};
// Gives the socket file mode 0600 and returns what identifies it (its inode), 0 when it cannot
// be read.
std::uint64_t SecureSocketFile(const std::string& path);
// Removes the socket file when it is still the one identified: another server may have taken
// the path since.
void RemoveSocketFile(const std::string& path, std::uint64_t identity);
// Removes a dead server's socket file.
void RemoveStaleSocketFile(const std::string& path);

} // namespace vboard_system
