// Small helpers for the image tests: build images from a compact description and compare them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "image/hexmem.h"

// The block starts at code * 0x10000 + address: code 0x20 with address 0x0010 means 0x200010.
struct BlockDef {
    std::uint32_t code;
    std::uint16_t address;
    std::vector<std::uint8_t> bytes;
};

inline CByteBuf Bytes(const std::vector<std::uint8_t>& bytes)
{
    return CByteBuf(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

inline std::vector<std::uint8_t> ToVector(const CByteBuf& buf)
{
    // An empty buffer returns a null data pointer, so no range is formed from it.
    return buf.GetSize() ? std::vector<std::uint8_t>(buf.GetData(), buf.GetData() + buf.GetSize())
                         : std::vector<std::uint8_t>();
}

// Every code in defs has to be one of the image's region codes, because FindRegion returns null
// for others and its result is used directly.
inline HEXMEMIMAGE MakeImage(const std::vector<BlockDef>& defs)
{
    HEXMEMIMAGE image;
    for (const BlockDef& def : defs)
        image.FindRegion(def.code)->AddBlock(def.address, Bytes(def.bytes));
    image.valid = true;
    return image;
}

// The blocks of an image as (code, address, bytes), in region and array order.
inline std::vector<BlockDef> Blocks(const HEXMEMIMAGE& image, bool skipEmpty = false)
{
    std::vector<BlockDef> blocks;
    for (const HEXMEMREGION& region : image.regions)
        for (const auto& block : region.blocks)
            if (!skipEmpty || block->data.GetSize() > 0)
                blocks.push_back({region.code, block->address, ToVector(block->data)});
    return blocks;
}

// Lets EXPECT_EQ compare whole vectors of blocks, bytes included.
inline bool operator==(const BlockDef& a, const BlockDef& b)
{
    return a.code == b.code && a.address == b.address && a.bytes == b.bytes;
}

// Every byte of the image by its full 32-bit address.
inline std::map<std::uint32_t, std::uint8_t> ByteMap(const HEXMEMIMAGE& image, bool withDeviceId = true)
{
    // Addresses are summed in 32 bits, so a program block at 0xFFF8 carries its ninth byte to
    // 0x10000 instead of wrapping to 0. Where blocks overlap, the later one in array order sets
    // the byte.
    std::map<std::uint32_t, std::uint8_t> bytes;
    for (const HEXMEMREGION& region : image.regions) {
        if (!withDeviceId && region.code == kRegionDeviceId)
            continue;
        for (const auto& block : region.blocks)
            for (std::int32_t i = 0; i < block->data.GetSize(); ++i)
                bytes[(region.code << 16) + block->address + static_cast<std::uint32_t>(i)] = block->data.GetData()[i];
    }
    return bytes;
}

inline std::string Lines(std::initializer_list<const char*> lines, const char* end = "\n")
{
    std::string text;
    for (const char* line : lines)
        text += std::string(line) + end;
    return text;
}

#include <ostream>
// googletest prints blocks with this when a comparison fails; it gives the byte count rather than
// the content. std::dec sets the stream back after the hex code and address.
inline std::ostream& operator<<(std::ostream& os, const BlockDef& b)
{
    os << "{code " << std::hex << b.code << " at " << b.address << ", " << std::dec << b.bytes.size() << " bytes}";
    return os;
}
