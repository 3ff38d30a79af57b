// The full-speed bus model on its own: when an answer is ready after each kind of command, frame
// rounding, and when the board takes the next packet.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "sim/bus_timing.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A frame boundary, and a moment 0.3 ms into that frame.
const BusTime kFrame0 = BusTime(std::chrono::hours(1));
const BusTime kInFrame0 = kFrame0 + 300us;

// A write command (0x02 flash, 0x05 EEPROM) with its header and `bytes` data bytes.
Bytes WritePacket(std::uint8_t command, std::size_t bytes)
{
    Bytes packet(5 + bytes, 0x5A);
    packet[0] = command;
    packet[1] = 0x10;
    packet[2] = packet[3] = packet[4] = 0x00;
    return packet;
}

TEST(BusTiming, AnAnswerIsReadyOnTheFrameAfterItsProcessing)
{
    struct CASE {
        const char* what;
        EFirmware firmware;
        Bytes packet;
        std::chrono::milliseconds holdBack;
        std::chrono::milliseconds readyAfterFrame0;
    } const cases[] = {
        {"version", EFirmware::Bootloader, {0x00, 0x02}, 0ms, 1ms},
        {"read of 59 bytes", EFirmware::Bootloader, {0x01, 59, 0x00, 0x08, 0x00}, 0ms, 1ms},
        {"EEPROM read", EFirmware::Bootloader, {0x04, 16, 0x00, 0x00, 0x00}, 0ms, 1ms},
        {"erase of 1 row", EFirmware::Bootloader, {0x03, 1, 0x00, 0x08, 0x00}, 0ms, 3ms},
        {"erase of 10 rows", EFirmware::Bootloader, {0x03, 10, 0x00, 0x08, 0x00}, 0ms, 21ms},
        {"erase of 255 rows", EFirmware::Bootloader, {0x03, 255, 0x00, 0x08, 0x00}, 0ms, 511ms},
        {"flash write packet", EFirmware::Bootloader, WritePacket(0x02, 16), 0ms, 3ms},
        {"configuration write", EFirmware::Bootloader, {0x07, 0x10, 0x00, 0x00, 0x30, 0x24}, 0ms, 3ms},
        {"EEPROM write of 1 byte", EFirmware::Bootloader, WritePacket(0x05, 1), 0ms, 5ms},
        {"EEPROM write of 16 bytes", EFirmware::Bootloader, WritePacket(0x05, 16), 0ms, 65ms},
        {"demo LED", EFirmware::Demo, {0x32, 3, 1}, 0ms, 1ms},
        {"demo firmware: 0x03 is no erase", EFirmware::Demo, {0x03, 10, 0x00, 0x08, 0x00}, 0ms, 1ms},
        {"stalled version", EFirmware::Bootloader, {0x00, 0x02}, 100ms, 101ms},
        {"stalled erase of 10 rows", EFirmware::Bootloader, {0x03, 10, 0x00, 0x08, 0x00}, 100ms, 121ms},
    };
    for (const auto& c : cases) {
        CBusTimeline timeline;
        EXPECT_EQ(timeline.Took(kInFrame0, c.firmware, c.packet, c.holdBack), kFrame0 + c.readyAfterFrame0) << c.what;
        // The board is at work for the processing alone; a stall only holds the answer back.
        EXPECT_EQ(timeline.DoneAt(), kInFrame0 + BusProcessingTime(c.firmware, c.packet)) << c.what;
    }
}

TEST(BusTiming, FramesRoundUpAndAnInTransferCompletesOnOne)
{
    struct CASE {
        BusTime t, boundary;
    } const frames[] = {
        {kFrame0, kFrame0},
        {kFrame0 + 1ns, kFrame0 + 1ms},
        {kFrame0 + 999999ns, kFrame0 + 1ms},
        {kFrame0 + 1ms + 1ns, kFrame0 + 2ms},
    };
    for (const auto& f : frames)
        EXPECT_EQ(BusFrameAtOrAfter(f.t), f.boundary) << (f.t - kFrame0).count();

    // Requested before the answer is ready: it comes when ready. Requested later (an answer left
    // waiting): with the next frame after the request.
    EXPECT_EQ(BusInCompletesAt(kInFrame0, kFrame0 + 3ms), kFrame0 + 3ms);
    EXPECT_EQ(BusInCompletesAt(kFrame0 + 5500us, kFrame0 + 3ms), kFrame0 + 6ms);
}

TEST(BusTiming, TheBoardTakesAPacketOnlyWhenIdleAndHoldingNoAnswer)
{
    CBusTimeline timeline;
    EXPECT_TRUE(timeline.Takes(kFrame0, 0)) << "a fresh board";
    const BusTime ready = timeline.Took(kInFrame0, EFirmware::Bootloader, Bytes{0x03, 10, 0x00, 0x08, 0x00});
    struct CASE {
        const char* what;
        BusTime at;
        std::size_t unread;
        bool takes;
    } const cases[] = {
        {"still erasing", kInFrame0 + 10ms, 0, false},
        {"finished, nothing held", kInFrame0 + 20ms, 0, true},
        {"its answer in the making", kInFrame0 + 10ms, 1, false},
        {"its answer unread", ready + 50ms, 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(timeline.Takes(c.at, c.unread), c.takes) << c.what;

    // A packet offered meanwhile goes in the moment the board is free, not when someone looked.
    EXPECT_EQ(timeline.TakenAt(kInFrame0 + 1ms), kInFrame0 + 20ms);
    timeline.Read(ready + 2ms);
    EXPECT_EQ(timeline.TakenAt(kInFrame0 + 1ms), ready + 2ms) << "the answer was read later";
    EXPECT_EQ(timeline.TakenAt(ready + 7ms), ready + 7ms) << "offered later still";

    timeline.Reset();
    EXPECT_TRUE(timeline.Takes(kFrame0, 0)) << "after leaving the bus";
}

} // namespace
