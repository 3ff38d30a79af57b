// Helpers of the virtual board server's wire protocol, shared by the server and its clients.
#include "sim/vboard_protocol.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "sim/vboard_files.h"
#include "sim/vboard_socket.h"
#include "sim/vboard_system.h"

int VBoardStatusToErrno(EVBoardStatus status)
{
    switch (status) {
    case EVBoardStatus::Ok: return 0;
    case EVBoardStatus::TimedOut: return ETIMEDOUT;
    case EVBoardStatus::NoDevice: return ENODEV;
    case EVBoardStatus::Busy: return EBUSY;
    case EVBoardStatus::BadHandle: return EBADF;
    case EVBoardStatus::InvalidArgument: return EINVAL;
    case EVBoardStatus::Overflow: return EOVERFLOW;
    case EVBoardStatus::Refused: return EACCES;
    case EVBoardStatus::IoError: break;
    }
    return EIO;
}

void VBoardPreciseTimers()
{
    vboard_system::PreciseThreadTimers(std::chrono::steady_clock::now());
}

CVBoardPreciseTimers::CVBoardPreciseTimers(std::chrono::steady_clock::time_point now)
    : m_previous(vboard_system::PreciseThreadTimers(now))
{
}

CVBoardPreciseTimers::~CVBoardPreciseTimers()
{
    vboard_system::RestoreThreadTimers(m_previous);
}

namespace {

// The running estimate of how late this process's timed sleeps of one kind wake, in nanoseconds:
// it moves up by a step for a wake-up that came later than it and down by another for an earlier
// one, so it settles where up / (up + down) of the wake-ups are earlier. Each microsecond a sleep
// ends early is looked away on a core; each it ends late delays the answer by as much.
struct WAKELATENESS {
    std::atomic<std::int64_t> ns{20000};
    const std::int64_t upNs;
    const std::int64_t downNs;
};
// One exchange a sleep: its lower third. Wake-ups are late by about the same tens of
// microseconds, so this mark hands answers over a few microseconds later on average than their
// median would, for much less looking.
WAKELATENESS g_singleWake{{20000}, 250, 500};
// Two exchanges a sleep: seven in eight.
WAKELATENESS g_pairedWake{{20000}, 875, 125};

WAKELATENESS& WakeOf(EVBoardWake kind)
{
    return kind == EVBoardWake::Paired ? g_pairedWake : g_singleWake;
}

} // namespace

std::chrono::steady_clock::time_point VBoardWakeAt(std::chrono::steady_clock::time_point due, EVBoardWake kind)
{
    const auto late = std::chrono::nanoseconds(std::min<std::int64_t>(
        WakeOf(kind).ns.load(std::memory_order_relaxed),
        std::chrono::duration_cast<std::chrono::nanoseconds>(kVBoardDeadlineSpinUs).count()));
    return due - std::chrono::duration_cast<std::chrono::steady_clock::duration>(late);
}

void VBoardWoke(std::chrono::steady_clock::time_point meant, EVBoardWake kind)
{
    VBoardWoke(meant, std::chrono::steady_clock::now(), kind);
}

void VBoardWoke(std::chrono::steady_clock::time_point meant, std::chrono::steady_clock::time_point woke,
                EVBoardWake kind)
{
    WAKELATENESS& wake = WakeOf(kind);
    const auto late = std::chrono::duration_cast<std::chrono::nanoseconds>(woke - meant).count();
    const std::int64_t estimate = wake.ns.load(std::memory_order_relaxed);
    const std::int64_t cap = 4 * std::chrono::duration_cast<std::chrono::nanoseconds>(kVBoardDeadlineSpinUs).count();
    const std::int64_t next = late > estimate ? std::min(cap, estimate + wake.upNs)
                                              : std::max<std::int64_t>(0, estimate - wake.downNs);
    wake.ns.store(next, std::memory_order_relaxed);
}

bool VBoardLookUntil(std::chrono::steady_clock::time_point due)
{
    CVBoardLookTicket ticket;
    if (!ticket)
        return std::chrono::steady_clock::now() >= due;
    for (unsigned tries = 1;; ++tries) {
        if (std::chrono::steady_clock::now() >= due)
            return true;
        if (tries % 8 == 0 && !ticket.GiveWay())
            return false;
    }
}

CVBoardSpin::LOOK CVBoardSpin::Plan(Clock::time_point since, bool predict) const
{
    if (m_last <= kVBoardSpinUs)
        return LOOK{since, since + kVBoardSpinUs};
    if (predict && m_last <= kVBoardPredictUs)
        return LOOK{since + m_last - kVBoardExpectSpinUs, since + m_last + kVBoardSpinUs};
    return LOOK{since, since};
}

int VBoardUsableCores()
{
    return vboard_system::UsableCores();
}

CVBoardLookBudget& CVBoardLookBudget::Process()
{
    // Half the cores: the two ends of a connection, each a process with its own budget, then
    // never look with more threads between them than there are cores.
    static CVBoardLookBudget budget(std::max(1, VBoardUsableCores() / 2));
    return budget;
}

bool CVBoardLookBudget::Take()
{
    const int size = Size();
    int taken = m_taken.load(std::memory_order_relaxed);
    while (taken < size)
        if (m_taken.compare_exchange_weak(taken, taken + 1, std::memory_order_acquire))
            return true;
    return false;
}

bool CVBoardLookTicket::GiveWay()
{
    using Clock = std::chrono::steady_clock;
    const auto before = Clock::now();
    std::this_thread::yield();
    if (Clock::now() - before < kVBoardContendedUs)
        return true;
    Release();
    return false;
}

void CVBoardLookTicket::Release()
{
    if (m_held)
        CVBoardLookBudget::Process().Give();
    m_held = false;
}

long VBoardRecvLooking(CVBoardSocket& socket, void* buffer, std::size_t size, const CVBoardSpin::LOOK& look)
{
    using Clock = std::chrono::steady_clock;
    if (look.until <= look.from)
        return CVBoardSocket::kNothingYet;
    if (look.from > Clock::now())
        socket.WaitReadable(look.from);
    // Without a place in the budget the frame is taken only if it is already there.
    CVBoardLookTicket ticket;
    for (unsigned tries = 1;; ++tries) {
        const long n = socket.ReceiveNow(buffer, size);
        if (n != CVBoardSocket::kNothingYet)
            return n;
        if (!ticket || Clock::now() >= look.until || (tries % 8 == 0 && !ticket.GiveWay()))
            return CVBoardSocket::kNothingYet;
    }
}

std::string VBoardDefaultSocketPath()
{
    if (const char* env = std::getenv(kVBoardSocketEnv); env && *env)
        return env;
    return vboard_files::DefaultAddress();
}

std::string VBoardInstanceId(std::uint16_t productId, std::uint32_t boardId)
{
    char text[64];
    std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X\\VBOARD-%u", unsigned(kBoardVendorId),
                  unsigned(productId), unsigned(boardId));
    return text;
}

std::vector<std::uint8_t> CVBoardWriter::Frame() const
{
    std::vector<std::uint8_t> frame;
    frame.reserve(4 + m_bytes.size());
    const auto n = std::uint32_t(m_bytes.size());
    for (int i = 0; i < 4; ++i)
        frame.push_back(std::uint8_t(n >> (8 * i)));
    frame.insert(frame.end(), m_bytes.begin(), m_bytes.end());
    return frame;
}

bool CVBoardReader::U8(std::uint8_t& v)
{
    if (m_body.size() - m_pos < 1)
        return false;
    v = m_body[m_pos++];
    return true;
}

bool CVBoardReader::U16(std::uint16_t& v)
{
    if (m_body.size() - m_pos < 2)
        return false;
    v = std::uint16_t(m_body[m_pos] | m_body[m_pos + 1] << 8);
    m_pos += 2;
    return true;
}

bool CVBoardReader::U32(std::uint32_t& v)
{
    if (m_body.size() - m_pos < 4)
        return false;
    v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | m_body[m_pos + std::size_t(i)];
    m_pos += 4;
    return true;
}

bool CVBoardReader::I32(std::int32_t& v)
{
    std::uint32_t u;
    if (!U32(u))
        return false;
    v = std::int32_t(u);
    return true;
}

bool CVBoardReader::Bytes(std::size_t n, std::span<const std::uint8_t>& out)
{
    if (m_body.size() - m_pos < n)
        return false;
    out = m_body.subspan(m_pos, n);
    m_pos += n;
    return true;
}
