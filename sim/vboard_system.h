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
// (Linux; elsewhere nothing). Threads started afterwards by this thread inherit it.
void PreciseThreadTimers();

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

// Sleeps until the socket (a native handle) is readable or has hung up (forWriting: has room),
// or until the deadline; true when it is. The one wait of the virtual board's sockets.
bool WaitForSocket(std::uintptr_t handle, bool forWriting, std::chrono::steady_clock::time_point deadline);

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
