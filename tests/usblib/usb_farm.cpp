// The boards of the USB backend's tests: emulated devices on one process-wide umockdev testbed,
// answered by the virtual board's firmware models in the time of a full-speed bus.
#include <chrono>
#include <thread>

#include "board_farm.h"
#include "emulated_usb.h"
#include "sim/firmware.h"
#include "usblib/backend.h"

namespace {

CEmulatedUsb& Bus()
{
    return CEmulatedUsb::Shared();
}

// Ports counted up over the whole process, so that plugging order is port order.
int g_nextPort = 1;

// The board's firmware model answers the packets; what it does beyond answering (a reset, an
// unplug fault) is not needed here.
PacketHandler Firmware(bool boot)
{
    auto board = std::make_shared<CVirtualBoard>(boot ? EFirmware::Bootloader : EFirmware::Demo,
                                                 boot ? CBoardMemory() : CBoardMemory::WithDemoApplication());
    return [board](std::span<const std::uint8_t> packet) { return board->HandlePacket(packet).answer; };
}

class CUsbFarm final : public IBoardFarm {
public:
    CUsbFarm() { Bus(); }
    ~CUsbFarm() override
    {
        for (int board : m_plugged)
            Bus().Unplug(board);
    }

    int Plug(bool boot) override
    {
        const int board = Bus().Plug(boot ? 0x000B : 0x000C, 1, g_nextPort++, Firmware(boot));
        m_plugged.push_back(board);
        return board;
    }

    void Unplug(int board) override
    {
        Bus().Unplug(board);
        std::erase(m_plugged, board);
    }

    void AwaitPendingRead(int board) override { Bus().WaitForPendingRead(board, 2000); }

    std::uint64_t Enumerations() const override { return korva::UsbDeviceListCalls(); }

private:
    std::vector<int> m_plugged;
};

} // namespace

std::unique_ptr<IBoardFarm> MakeBoardFarm()
{
    return std::make_unique<CUsbFarm>();
}
