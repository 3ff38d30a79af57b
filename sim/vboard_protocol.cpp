// Helpers of the virtual board server's wire protocol, shared by the server and its clients.
#include "sim/vboard_protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sched.h>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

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
    case EVBoardStatus::IoError: break;
    }
    return EIO;
}

bool VBoardSendAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

void VBoardPreciseTimers()
{
#if defined(__linux__)
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

bool VBoardWaitReadable(int fd, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration(0))
            return false;
        pollfd p{fd, POLLIN, 0};
#if defined(__linux__)
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec wait{time_t(ns / 1000000000), long(ns % 1000000000)};
        const int r = ::ppoll(&p, 1, &wait, nullptr);
#else
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        const int r = ::poll(&p, 1, int(std::min<long long>(ms, 1 << 30)));
#endif
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

CVBoardSpin::LOOK CVBoardSpin::Plan(Clock::time_point since) const
{
    if (m_last <= kVBoardSpinUs)
        return LOOK{since, since + kVBoardSpinUs};
    if (m_last <= kVBoardPredictUs)
        return LOOK{since + m_last - kVBoardDeadlineSpinUs, since + m_last + kVBoardSpinUs};
    return LOOK{since, since};
}

// The cores this process may run on (its affinity mask, which taskset and container limits set).
int VBoardUsableCores()
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
#endif
    return std::max(1, int(std::thread::hardware_concurrency()));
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
    int taken = m_taken.load(std::memory_order_relaxed);
    while (taken < m_size)
        if (m_taken.compare_exchange_weak(taken, taken + 1, std::memory_order_acquire))
            return true;
    return false;
}

bool CVBoardLookTicket::GiveWay()
{
    using Clock = std::chrono::steady_clock;
    const auto before = Clock::now();
    ::sched_yield();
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

long VBoardRecvLooking(int fd, void* buffer, std::size_t size, const CVBoardSpin::LOOK& look)
{
    using Clock = std::chrono::steady_clock;
    if (look.until <= look.from) {
        errno = EAGAIN;
        return -1;
    }
    if (look.from > Clock::now())
        VBoardWaitReadable(fd, look.from);
    // Without a place in the budget the frame is taken only if it is already there.
    CVBoardLookTicket ticket;
    for (unsigned tries = 1;; ++tries) {
        const ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return long(n);
        if (!ticket || Clock::now() >= look.until || (tries % 8 == 0 && !ticket.GiveWay())) {
            errno = EAGAIN;
            return -1;
        }
    }
}

long VBoardRecvSleeping(int fd, void* buffer, std::size_t size)
{
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        const ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return long(n);
    }
}

std::string VBoardDefaultSocketPath()
{
    if (const char* env = std::getenv(kVBoardSocketEnv); env && *env)
        return env;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/ferrow-vboard.sock";
    return "/tmp/ferrow-vboard-" + std::to_string(getuid()) + ".sock";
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
