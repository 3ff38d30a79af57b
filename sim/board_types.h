// Small types shared by the virtual board's firmware models, its server and the server's clients.
// Plain values only, so that the client library needs nothing but this header and the protocol.
#pragma once

#include <cstdint>

// The board's USB identity: one vendor, one product ID per firmware.
constexpr std::uint16_t kBoardVendorId = 0x04D8;
constexpr std::uint16_t kBootloaderProductId = 0x000B;
constexpr std::uint16_t kDemoProductId = 0x000C;

// The firmware a board runs (the values are those carried on the wire).
enum class EFirmware : std::uint8_t { Bootloader = 1, Demo = 2 };

constexpr std::uint16_t ProductIdOf(EFirmware firmware)
{
    return firmware == EFirmware::Bootloader ? kBootloaderProductId : kDemoProductId;
}

// Faults that can be injected into a board. Every fault but the stuck byte is one-shot: it
// counts the OUT packets the board receives from the moment it is injected (the next packet is
// number 1) and fires on packet number `afterCommands`.
enum class EFaultKind : std::uint8_t {
    DropAnswer = 1,     // the k-th packet gets no answer (the host times out)
    CorruptAnswer = 2,  // byte `param` of the k-th answer is inverted (XOR 0xFF; the last byte
                        // when `param` is past the end)
    StallAnswer = 3,    // the k-th answer becomes readable only `param` ms later (0 = 6000 ms,
                        // longer than any time-out the host uses)
    UnplugAfter = 4,    // the board carries out the k-th packet, then leaves for good before
                        // its answer can be read
    StuckFlashByte = 5, // program memory byte `param` keeps the bits that are 0 in `value`:
                        // erasing leaves it at `value` (persistent until faults are cleared)
};

struct BOARDFAULT {
    EFaultKind kind = EFaultKind::DropAnswer;
    std::uint32_t afterCommands = 1; // k, from 1; not used by StuckFlashByte
    std::uint32_t param = 0;         // byte index, stall in ms, or flash address
    std::uint8_t value = 0;          // StuckFlashByte: the value erasing leaves
};

constexpr std::uint32_t kDefaultStallMs = 6000;
