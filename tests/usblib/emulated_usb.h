// An emulated USB bus for the transport library's tests, under umockdev: boards with vendor ID
// 04D8 that answer bulk transfers on endpoint 1 through a packet handler (a firmware model).
//
// A board keeps the time of a full-speed bus (sim/bus_timing.h) unless plugged as instant: its
// answers are ready after their command's processing and come on 1 ms frames, it NAKs OUT
// packets while busy or holding an unread answer (a write then waits, and times out), and an
// answer stays at the board across closed pipes for the next reader. An instant board takes
// every packet at once and answers it in zero time.
//
// The process must run with the umockdev preload (umockdev-wrapper). The bus must be made before
// the library's first call, since libusb only sees the testbed from then on. Boards can be
// plugged and unplugged at any time; libusb learns of it through the uevents sent here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// One OUT packet in; the IN packet to queue, or nullopt for none.
using PacketHandler = std::function<std::optional<std::vector<std::uint8_t>>(std::span<const std::uint8_t>)>;

enum class EUsbTiming { FullSpeed, Instant };

class CEmulatedUsb {
public:
    CEmulatedUsb();
    ~CEmulatedUsb();
    CEmulatedUsb(const CEmulatedUsb&) = delete;
    CEmulatedUsb& operator=(const CEmulatedUsb&) = delete;

    // Plugs a board into port `port` of root hub `bus`. Returns its number for Unplug. Its
    // commands take the processing time of the firmware its product ID names.
    int Plug(std::uint16_t productId, int bus, int port, PacketHandler handler,
             EUsbTiming timing = EUsbTiming::FullSpeed);
    // Pulls the board out: pending reads end with the device gone, every later request fails.
    void Unplug(int board);

    // Reads waiting at the board for an answer.
    std::size_t PendingReads(int board) const;
    // Waits (up to timeoutMs) until a read is waiting at the board.
    bool WaitForPendingRead(int board, int timeoutMs) const;
    // OUT packets the board has taken.
    std::vector<std::vector<std::uint8_t>> Received(int board) const;

    // The one bus of the test process: libusb keeps watching the testbed that existed when the
    // library made its context, so every test of a process shares it.
    static CEmulatedUsb& Shared();

    // A handler that answers every packet with its own bytes.
    static PacketHandler Echo();

private:
    struct SImpl;
    std::unique_ptr<SImpl> m_impl;
};
