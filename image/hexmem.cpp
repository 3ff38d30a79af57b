/*
 * Holds a device image as regions that own lists of blocks. Incoming bytes either lengthen a block
 * that ends exactly where they begin or open a new one, so the order of arrival shapes the list.
 * The constructor gives the regions their codes, Clear drops only the blocks, and FindRegion
 * searches by those codes.
 */
#include "image/hexmem.h"

#include "app/report.h"

HEXMEMREGION::HEXMEMREGION(const HEXMEMREGION& other) : code(other.code)
{
    blocks.reserve(other.blocks.size());
    for (const auto& block : other.blocks)
        blocks.push_back(std::make_unique<HEXMEMBLOCK>(*block));
}

HEXMEMREGION& HEXMEMREGION::operator=(const HEXMEMREGION& other)
{
    if (this != &other) {
        // The copy is complete before anything is moved in, so an allocation that throws leaves
        // this region as it was.
        HEXMEMREGION copy(other);
        *this = std::move(copy);
    }
    return *this;
}

bool HEXMEMREGION::AppendAt(std::uint16_t address, const CByteBuf& bytes)
{
    HEXMEMBLOCK* target = nullptr;
    for (const auto& block : blocks) {
        // The cast wraps the end: a block at 0x0000 holding 0x10010 bytes ends at 0x0010.
        const auto end = static_cast<std::uint16_t>(block->address + static_cast<std::uint32_t>(block->data.GetSize()));
        if (address == end) {
            target = block.get();
            break;
        }
        if (address < end) {
            LogWarning("Invalid address sequence");
            return false;
        }
    }
    if (!target)
        target = &AddBlock(address);
    target->data.Append(bytes.GetData(), bytes.GetSize());
    return true;
}

HEXMEMBLOCK& HEXMEMREGION::AddBlock(std::uint16_t address, CByteBuf bytes)
{
    auto block = std::make_unique<HEXMEMBLOCK>();
    block->address = address;
    block->data = std::move(bytes);
    blocks.push_back(std::move(block));
    // The reference outlives later growth of the vector, because each block has its own heap
    // allocation.
    return *blocks.back();
}

bool HEXMEMREGION::HasBytes() const
{
    for (const auto& block : blocks)
        if (block->data.GetSize() > 0)
            return true;
    return false;
}

HEXMEMIMAGE::HEXMEMIMAGE()
{
    for (int i = 0; i < kRegionCount; ++i)
        regions[i].code = kRegionCodes[i];
}

void HEXMEMIMAGE::Clear()
{
    for (HEXMEMREGION& region : regions)
        region.Clear();
    valid = false;
}

HEXMEMREGION* HEXMEMIMAGE::FindRegion(std::uint32_t code)
{
    for (HEXMEMREGION& region : regions)
        if (region.code == code)
            return &region;
    return nullptr;
}

const HEXMEMREGION* HEXMEMIMAGE::FindRegion(std::uint32_t code) const
{
    // The cast is sound because the other overload changes nothing.
    return const_cast<HEXMEMIMAGE*>(this)->FindRegion(code);
}

bool HEXMEMIMAGE::HasData() const
{
    // An empty block counts here, unlike in HasBytes.
    for (const HEXMEMREGION& region : regions)
        if (!region.blocks.empty())
            return true;
    return false;
}

std::uint16_t RegionFromUpperWord(std::uint16_t upperWord)
{
    switch (upperWord) {
    case 0x0000:
    case 0x0020:
    case 0x0030:
    case 0x003F:
    case 0x00F0:
        return upperWord;
    default:
        return upperWord <= 0x001F ? 0x0000 : 0xFFFF;
    }
}
