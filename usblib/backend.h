// Inside the transport library: what a source of boards (the USB stack, the virtual board server)
// provides to the exported functions. Nothing here is exported.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korva {

// One open endpoint pipe. Transfer is called by one thread at a time per pipe; Cancel may be
// called from any thread while a transfer is running and makes it end soon with EBADF.
class IPipe {
public:
    virtual ~IPipe() = default;
    // Moves up to length bytes in the pipe's direction. Returns 0 and the byte count through
    // actual, or an errno code (actual is then left alone; the caller reports 0). Must not touch
    // data after it has returned.
    virtual int Transfer(void* data, std::uint32_t length, std::uint32_t* actual, std::uint32_t timeoutMs) = 0;
    virtual void Cancel() = 0;
};

// One present board, as one enumeration found it.
class IBoard {
public:
    virtual ~IBoard() = default;
    // Opens the board's endpoint-1 pipe in the direction (0 = OUT, 1 = IN). Returns 0 and the
    // pipe, or an errno code.
    virtual int OpenPipe(std::uint32_t direction, std::unique_ptr<IPipe>& pipe) = 0;
};

// One entry of the interface list: the board's device path (opaque text, unique while the board
// is present), its instance identifier "USB\VID_04D8&PID_000B\<unique part>", and the board.
struct SInterface {
    std::string devicePath;
    std::string instanceId;
    std::shared_ptr<IBoard> board;
};

// Appends the boards that libusb sees (04D8:000B and 04D8:000C), in bus and then port-path order.
// Returns false when the USB stack refused the list; a machine without USB support at all simply
// has no boards.
bool EnumerateUsbBoards(std::vector<SInterface>& out);

// Appends the boards of the virtual board server at the socket path, in the server's order.
// A server that cannot be reached has no boards.
void EnumerateVirtualBoards(const std::string& socketPath, std::vector<SInterface>& out);

// How often each backend has asked for its devices since the library was loaded: the calls of
// libusb_get_device_list, and the board listings asked of virtual board servers. Tests read them
// to see how many enumerations a listing costs.
std::uint64_t UsbDeviceListCalls();
std::uint64_t VirtualBoardListings();

// Closes what the USB backend keeps open (its context); called once at unload, after every pipe
// has been closed.
void ShutdownUsb();

} // namespace korva
