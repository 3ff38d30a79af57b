// The virtual board's system beneath its sockets on Windows. It has no Unix domain sockets
// here (the addresses refuse them before these are asked), so their files are never there.
#include <winsock2.h>
#include <windows.h>
#include <timeapi.h>

#include <asio/detail/winsock_init.hpp>

#include <algorithm>
#include <bit>
#include <mutex>
#include <thread>

#include "sim/vboard_system.h"

namespace {

// Asio would start Winsock from static constructors, which in korvaapi.dll run inside its entry
// function. Made before every other static object of the module, this tells Asio that the
// program starts Winsock itself (StartSockets).
__attribute__((init_priority(101))) asio::detail::winsock_init<>::manual g_winsockStartedByUs;

} // namespace

namespace vboard_system {

bool HasUnixSockets()
{
    return false;
}

void StartSockets()
{
    // Never cleaned up: the process's end does that, and a DLL's unloading waits for nothing.
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

void PrepareTcpListener(std::uintptr_t handle)
{
    const BOOL on = TRUE;
    setsockopt(SOCKET(handle), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
}

int UsableCores()
{
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return std::popcount(std::uint64_t(process));
    return std::max(1, int(std::thread::hardware_concurrency()));
}

void PreciseThreadTimers() {}

// A period of 1 ms for the whole process while it serves; every timeBeginPeriod is undone by
// its own timeEndPeriod.
CFineTimerPeriod::CFineTimerPeriod() : m_asked(timeBeginPeriod(1) == TIMERR_NOERROR) {}

CFineTimerPeriod::~CFineTimerPeriod()
{
    if (m_asked)
        timeEndPeriod(1);
}

bool WaitForSocket(std::uintptr_t handle, bool forWriting, std::chrono::steady_clock::time_point deadline)
{
    // select rather than WSAPoll, which does not report a connect that failed on systems
    // before Windows 10 2004; the exception set does.
    const bool endless = deadline == std::chrono::steady_clock::time_point::max();
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (!endless && left <= std::chrono::steady_clock::duration(0))
            return false;
        fd_set ready, failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(SOCKET(handle), &ready);
        FD_SET(SOCKET(handle), &failed);
        const auto us = std::min<long long>(std::chrono::ceil<std::chrono::microseconds>(left).count(), 1LL << 40);
        timeval wait{long(us / 1000000), long(us % 1000000)};
        const int r = select(0, forWriting ? nullptr : &ready, forWriting ? &ready : nullptr, &failed,
                             endless ? nullptr : &wait);
        if (r > 0)
            return true;
        if (r < 0 && WSAGetLastError() != WSAEINTR)
            return true; // the socket has failed: the next call on it says how
    }
}

ESocketFile InspectSocketFile(const std::string&, std::string*)
{
    return ESocketFile::None;
}

CPrivateFiles::CPrivateFiles() = default;
CPrivateFiles::~CPrivateFiles() = default;

std::uint64_t SecureSocketFile(const std::string&)
{
    return 0;
}

void RemoveSocketFile(const std::string&, std::uint64_t) {}

void RemoveStaleSocketFile(const std::string&) {}

} // namespace vboard_system
