#include "board/trace.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>

#include "app/format.h"
#include "app/report.h"
#include "board/transfer.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_bTrace{false};

// The bootloader's commands carry a length byte and a 24-bit address; the demonstration
// firmware's commands start above them.
constexpr std::uint8_t kLastBootloaderCommand = 0x07;

// An exchange under way on this thread. A pipelined operation has two at once; one given up after
// a failure stays until its record is used again.
struct PENDING {
    const XFERBLOCK* block = nullptr;
    Clock::time_point start;
    std::string failure;  // empty while nothing failed
};
thread_local std::array<PENDING, 4> t_Pending;

PENDING* Find(const XFERBLOCK& block)
{
    for (PENDING& pending : t_Pending)
        if (pending.block == &block)
            return &pending;
    return nullptr;
}

std::string FailureText(const char* label, std::uint32_t code)
{
    const char* what = "failed";
    if (label && std::strcmp(label, "USB Write Failed") == 0)
        what = "write-failed";
    else if (label && std::strcmp(label, "USB Read Failed") == 0)
        what = "read-failed";
    return FormatString("%s:%u", what, static_cast<unsigned>(code));
}

}  // namespace

void SetExchangeTrace(bool on) { g_bTrace = on; }
bool ExchangeTraceOn() { return g_bTrace.load(std::memory_order_relaxed); }

void TraceExchangeStart(const XFERBLOCK& block)
{
    if (!ExchangeTraceOn())
        return;
    PENDING* slot = Find(block);
    for (PENDING& pending : t_Pending)
        if (!slot && !pending.block)
            slot = &pending;
    if (!slot) {
        slot = &t_Pending[0];
        for (PENDING& pending : t_Pending)
            if (pending.start < slot->start)
                slot = &pending;
    }
    slot->block = &block;
    slot->failure.clear();
    slot->start = Clock::now();
}

void TraceExchangeFailure(const char* label, std::uint32_t code)
{
    if (!ExchangeTraceOn())
        return;
    // After a failure every exchange under way is given up, so each of them failed with it.
    for (PENDING& pending : t_Pending)
        if (pending.block && pending.failure.empty())
            pending.failure = FailureText(label, code);
}

void TraceExchangeEnd(const XFERBLOCK& block, bool completed)
{
    if (!ExchangeTraceOn())
        return;
    PENDING* pending = Find(block);
    if (!pending)
        return;
    // Some systems' steady clocks step back a little when a thread moves to another processor
    // (a counter per processor that is not quite in step); an exchange never takes less than 0 us.
    const auto micros = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - pending->start).count());
    const std::string result = !pending->failure.empty() ? pending->failure : completed ? "ok" : "failed";
    pending->block = nullptr;
    ReportTrace(FormatTraceLine(block, result, micros));
}

std::string FormatTraceLine(const XFERBLOCK& block, const std::string& result, std::int64_t micros)
{
    const std::uint8_t command = block.outPacket[0];
    const bool bootloader = command <= kLastBootloaderCommand;
    const std::string length = bootloader && block.outLength >= 2 ? std::to_string(block.outPacket[1]) : "-";
    const std::string address =
        bootloader && block.outLength >= 5
            ? FormatString("0x%06X", static_cast<unsigned>(block.outPacket[2] | (block.outPacket[3] << 8) |
                                                           (block.outPacket[4] << 16)))
            : "-";
    return FormatString("trace cmd=0x%02X addr=%s len=%s out=%u in=%u/%u result=%s us=%lld", command, address.c_str(),
                        length.c_str(), static_cast<unsigned>(block.outLength), static_cast<unsigned>(block.inActual),
                        static_cast<unsigned>(block.inExpected), result.c_str(), static_cast<long long>(micros));
}
