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

long PreciseThreadTimers(std::chrono::steady_clock::time_point) { return -1; }
void RestoreThreadTimers(long) {}

// A period of 1 ms for the whole process while it serves; every timeBeginPeriod is undone by
// its own timeEndPeriod.
CFineTimerPeriod::CFineTimerPeriod() : m_asked(timeBeginPeriod(1) == TIMERR_NOERROR) {}

CFineTimerPeriod::~CFineTimerPeriod()
{
    if (m_asked)
        timeEndPeriod(1);
}

CSocketWake::CSocketWake() : m_ready(WSACreateEvent()), m_woken(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CSocketWake::~CSocketWake()
{
    WSACloseEvent(m_ready);
    CloseHandle(m_woken);
}

void CSocketWake::Shutdown()
{
    SetEvent(m_woken);
}

void CSocketWake::Reset()
{
    ResetEvent(m_woken);
}

bool WaitForSocket(std::uintptr_t handle, bool forWriting, std::chrono::steady_clock::time_point deadline,
                   CSocketWake& wake)
{
    // The socket's events go to its event object; one that is already the case (data waiting,
    // room to write) sets it at once. A shutdown of the socket does not wake a wait by itself.
    const SOCKET socket = SOCKET(handle);
    WSAResetEvent(wake.m_ready);
    if (WSAEventSelect(socket, wake.m_ready, forWriting ? FD_WRITE | FD_CONNECT | FD_CLOSE : FD_READ | FD_CLOSE) != 0)
        return true; // the socket has failed: the next call on it says how
    const bool endless = deadline == std::chrono::steady_clock::time_point::max();
    const WSAEVENT events[2] = {wake.m_ready, wake.m_woken};
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (!endless && left <= std::chrono::steady_clock::duration(0))
            return false;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        const DWORD r = WSAWaitForMultipleEvents(2, events, FALSE, endless ? WSA_INFINITE : DWORD(std::min<long long>(ms, 1 << 30)),
                                                 FALSE);
        if (r == WSA_WAIT_EVENT_0) {
            WSANETWORKEVENTS happened;
            WSAEnumNetworkEvents(socket, wake.m_ready, &happened);
            return true;
        }
        if (r != WSA_WAIT_TIMEOUT)
            return true; // shut down, or the wait failed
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
