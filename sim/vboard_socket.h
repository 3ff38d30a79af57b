// The virtual board's connections, through standalone Asio on every system: a Unix domain socket
// (POSIX systems) or TCP on 127.0.0.1 (everywhere); the server's listening end is
// vboard_listener.h. Every socket is non-blocking; an end that has to wait for its socket waits
// in one place, CVBoardSocket::WaitReadable (sends that find no room wait there too).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

// What a TCP address of the virtual board starts with: it listens on the loopback address only.
constexpr const char* kVBoardTcpPrefix = "tcp:127.0.0.1:";

struct VBOARDADDRESS {
    bool tcp = false;
    std::string path;       // the Unix domain socket's path (not tcp)
    std::uint16_t port = 0; // the port on 127.0.0.1 (tcp); 0: the server picks a free one
    // As written on the command line: the path, or tcp:127.0.0.1:PORT.
    std::string Text() const;
};

// Reads "tcp:127.0.0.1:PORT" or the path of a Unix domain socket. False, with why, for anything
// else: another host, a port past 65535, an empty path, or a path on a system without Unix
// domain sockets (Windows here).
bool VBoardParseAddress(const std::string& text, VBOARDADDRESS& address, std::string* why);

// The text of an errno value that the sockets report, the same on every system: the C runtime
// of Windows has no text for most of the socket codes (ECONNREFUSED, EADDRINUSE, ...).
std::string VBoardErrorText(int err);

class CVBoardSocket {
public:
    using Clock = std::chrono::steady_clock;
    // What the receives return besides a count of bytes.
    static constexpr long kNothingYet = -1; // nothing has come yet
    static constexpr long kBroken = -2;     // the peer has closed its end, or the connection failed

    CVBoardSocket();
    ~CVBoardSocket();
    CVBoardSocket(CVBoardSocket&&) noexcept;
    CVBoardSocket& operator=(CVBoardSocket&&) noexcept;

    // Connects, giving up after wait when the server does not take the connection (a hung one
    // whose queue of new connections is full). 0, or an errno value: ENOENT and ECONNREFUSED
    // when nobody listens, ETIMEDOUT, ENAMETOOLONG, EINVAL for port 0, ...
    int Connect(const VBOARDADDRESS& address, std::chrono::milliseconds wait);
    bool IsOpen() const;

    // What has come, without waiting.
    long ReceiveNow(void* buffer, std::size_t size);
    // What comes next, however long that takes (never kNothingYet).
    long ReceiveSleeping(void* buffer, std::size_t size);
    // Sleeps until something has come (or the peer has gone) or the deadline has passed; true
    // when something has. It sleeps in the system's readiness wait, not in a receive: a thread
    // asleep in a receive is woken, for nothing, each time its peer takes what this end sent
    // (room to write is announced on the same wait queue), which costs both ends a wake-up.
    bool WaitReadable(Clock::time_point deadline);
    // As much of bytes as the socket takes now: the count, or kBroken.
    long SendNow(std::span<const std::uint8_t> bytes);
    // All of bytes, waiting for room as long as it takes; false when the connection failed.
    bool SendAll(std::span<const std::uint8_t> bytes);
    // True when the peer has closed its end or the connection has failed (takes nothing).
    bool PeerGone();
    // Ends both directions, so that a thread waiting on the socket wakes; it stays open until
    // Close. May be called from another thread while one waits.
    void Shutdown();
    void Close();

private:
    friend class CVBoardListener;
    struct IMPL;
    std::unique_ptr<IMPL> m;
};
