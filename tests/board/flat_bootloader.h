// A scripted bootloader for the wire tests: it answers the read and write commands from one flat
// memory, as a real board does, for the tests' own bootloaders to build on.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "fake_library.h"

// The device address in bytes 2-4 of a command.
inline std::uint32_t AddressOf(const Packet& p) { return p[2] | (p[3] << 8) | (p[4] << 16); }

struct CFlatBootloader {
    // Program memory, user ID and configuration at their device addresses, EEPROM from
    // kEepromSpace; 0xFF where nothing was written.
    std::map<std::uint32_t, std::uint8_t> memory;

    static constexpr std::uint32_t kEepromSpace = 0x1000000;

    // The answer to a read (0x01, 0x04, 0x06: the header and the bytes asked for) or a write
    // (0x02, 0x05, 0x07: the command byte); none to any other command.
    std::optional<Packet> ReadOrWrite(const Packet& out)
    {
        // Reads and writes carry a whole header; anything shorter (the reset packet) has no answer.
        if (out.size() < 5)
            return std::nullopt;
        const std::uint8_t command = out[0];
        const std::uint32_t address = AddressOf(out);
        const std::uint32_t space = command == 0x04 || command == 0x05 ? kEepromSpace : 0;
        switch (command) {
        case 0x01:
        case 0x04:
        case 0x06: {
            Packet answer(out.begin(), out.begin() + 5);
            for (std::uint32_t i = 0; i < out[1]; ++i) {
                auto it = memory.find(space + address + i);
                answer.push_back(it == memory.end() ? 0xFF : it->second);
            }
            return answer;
        }
        case 0x02:
        case 0x05:
        case 0x07:
            for (size_t i = 5; i < out.size(); ++i)
                memory[space + address + static_cast<std::uint32_t>(i - 5)] = out[i];
            return Packet{command};
        default:
            return std::nullopt;
        }
    }
};
