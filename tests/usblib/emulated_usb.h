// An emulated USB bus for the transport library's tests, under umockdev: boards with vendor ID
// 04D8 that answer bulk transfers on endpoint 1 through a packet handler (a firmware model).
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

class CEmulatedUsb {
public:
    CEmulatedUsb();
    ~CEmulatedUsb();
    CEmulatedUsb(const CEmulatedUsb&) = delete;
    CEmulatedUsb& operator=(const CEmulatedUsb&) = delete;

    // Plugs a board into port `port` of root hub `bus`. Returns its number for Unplug.
    int Plug(std::uint16_t productId, int bus, int port, PacketHandler handler);
    // Pulls the board out: pending reads end with the device gone, every later request fails.
    void Unplug(int board);

    // Reads waiting at the board for an answer.
    std::size_t PendingReads(int board) const;
    // Waits (up to timeoutMs) until a read is waiting at the board.
    bool WaitForPendingRead(int board, int timeoutMs) const;
    // OUT packets the board has received.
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
