// The boards of the virtual backend's tests: a ferrow-vboard server of the test's own on the
// full-speed bus timing, named to the library through KORVAAPI_VIRTUAL.
#include <chrono>
#include <stdexcept>
#include <thread>

#include "board_farm.h"
#include "sim/vboard_client.h"
#include "sim/vboard_testing.h"
#include "usblib/backend.h"

namespace {

// The boards keep the time of a full-speed bus, as the emulated USB boards do.
VBOARDTESTOPTIONS NoBoards()
{
    VBOARDTESTOPTIONS options;
    options.boards = "";
    options.timing = EBusTiming::FullSpeed;
    return options;
}

class CVirtualFarm final : public IBoardFarm {
public:
    CVirtualFarm() : m_server(NoBoards())
    {
        if (!m_server.IsRunning())
            throw std::runtime_error("virtual board server did not start: " + m_server.Error());
        VBoardSetEnvironment("KORVAAPI_VIRTUAL", m_server.SocketPath());
        if (m_control.Connect(m_server.SocketPath()) != 0)
            throw std::runtime_error("cannot reach the virtual board server");
    }
    ~CVirtualFarm() override { VBoardSetEnvironment("KORVAAPI_VIRTUAL", ""); }

    int Plug(bool boot) override
    {
        std::uint32_t id = 0;
        if (m_control.Plug(boot ? EFirmware::Bootloader : EFirmware::Demo, &id) != 0)
            throw std::runtime_error("plug refused");
        return static_cast<int>(id);
    }

    void Unplug(int board) override
    {
        if (m_control.Unplug(static_cast<std::uint32_t>(board)) != 0)
            throw std::runtime_error("unplug refused");
    }

    // The server cannot be asked whether a read waits; give the read time to get there.
    void AwaitPendingRead(int) override { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

    std::uint64_t Enumerations() const override { return korva::VirtualBoardListings(); }

private:
    CVBoardTestServer m_server;
    CVBoardClient m_control;
};

} // namespace

std::unique_ptr<IBoardFarm> MakeBoardFarm()
{
    return std::make_unique<CVirtualFarm>();
}
