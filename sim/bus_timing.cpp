// The full-speed bus model: processing times of the bootloader's commands and frame rounding.
#include "sim/bus_timing.h"

#include <algorithm>

std::chrono::microseconds BusProcessingTime(EFirmware firmware, std::span<const std::uint8_t> packet)
{
    // Only the bootloader's erases and writes take time; a request of the wrong form costs what
    // its command would, since the board looks at it as long before refusing it.
    if (firmware != EFirmware::Bootloader || packet.empty())
        return std::chrono::microseconds(0);
    switch (packet[0]) {
    case 0x03: // erase: the rows in the length byte
        return packet.size() >= 2 ? kBusRowEraseTime * packet[1] : std::chrono::microseconds(0);
    case 0x02: // program memory and user ID
    case 0x07: // configuration
        return packet.size() > 5 ? kBusFlashWriteTime : std::chrono::microseconds(0);
    case 0x05: // data EEPROM: byte by byte
        return packet.size() > 5 ? kBusEepromByteTime * std::int64_t(packet.size() - 5) : std::chrono::microseconds(0);
    default:
        return std::chrono::microseconds(0);
    }
}

BusTime BusFrameAtOrAfter(BusTime t)
{
    const auto frame = std::chrono::duration_cast<BusTime::duration>(kBusFrame);
    const auto since = t.time_since_epoch();
    auto frames = since / frame;
    if (frames * frame < since)
        ++frames;
    return BusTime(frames * frame);
}

BusTime BusInCompletesAt(BusTime requestedAt, BusTime readyAt)
{
    return BusFrameAtOrAfter(std::max(requestedAt, readyAt));
}

BusTime CBusTimeline::TakenAt(BusTime offeredAt) const
{
    return std::max({offeredAt, m_doneAt, m_lastRead});
}

BusTime CBusTimeline::Took(BusTime takenAt, EFirmware firmware, std::span<const std::uint8_t> packet,
                           std::chrono::nanoseconds holdBack)
{
    m_doneAt = takenAt + BusProcessingTime(firmware, packet);
    return BusFrameAtOrAfter(m_doneAt + holdBack);
}

void CBusTimeline::Read(BusTime at)
{
    m_lastRead = std::max(m_lastRead, at);
}
