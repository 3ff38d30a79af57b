// A board session over the emulated USB bus, which keeps the time of a full-speed bus: an answer
// that an earlier host left at the board, or one still being made, never meets the next host's
// requests.
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <vector>

#include "board/boardlist.h"
#include "board/bootcmd.h"
#include "board/usbapi.h"
#include "bootload/fast_ops.h"
#include "emulated_usb.h"
#include "image/hexmem.h"
#include "sim/firmware.h"
#include "usblib/discovery.h"
#include "usblib/korvaapi.h"

namespace {

// The binding of the library linked into this test, as the programs bind the shared one.
class CLinkedApi : public CUsbApi {
public:
    CLinkedApi() : CUsbApi("/nonexistent/")
    {
        m_pfnGetDLLVersion = _KORVAGetDLLVersion;
        m_pfnGetDeviceCount = _KORVAGetDeviceCount;
        m_pfnOpen = _KORVAOpen;
        m_pfnRead = _KORVARead;
        m_pfnWrite = _KORVAWrite;
        m_pfnReadInt = _KORVAReadInt;
        m_pfnClose = _KORVAClose;
        m_pfnGetInstanceId = _KORVAGetInstanceId;
    }
};

PacketHandler Bootloader()
{
    auto board = std::make_shared<CVirtualBoard>(EFirmware::Bootloader, CBoardMemory());
    return [board](std::span<const std::uint8_t> packet) { return board->HandlePacket(packet).answer; };
}

// A host that writes one request to the first boot board and closes its pipes without the answer.
void LeaveARequestBehind(std::vector<std::uint8_t> request)
{
    const KORVAHANDLE out = _KORVAOpen(0, "vid_04d8&pid_000b", "\\ORVN_EP1", KORVA_DIR_OUT, 0);
    const KORVAHANDLE in = _KORVAOpen(0, "vid_04d8&pid_000b", "\\ORVN_EP1", KORVA_DIR_IN, 0);
    ASSERT_NE(out, KORVA_INVALID_HANDLE);
    ASSERT_NE(in, KORVA_INVALID_HANDLE);
    std::uint32_t sent = 0;
    ASSERT_NE(_KORVAWrite(out, request.data(), static_cast<std::uint32_t>(request.size()), &sent, 500), 0u);
    _KORVAClose(out);
    _KORVAClose(in);
}

// 48 bytes of program memory and a user ID: a few exchanges only.
HEXMEMIMAGE TinyImage()
{
    std::vector<std::uint8_t> bytes(48);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(0x30 + i * 5);
    HEXMEMIMAGE image;
    image.FindRegion(0x00)->AddBlock(0x0800, CByteBuf(bytes.data(), 48));
    image.FindRegion(0x20)->AddBlock(0x0000, CByteBuf(bytes.data(), 8));
    image.valid = true;
    return image;
}

TEST(UsbSession, WhatAnEarlierHostLeftDoesNotFailTheNextProgram)
{
    CEmulatedUsb& bus = CEmulatedUsb::Shared();
    const int board = bus.Plug(0x000B, 6, 1, Bootloader());
    korva::DropInterfaceSnapshot();
    const struct {
        const char* what;
        std::vector<std::uint8_t> request;
    } cases[] = {
        {"a read", {kCmdReadFlash, 59, 0x00, 0x08, 0x00}},
        {"an erase of 255 rows still running", {kCmdEraseFlash, 255, 0x00, 0x08, 0x00}},
    };
    CLinkedApi api;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LeaveARequestBehind(c.request);
        CDemoBoardList list(api);
        list.SwitchMode(kModeBoot);
        ASSERT_TRUE(list.SelectByName("TESMAR FS USB 0 (Boot)"));
        EXPECT_TRUE(FastProgramDevice(list, TinyImage()));
        EXPECT_EQ(FastVerifyDevice(list, TinyImage()), EVerifyResult::Same);
    }
    bus.Unplug(board);
}

} // namespace
