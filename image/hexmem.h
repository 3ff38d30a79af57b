// The memory image of a device: five regions (program memory, data EEPROM, user ID, configuration,
// device ID), each a list of contiguous blocks addressed the way an Intel HEX file addresses them.
// The full 32-bit address of byte i of a block is (region code << 16) + block address + i.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/bytebuf.h"

// Region codes: the upper 16 bits of the 32-bit HEX address at which each memory lies.
constexpr std::uint32_t kRegionProgram = 0x00;
constexpr std::uint32_t kRegionEeprom = 0xF0;
constexpr std::uint32_t kRegionUserId = 0x20;
constexpr std::uint32_t kRegionConfig = 0x30;
constexpr std::uint32_t kRegionDeviceId = 0x3F;
constexpr int kRegionCount = 5;
// The codes in the order of HEXMEMIMAGE::regions.
constexpr std::uint32_t kRegionCodes[kRegionCount] = {kRegionProgram, kRegionEeprom, kRegionUserId,
                                                      kRegionConfig, kRegionDeviceId};

struct HEXMEMBLOCK {
    // Low 16 bits of the address of the first byte; the region supplies the upper bits. A block
    // may hold more than 0x10000 bytes (program memory above 64 KiB); its bytes then continue
    // past the end of the page it starts in.
    std::uint16_t address = 0xFFFF;
    CByteBuf data;
};

struct HEXMEMREGION {
    std::uint32_t code = 0;
    // The blocks in the order in which they were started; the region owns them.
    std::vector<std::unique_ptr<HEXMEMBLOCK>> blocks;

    HEXMEMREGION() = default;
    explicit HEXMEMREGION(std::uint32_t regionCode) : code(regionCode) {}
    // Copies are deep.
    HEXMEMREGION(const HEXMEMREGION& other);
    HEXMEMREGION& operator=(const HEXMEMREGION& other);
    HEXMEMREGION(HEXMEMREGION&&) noexcept = default;
    HEXMEMREGION& operator=(HEXMEMREGION&&) noexcept = default;

    // Adds bytes at a 16-bit address of this region: extends the first block (in array order)
    // whose end, taken modulo 0x10000, equals the address, or starts a new block at the end of
    // the array when the address lies above every block's end. When the address lies below the
    // end of the first block that decides, logs "Invalid address sequence" and returns false,
    // leaving the region unchanged. A block ending at 0x10000 therefore continues at 0x0000.
    bool AppendAt(std::uint16_t address, const CByteBuf& bytes);
    // Starts a new block at the end of the array and returns it.
    HEXMEMBLOCK& AddBlock(std::uint16_t address, CByteBuf bytes = CByteBuf());
    // Deletes all blocks; the code stays.
    void Clear() { blocks.clear(); }
    // True when some block holds at least one byte.
    bool HasBytes() const;
};

struct HEXMEMIMAGE {
    // True when the image was filled completely (a file loaded without error, or every region
    // read from the board).
    bool valid = false;
    // In the order of kRegionCodes: 0x00, 0xF0, 0x20, 0x30, 0x3F.
    HEXMEMREGION regions[kRegionCount];

    HEXMEMIMAGE();

    // Empties all five regions (they keep their codes) and clears valid.
    void Clear();
    // The region with this code, or null for any other code.
    HEXMEMREGION* FindRegion(std::uint32_t code);
    const HEXMEMREGION* FindRegion(std::uint32_t code) const;
    // True when any region holds at least one block.
    bool HasData() const;
};

// The region code that an extended linear address record with this upper word selects:
// 0x0000, 0x0020, 0x0030, 0x003F and 0x00F0 select themselves, 0x0001 to 0x001F fold into
// program memory (0x0000), anything else gives 0xFFFF (no region).
std::uint16_t RegionFromUpperWord(std::uint16_t upperWord);
