// The boards of the USB backend's tests: emulated devices on one process-wide umockdev testbed,
// answered by a canned firmware.
#include <chrono>
#include <thread>

#include "board_farm.h"
#include "emulated_usb.h"

namespace {

CEmulatedUsb& Bus()
{
    return CEmulatedUsb::Shared();
}

// Ports counted up over the whole process, so that plugging order is port order.
int g_nextPort = 1;

PacketHandler Firmware(bool boot)
{
    return [boot](std::span<const std::uint8_t> packet) -> std::optional<std::vector<std::uint8_t>> {
        if (packet.size() == 2 && packet[0] == 0x00 && packet[1] == 0x02)
            return std::vector<std::uint8_t>{0x00, 0x02, static_cast<std::uint8_t>(boot ? 2 : 1),
                                             static_cast<std::uint8_t>(boot ? 1 : 2)};
        return std::nullopt;
    };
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

private:
    std::vector<int> m_plugged;
};

} // namespace

std::unique_ptr<IBoardFarm> MakeBoardFarm()
{
    return std::make_unique<CUsbFarm>();
}
