#include "board/transfer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "app/format.h"
#include "app/report.h"
#include "board/boardlist.h"
#include "board/platform.h"
#include "board/trace.h"
#include "board/usbapi.h"

namespace {

// How many transfers after a time-out keep emptying the IN pipe before their request and
// dropping answers that do not echo it. A late answer keeps its place in the board's answer
// queue, so no later answer arrives before it: the countdown only runs down while answers echo
// their requests.
constexpr int kOutOfStepExchanges = 8;
// At most this many leading bytes of a request come back in its answer (command, length and
// address of the bootloader's reads; the command byte of everything else).
constexpr std::uint32_t kEchoedBytes = 5;

using Clock = std::chrono::steady_clock;

// True when the answer repeats the leading bytes of its request as far as both go.
bool EchoesRequest(const XFERBLOCK& block, std::uint32_t received)
{
    std::uint32_t n = std::min<std::uint32_t>({received, block.outLength, kEchoedBytes, kPacketSize});
    return n == 0 || std::memcmp(block.inPacket, block.outPacket, n) == 0;
}

std::uint32_t RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<std::uint32_t>(left) : 0;
}

}  // namespace

XFERBLOCK NewTransferBlock()
{
    XFERBLOCK block{};
    block.outTimeout = kOutTimeoutMs;
    block.inTimeout = kInTimeoutMs;
    return block;
}

int DrainAnswers(CDemoBoardList& list)
{
    PFN_KORVARead read = list.Api().m_pfnRead;
    if (!read || !list.IsInOpen())
        return 0;
    int thrownAway = 0;
    std::uint8_t buffer[kPacketSize];
    std::uint32_t received = 0;
    while (thrownAway < kDrainLimit && read(list.m_hIn, buffer, kPacketSize, &received, 0) != 0)
        ++thrownAway;
    return thrownAway;
}

bool Transfer(CDemoBoardList& list, XFERBLOCK& block)
{
    if (!list.IsInOpen())
        return false;
    ++list.m_nExchanges;
    if (list.m_nOutOfStep > 0 && DrainAnswers(list) > 0)
        list.m_nOutOfStep = kOutOfStepExchanges;

    // Never hand the library more room than the record's packets have.
    const std::uint32_t outLength = block.outLength < kPacketSize ? block.outLength : kPacketSize;
    const std::uint32_t inLength = block.inExpected < kPacketSize ? block.inExpected : kPacketSize;
    const CUsbApi& api = list.Api();
    const char* failure = nullptr;
    std::uint32_t sent = 0;
    const CTracedExchange traced(block);
    PFN_KORVAWrite write = api.m_pfnWrite;
    if (!write || write(list.m_hOut, block.outPacket, outLength, &sent, block.outTimeout) == 0) {
        failure = "USB Write Failed";
    } else if (block.inExpected == 0) {
        return true;
    } else {
        PFN_KORVARead read = api.m_pfnRead;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(block.inTimeout);
        std::uint32_t timeout = block.inTimeout;
        for (int stale = 0; read; ++stale) {
            // While out of step a whole packet's room is asked for: a late answer longer than
            // this request's would otherwise be lost as an overflow instead of being recognised.
            const std::uint32_t room = list.m_nOutOfStep > 0 ? kPacketSize : inLength;
            std::uint32_t received = 0;
            if (read(list.m_hIn, block.inPacket, room, &received, timeout) == 0)
                break;
            received = received < inLength ? received : inLength;
            if (list.m_nOutOfStep > 0) {
                // Soon after a time-out, an answer that does not repeat this request is the late
                // answer to an earlier one: it is dropped and this request's own answer waited
                // for, within the same time-out.
                if (!EchoesRequest(block, received) && stale < kDrainLimit) {
                    list.m_nOutOfStep = kOutOfStepExchanges;
                    timeout = RemainingMs(deadline);
                    continue;
                }
                --list.m_nOutOfStep;
            }
            block.inActual = static_cast<std::uint8_t>(received & 0xFF);
            return true;
        }
        failure = "USB Read Failed";
    }

    std::uint32_t code = ReportLastError(failure);
    if (platform::IsHandleGoneError(code)) {
        list.ClosePipes();
    } else {
        // The board may still answer this request after all: empty the pipe now, and again
        // before the next requests, for the answer that comes later still.
        DrainAnswers(list);
        list.m_nOutOfStep = kOutOfStepExchanges;
    }
    return false;
}

std::uint32_t ReportLastError(const char* label)
{
    std::uint32_t code = platform::LastSystemError();
    std::string text = platform::SystemErrorText(code);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    LogWarning(FormatString("%s: error(%d) msg(%s)", label ? label : "", static_cast<int>(code), text.c_str()));
    TraceExchangeFailure(label, code);
    return code;
}
