// What only the USB backend has: the order of the stack's devices and their identifiers.
#include <gtest/gtest.h>

#include "emulated_usb.h"
#include "usblib/discovery.h"
#include "usblib/korvaapi.h"

namespace {

TEST(UsbBackend, BoardsAreListedByBusThenPort)
{
    CEmulatedUsb& bus = CEmulatedUsb::Shared();
    // Plugging order differs from the expected order, so a list in order of arrival would fail.
    const int boards[] = {bus.Plug(0x000B, 3, 5, nullptr), bus.Plug(0x000C, 3, 2, nullptr),
                          bus.Plug(0x000B, 2, 7, nullptr)};
    std::vector<korva::SInterface> list;
    ASSERT_TRUE(korva::BuildInterfaceList(list));
    std::vector<std::string> ids;
    for (const auto& entry : list)
        ids.push_back(entry.instanceId);
    // Bus 2 leads despite its higher port 7; within bus 3, port 2 precedes port 5.
    EXPECT_EQ(ids, (std::vector<std::string>{"USB\\VID_04D8&PID_000B\\2-7", "USB\\VID_04D8&PID_000C\\3-2",
                                             "USB\\VID_04D8&PID_000B\\3-5"}));
    EXPECT_EQ(list[0].devicePath, "usb:2-7");
    EXPECT_EQ(_KORVAGetDeviceCount("vid_04d8&pid_000b"), 2u);
    // The testbed is shared, so a board left plugged would show up in later counts.
    for (int board : boards)
        bus.Unplug(board);
    EXPECT_EQ(_KORVAGetDeviceCount(nullptr), 0u);
}

TEST(UsbBackend, OtherDevicesOfTheVendorAreNotBoards)
{
    CEmulatedUsb& bus = CEmulatedUsb::Shared();
    const int other = bus.Plug(0x000A, 4, 1, nullptr);
    // A null pattern excludes no board, so zero means product 000A never entered the list.
    EXPECT_EQ(_KORVAGetDeviceCount(nullptr), 0u);
    bus.Unplug(other);
}

} // namespace
