#include "board/transfer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <random>
#include <utility>

#include "app/format.h"
#include "app/report.h"
#include "board/boardlist.h"
#include "board/bootcmd.h"
#include "board/platform.h"
#include "board/trace.h"
#include "board/usbapi.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kWriteFailed = "USB Write Failed";
constexpr const char* kReadFailed = "USB Read Failed";

// The guard's request waits this long to be taken: the board may still be carrying out an
// earlier host's command, and an erase may take its whole time-out.
constexpr std::uint32_t kGuardOutTimeoutMs = 5000;
// The guard's read asks for 1 to 58 bytes (never the 59 of a region read's full chunk) at an
// address from which they all lie inside the bootloader's block 0x0000..0x07FF.
constexpr std::uint32_t kGuardLengths = 58;
constexpr std::uint32_t kGuardAddresses = 0x0800 - 59 + 1;
constexpr std::uint32_t kGuardPicks = kGuardLengths * kGuardAddresses;
// Successive connections step through the picks by a stride that shares no factor with their
// number, so that a process repeats a pick only after kGuardPicks connections.
constexpr std::uint32_t kGuardStride = 7919;
static_assert(std::gcd(kGuardStride, kGuardPicks) == 1);
// A full-speed bus hands a waiting answer over in its next 1 ms frame.
constexpr std::uint32_t kFrameReadMs = 2;
// A board that keeps answering with anything but the guard's answer is given up on after this
// many answers, even when they come faster than the time-out runs down.
constexpr int kGuardDropLimit = 64;

// What one write or read of a transfer came to.
struct OUTCOME {
    enum EKind { Done, Failed, Cut } kind;
    std::uint32_t error;  // the system error of a failure
};

// A time-out spent in slices. It runs out by the clock, and also once the slices that ran out
// add up to it, so that a library that gives up early cannot keep a wait going. The clock starts
// when the first slice runs out, that slice counted as spent: a wait answered within its first
// slice, as nearly all are, never looks at it.
class CWait {
public:
    explicit CWait(std::uint32_t timeoutMs) : m_nBudget(timeoutMs) {}

    // The time-out of the next library call.
    std::uint32_t Slice() const { return std::min({kWaitSliceMs, m_nBudget, ClockLeft()}); }
    // Counts a slice that ran out; true while time is left.
    bool Spend(std::uint32_t slice)
    {
        m_nBudget -= std::min(slice, m_nBudget);
        if (!m_bClocked) {
            m_Deadline = Clock::now() + std::chrono::milliseconds(m_nBudget);
            m_bClocked = true;
        }
        return std::min(m_nBudget, ClockLeft()) > 0;
    }

private:
    // Rounded up: a part of a millisecond left is waited for, not taken for none.
    std::uint32_t ClockLeft() const
    {
        if (!m_bClocked)
            return UINT32_MAX;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_Deadline - Clock::now()).count();
        return left > 0 ? static_cast<std::uint32_t>(std::min<long long>(left, UINT32_MAX)) : 0;
    }

    std::uint32_t m_nBudget;
    bool m_bClocked = false;
    Clock::time_point m_Deadline{};
};

// True while a transfer of this very connection waits and the pump runs a handler meanwhile.
bool IsNestedInAWait(const CDemoBoardList& list)
{
    return list.m_nWaitingSession != 0 && list.m_nWaitingSession == list.m_nSession;
}

}  // namespace

bool TransferWaiting(const CDemoBoardList& list) { return IsNestedInAWait(list); }

namespace {

// Between two slices of a wait: the front end's turn. False when the wait is to end: the abort
// flag was set, or a handler ended (or replaced) the connection the wait belongs to.
bool KeepWaiting(CDemoBoardList& list, std::uint64_t session)
{
    const std::uint64_t outer = std::exchange(list.m_nWaitingSession, session);
    PumpMessages();
    list.m_nWaitingSession = outer;
    return !list.m_bAbort && list.m_nSession == session;
}

// Writes one packet within its time-out. clearIn: while the board does not take it, what the IN
// pipe holds cannot belong to it, and is read away.
OUTCOME WritePacket(CDemoBoardList& list, std::uint8_t* data, std::uint32_t length, std::uint32_t timeoutMs,
                    bool clearIn)
{
    const std::uint64_t session = list.m_nSession;
    CWait wait(timeoutMs);
    for (;;) {
        PFN_KORVAWrite write = list.Api().m_pfnWrite;
        if (!write)
            return {OUTCOME::Failed, platform::LastSystemError()};
        std::uint32_t sent = 0;
        const std::uint32_t slice = wait.Slice();
        if (write(list.m_hOut, data, length, &sent, slice) != 0)
            return {OUTCOME::Done, 0};
        const std::uint32_t code = platform::LastSystemError();
        if (!platform::IsTimeoutError(code) || !wait.Spend(slice))
            return {OUTCOME::Failed, code};
        // An answer waiting in the board is handed over only in a bus frame: a read that returns at
        // once may miss it, so each read here waits a little longer than a frame.
        if (clearIn)
            DrainAnswers(list, kFrameReadMs);
        if (!KeepWaiting(list, session))
            return {OUTCOME::Cut, 0};
    }
}

// Reads one packet of at most room bytes within what is left of wait.
OUTCOME ReadPacket(CDemoBoardList& list, std::uint8_t* buffer, std::uint32_t room, CWait& wait,
                   std::uint32_t& received)
{
    const std::uint64_t session = list.m_nSession;
    for (;;) {
        PFN_KORVARead read = list.Api().m_pfnRead;
        if (!read)
            return {OUTCOME::Failed, platform::LastSystemError()};
        received = 0;
        const std::uint32_t slice = wait.Slice();
        if (read(list.m_hIn, buffer, room, &received, slice) != 0)
            return {OUTCOME::Done, 0};
        const std::uint32_t code = platform::LastSystemError();
        if (!platform::IsTimeoutError(code) || !wait.Spend(slice))
            return {OUTCOME::Failed, code};
        if (!KeepWaiting(list, session))
            return {OUTCOME::Cut, 0};
    }
}

std::uint32_t ReportError(const char* label, std::uint32_t code)
{
    const std::string text = platform::SystemErrorText(code);
    LogWarning(FormatString("%s: error(%d) msg(%s)", label ? label : "", static_cast<int>(code), text.c_str()));
    TraceExchangeFailure(label, code);
    return code;
}

// Ends a write or a read: true when it was done. A failure is logged; a gone board closes the
// pipes, anything else leaves host and board out of step, as does a cut-short wait (whose
// abort the operation reports, or whose connection has already ended).
bool Settle(CDemoBoardList& list, const OUTCOME& outcome, const char* label)
{
    switch (outcome.kind) {
    case OUTCOME::Done:
        return true;
    case OUTCOME::Cut:
        list.m_bInStep = false;
        return false;
    case OUTCOME::Failed:
        break;
    }
    if (platform::IsHandleGoneError(ReportError(label, outcome.error)))
        list.ClosePipes();
    else
        GiveUpAnswers(list);
    return false;
}

// The next pick of the guard's length and address. The first is random, so that two programs
// that connect one after the other do not send the same request.
std::uint32_t NextGuardPick()
{
    static std::atomic<std::uint32_t> next{static_cast<std::uint32_t>(
        (std::random_device{}() ^ static_cast<std::uint32_t>(Clock::now().time_since_epoch().count())) % kGuardPicks)};
    std::uint32_t pick = next.load();
    while (!next.compare_exchange_weak(pick, (pick + kGuardStride) % kGuardPicks)) {
    }
    return pick;
}

// The guard's request for the firmware the connection was opened for, with the number of leading
// bytes its answer echoes.
XFERBLOCK GuardRequest(int mode, std::uint32_t& echoed)
{
    XFERBLOCK block = NewTransferBlock();
    if (mode == kModeBoot) {
        const std::uint32_t pick = NextGuardPick();
        const auto length = static_cast<std::uint8_t>(1 + pick % kGuardLengths);
        BuildBootCommand(block, pick / kGuardLengths, kCmdReadFlash, length);
        block.inExpected = static_cast<std::uint8_t>(length + 5);
        echoed = 5;
    } else {
        block.outPacket[0] = kCmdReadVersion;
        block.outPacket[1] = 0x02;
        block.outLength = 2;
        block.inExpected = 4;
        echoed = 2;
    }
    block.outTimeout = kGuardOutTimeoutMs;
    return block;
}

// Reads answers until the guard's own comes; the others are late answers to earlier requests.
OUTCOME AwaitGuardAnswer(CDemoBoardList& list, XFERBLOCK& guard, std::uint32_t echoed)
{
    CWait wait(guard.inTimeout);
    for (int dropped = 0; dropped < kGuardDropLimit; ++dropped) {
        std::uint32_t received = 0;
        // A whole packet's room: a late answer longer than the guard's would otherwise be lost as
        // an overflow instead of being dropped.
        const OUTCOME outcome = ReadPacket(list, guard.inPacket, kPacketSize, wait, received);
        if (outcome.kind != OUTCOME::Done)
            return outcome;
        if (received == guard.inExpected && std::memcmp(guard.inPacket, guard.outPacket, echoed) == 0) {
            guard.inActual = static_cast<std::uint8_t>(received);
            return outcome;
        }
    }
    return {OUTCOME::Failed, platform::TimeoutErrorCode()};
}

}  // namespace

XFERBLOCK NewTransferBlock()
{
    XFERBLOCK block{};
    block.outTimeout = kOutTimeoutMs;
    block.inTimeout = kInTimeoutMs;
    return block;
}

int DrainAnswers(CDemoBoardList& list, std::uint32_t timeoutMs)
{
    PFN_KORVARead read = list.Api().m_pfnRead;
    if (!read || !list.IsInOpen())
        return 0;
    int thrownAway = 0;
    std::uint8_t buffer[kPacketSize];
    std::uint32_t received = 0;
    while (thrownAway < kDrainLimit && read(list.m_hIn, buffer, kPacketSize, &received, timeoutMs) != 0)
        ++thrownAway;
    return thrownAway;
}

void GiveUpAnswers(CDemoBoardList& list)
{
    list.m_bInStep = false;
    DrainAnswers(list);
}

bool BringInStep(CDemoBoardList& list)
{
    if (list.m_bInStep)
        return true;
    std::uint32_t echoed = 0;
    XFERBLOCK guard = GuardRequest(list.m_nSessionMode, echoed);
    ++list.m_nExchanges;
    // What has already come costs nothing to take away; the rest is told apart by its echo.
    DrainAnswers(list);
    const CTracedExchange traced(guard);
    const OUTCOME sent = WritePacket(list, guard.outPacket, guard.outLength, guard.outTimeout, true);
    if (!Settle(list, sent, kWriteFailed))
        return false;
    if (!Settle(list, AwaitGuardAnswer(list, guard, echoed), kReadFailed))
        return false;
    list.m_bInStep = true;
    return true;
}

bool SendRequest(CDemoBoardList& list, XFERBLOCK& block, bool nothingInFlight)
{
    if (!list.IsInOpen() || IsNestedInAWait(list) || !BringInStep(list))
        return false;
    ++list.m_nExchanges;
    // The exchange's trace ends with its answer (ReceiveAnswer), or here when the write fails.
    TraceExchangeStart(block);
    // Never hand the library more room than the record's packets have.
    const std::uint32_t outLength = std::min<std::uint32_t>(block.outLength, kPacketSize);
    if (Settle(list, WritePacket(list, block.outPacket, outLength, block.outTimeout, nothingInFlight), kWriteFailed))
        return true;
    TraceExchangeEnd(block, false);
    return false;
}

bool OfferRequest(CDemoBoardList& list, XFERBLOCK& block, std::uint32_t timeoutMs, bool& failed)
{
    failed = false;
    PFN_KORVAWrite write = list.Api().m_pfnWrite;
    if (!list.IsInOpen() || IsNestedInAWait(list) || !list.m_bInStep || !write) {
        failed = true;
        return false;
    }
    const std::uint32_t outLength = std::min<std::uint32_t>(block.outLength, kPacketSize);
    std::uint32_t sent = 0;
    if (write(list.m_hOut, block.outPacket, outLength, &sent, timeoutMs) != 0) {
        ++list.m_nExchanges;
        TraceExchangeStart(block);
        return true;
    }
    const std::uint32_t code = platform::LastSystemError();
    if (platform::IsTimeoutError(code))
        return false;
    failed = true;
    Settle(list, {OUTCOME::Failed, code}, kWriteFailed);
    return false;
}

bool ReceiveAnswer(CDemoBoardList& list, XFERBLOCK& block)
{
    if (block.inExpected == 0) {
        TraceExchangeEnd(block);
        return true;
    }
    if (!list.IsInOpen() || IsNestedInAWait(list)) {
        TraceExchangeEnd(block, false);
        return false;
    }
    const std::uint32_t inLength = std::min<std::uint32_t>(block.inExpected, kPacketSize);
    CWait wait(block.inTimeout);
    std::uint32_t received = 0;
    const OUTCOME outcome = ReadPacket(list, block.inPacket, inLength, wait, received);
    if (outcome.kind == OUTCOME::Done)
        block.inActual = static_cast<std::uint8_t>(std::min(received, inLength) & 0xFF);
    const bool answered = Settle(list, outcome, kReadFailed);
    TraceExchangeEnd(block, answered);
    return answered;
}

bool Transfer(CDemoBoardList& list, XFERBLOCK& block)
{
    return SendRequest(list, block, true) && ReceiveAnswer(list, block);
}

std::uint32_t ReportLastError(const char* label) { return ReportError(label, platform::LastSystemError()); }
