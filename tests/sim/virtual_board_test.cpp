// One virtual board: reset and re-attachment, the hold-S2 reset, and injected faults.
#include <gtest/gtest.h>

#include "sim/firmware.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// The answer repeats these two bytes, then gives 0x02 0x01 from the bootloader or 0x01 0x02 from
// the demo, so it also shows which firmware is running.
const Bytes kVersion{0x00, 0x02};

TEST(VirtualBoard, ResetReattachesAsBootloaderWhileTheApplicationIsBlank)
{
    CManualClock clock;
    CVirtualBoard board(EFirmware::Bootloader, CBoardMemory(), clock);
    EXPECT_EQ(board.ProductId(), kBootloaderProductId);
    EXPECT_EQ(board.NextFirmware(), EFirmware::Bootloader);

    const BOARDREPLY reply = board.HandlePacket(Bytes{0xFF});
    EXPECT_TRUE(reply.detached);
    EXPECT_FALSE(reply.answer);
    EXPECT_FALSE(board.IsAttached());
    EXPECT_FALSE(board.HandlePacket(kVersion).answer) << "a detached board takes nothing";

    // Time moves only through Advance, so the delay is checked to the millisecond: still away 1 ms
    // before its end, attached exactly at it.
    clock.Advance(CVirtualBoard::kReattachDelay - 1ms);
    EXPECT_FALSE(board.IsAttached());
    clock.Advance(1ms);
    EXPECT_TRUE(board.IsAttached());
    EXPECT_EQ(board.Running(), EFirmware::Bootloader);
    EXPECT_EQ(board.AttachCount(), 2u);
    EXPECT_EQ(board.HandlePacket(kVersion).answer, (Bytes{0x00, 0x02, 0x02, 0x01}));
}

TEST(VirtualBoard, ResetStartsTheProgrammedApplicationAndS2ResetReturnsToBootloader)
{
    CManualClock clock;
    CVirtualBoard board(EFirmware::Bootloader, CBoardMemory(), clock);
    // The address is low byte first: 0x00 0x10 0x00 is 0x1000. Programming there turns
    // NextFirmware from bootloader to demo, and the reset below starts it.
    ASSERT_EQ(board.HandlePacket(Bytes{0x02, 0x10, 0x00, 0x10, 0x00, 0x12}).answer, Bytes{0x02});
    EXPECT_EQ(board.NextFirmware(), EFirmware::Demo);
    board.HandlePacket(Bytes{0xFF});
    EXPECT_EQ(board.TimeToReattach(), CVirtualBoard::kReattachDelay);
    clock.Advance(CVirtualBoard::kReattachDelay);
    EXPECT_EQ(board.ProductId(), kDemoProductId);
    EXPECT_EQ(board.HandlePacket(kVersion).answer, (Bytes{0x00, 0x02, 0x01, 0x02}));
    board.HandlePacket(Bytes{0x32, 0x03, 0x01});
    EXPECT_TRUE(board.Status().led3);

    // Unlike the 0xFF packet, this reset leaves no gap: the board is attached again without the
    // clock moving. It picks the bootloader even though an application is programmed.
    board.ResetToBootloader();
    EXPECT_TRUE(board.IsAttached());
    EXPECT_EQ(board.ProductId(), kBootloaderProductId);
    EXPECT_EQ(board.AttachCount(), 3u);
    EXPECT_FALSE(board.Status().led3);
    EXPECT_EQ(board.Memory().Program()[0x1000], 0x12) << "memories survive every reset";
}

TEST(VirtualBoard, SensorsSurviveFirmwareChanges)
{
    CManualClock clock;
    CVirtualBoard board(EFirmware::Demo, CBoardMemory::WithDemoApplication(), clock);
    board.SetTemperature(25.0);
    board.SetPotentiometer(2000);
    board.ResetToBootloader();
    // With an application present, the packet reset leads from the bootloader back to the demo,
    // which answers the sensor commands below.
    board.HandlePacket(Bytes{0xFF});
    clock.Advance(1s);
    ASSERT_EQ(board.Running(), EFirmware::Demo);
    // Low byte first, 0x0C80 is 3200: 25.0 degrees at 128 steps per degree.
    EXPECT_EQ(board.HandlePacket(Bytes{0x34}).answer, (Bytes{0x34, 0x80, 0x0C}));
    EXPECT_EQ(board.HandlePacket(Bytes{0x37}).answer, (Bytes{0x37, 0xFF, 0x03})) << "limited to 1023";
}

TEST(VirtualBoard, OneShotFaultsFireOnTheirPacket)
{
    struct CASE {
        const char* what;
        // The second field is the packet to hit, counted from 1. The third depends on the kind: a
        // byte index for corruption, milliseconds for a stall, where 0 selects 6000.
        BOARDFAULT fault;
        std::optional<Bytes> secondAnswer;
        std::chrono::milliseconds holdBack;
    };
    const Bytes good{0x00, 0x02, 0x01, 0x02};
    // Corruption inverts one byte: index 2 turns 0x01 into 0xFE. Index 99 is past the four-byte
    // answer, so the last byte is hit and 0x02 becomes 0xFD.
    const std::vector<CASE> cases = {
        {"drop", {EFaultKind::DropAnswer, 2, 0, 0}, std::nullopt, 0ms},
        {"corrupt byte 2", {EFaultKind::CorruptAnswer, 2, 2, 0}, Bytes{0x00, 0x02, 0xFE, 0x02}, 0ms},
        {"corrupt past the end", {EFaultKind::CorruptAnswer, 2, 99, 0}, Bytes{0x00, 0x02, 0x01, 0xFD}, 0ms},
        {"stall, default", {EFaultKind::StallAnswer, 2, 0, 0}, good, 6000ms},
        {"stall 300 ms", {EFaultKind::StallAnswer, 2, 300, 0}, good, 300ms},
    };
    for (const auto& c : cases) {
        CManualClock clock;
        CVirtualBoard board(EFirmware::Demo, CBoardMemory::WithDemoApplication(), clock);
        ASSERT_TRUE(board.InjectFault(c.fault)) << c.what;
        EXPECT_EQ(board.HandlePacket(kVersion).answer, good) << c.what;
        const BOARDREPLY second = board.HandlePacket(kVersion);
        EXPECT_EQ(second.answer, c.secondAnswer) << c.what;
        // The delay is only reported in the reply; the clock stands still here, so even the 6000
        // ms case takes no time.
        EXPECT_EQ(second.holdBack, c.holdBack) << c.what;
        const BOARDREPLY third = board.HandlePacket(kVersion);
        EXPECT_EQ(third.answer, good) << c.what << ": one shot only";
        EXPECT_EQ(third.holdBack, 0ms) << c.what;
    }
}

TEST(VirtualBoard, UnplugAfterCarriesOutTheCommandThenLeaves)
{
    CManualClock clock;
    CVirtualBoard board(EFirmware::Bootloader, CBoardMemory(), clock);
    ASSERT_TRUE(board.InjectFault({EFaultKind::UnplugAfter, 2, 0, 0}));
    EXPECT_TRUE(board.HandlePacket(kVersion).answer);
    // Packet 2 is the flash write: memory takes the 0x00, but the reply reports the unplugging in
    // place of an answer.
    const BOARDREPLY reply = board.HandlePacket(Bytes{0x02, 0x10, 0x00, 0x08, 0x00, 0x00});
    EXPECT_TRUE(reply.unplugged);
    EXPECT_FALSE(reply.answer);
    EXPECT_TRUE(board.IsUnplugged());
    EXPECT_EQ(board.Memory().Program()[0x0800], 0x00) << "the write was carried out";
    clock.Advance(10s);
    EXPECT_FALSE(board.IsAttached());
    EXPECT_FALSE(board.HandlePacket(kVersion).answer);
    board.ResetToBootloader();
    EXPECT_FALSE(board.IsAttached()) << "an unplugged board stays gone";
}

TEST(VirtualBoard, RefusesFaultsThatCannotApply)
{
    CVirtualBoard board(EFirmware::Bootloader, CBoardMemory());
    EXPECT_FALSE(board.InjectFault({EFaultKind::DropAnswer, 0, 0, 0}));
    EXPECT_FALSE(board.InjectFault({EFaultKind::StuckFlashByte, 1, 0x8000, 0}));
    EXPECT_FALSE(board.InjectFault({EFaultKind(9), 1, 0, 0}));
    // Injecting a stuck byte counts as a memory change, so the revision moves before any packet
    // arrives.
    const auto before = board.MemoryRevision();
    EXPECT_TRUE(board.InjectFault({EFaultKind::StuckFlashByte, 1, 0x0900, 0x0F}));
    EXPECT_NE(board.MemoryRevision(), before);
    // Erasing the row at 0x0900 would leave 0xFF, but the stuck byte reads 0x0F. After ClearFaults
    // the same erase gives 0xFF.
    board.HandlePacket(Bytes{0x03, 0x01, 0x00, 0x09, 0x00});
    EXPECT_EQ(board.Memory().Program()[0x0900], 0x0F);
    board.ClearFaults();
    board.HandlePacket(Bytes{0x03, 0x01, 0x00, 0x09, 0x00});
    EXPECT_EQ(board.Memory().Program()[0x0900], 0xFF);
}

} // namespace
