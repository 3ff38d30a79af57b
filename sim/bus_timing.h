// The timing of a board on a full-speed USB bus: the one model of it, used by the virtual board
// server (`serve --timing full-speed`) and by the emulated USB devices of the transport
// library's tests.
//
//   Frames.     The bus runs in 1 ms frames, counted on the monotonic clock from its epoch. An IN
//               transfer completes on a frame boundary: the first at or after both its request
//               and the moment its answer is ready. A read with a zero time-out therefore finds
//               nothing, whatever the board holds.
//   Processing. An answer is ready once the board has carried out its command: 2 ms per row
//               erased, 2 ms per flash or configuration write packet, 4 ms per EEPROM byte
//               written; reads, the version request and every demo command take no time of
//               their own and come with the next frame.
//   Flow.       The board takes an OUT packet only once it has finished the previous command and
//               holds no unread answer, finished or still in the making; until then the packet
//               is NAKed and the host's write waits (and fails with a time-out when that comes
//               first). So at most one answer waits to be read.
//   Keeping.    An answer stays at the board until an IN transfer takes it, whichever host makes
//               it: closing the pipes, or a host that dies, leaves it for the next host. Only the
//               board leaving the bus (reset, unplug) discards it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/board_types.h"

// How a server models the time of an exchange: a fixed latency per exchange (--latency-us), or
// the full-speed bus of this model.
enum class EBusTiming : std::uint8_t { Latency, FullSpeed };

using BusTime = std::chrono::steady_clock::time_point;

constexpr std::chrono::microseconds kBusFrame{1000};
constexpr std::chrono::microseconds kBusRowEraseTime{2000};
constexpr std::chrono::microseconds kBusFlashWriteTime{2000};
constexpr std::chrono::microseconds kBusEepromByteTime{4000};

// How long the board running firmware works on one OUT packet before its answer is ready.
std::chrono::microseconds BusProcessingTime(EFirmware firmware, std::span<const std::uint8_t> packet);

// The first frame boundary at or after t.
BusTime BusFrameAtOrAfter(BusTime t);

// When an IN transfer requested at requestedAt completes with an answer ready at readyAt.
BusTime BusInCompletesAt(BusTime requestedAt, BusTime readyAt);

// The times one board's endpoint pair runs by: when it finishes the command it took last, and
// when its last answer was read. Its owner keeps the unread answer itself (and its lock).
class CBusTimeline {
public:
    // Whether the board takes a packet offered at `at` while it holds `unread` answers.
    bool Takes(BusTime at, std::size_t unread) const { return unread == 0 && at >= m_doneAt; }
    // When a packet offered at offeredAt and taken once Takes allowed it was taken: never before
    // the board was free, however late the one offering it noticed.
    BusTime TakenAt(BusTime offeredAt) const;
    // The board takes packet at takenAt. Returns when its answer (if it sends one) is ready,
    // holdBack (a stall) later than its processing.
    BusTime Took(BusTime takenAt, EFirmware firmware, std::span<const std::uint8_t> packet,
                 std::chrono::nanoseconds holdBack = {});
    // When the command taken last is finished.
    BusTime DoneAt() const { return m_doneAt; }
    // An IN transfer that completed at `at` took the answer.
    void Read(BusTime at);
    // The board left the bus: it starts afresh.
    void Reset() { *this = CBusTimeline(); }

private:
    BusTime m_doneAt{};
    BusTime m_lastRead{};
};
