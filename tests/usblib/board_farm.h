// The boards a transport test works with, behind one interface so that the same cases run
// against the USB backend (emulated devices under umockdev) and against the virtual board server.
// Each test executable defines MakeBoardFarm for its backend.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class IBoardFarm {
public:
    virtual ~IBoardFarm() = default;
    // Plugs a board running the bootloader (boot) or the demonstration firmware. Boards appear
    // in the interface list in the order they were plugged. Returns the board's number.
    virtual int Plug(bool boot) = 0;
    // Pulls the board out.
    virtual void Unplug(int board) = 0;
    // Returns once a read is waiting at the board, or after a short while when the backend
    // cannot tell (an unplug that comes first fails the read the same way).
    virtual void AwaitPendingRead(int board) = 0;
    // How many times the backend has asked for its devices so far (libusb's device list, the
    // server's board list).
    virtual std::uint64_t Enumerations() const = 0;
};

std::unique_ptr<IBoardFarm> MakeBoardFarm();
