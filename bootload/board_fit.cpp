#include "bootload/board_fit.h"

#include <algorithm>
#include <optional>

#include "app/format.h"
#include "app/report.h"
#include "bootload/writers.h"

namespace {

constexpr std::uint32_t kFlashEnd = 0x008000;

// How much of each written region the board holds, counted from the region's base.
struct REGIONSIZE {
    std::uint32_t code;
    std::uint32_t size;
};
constexpr REGIONSIZE kRegionSizes[] = {
    {kRegionProgram, kFlashEnd},  // program memory 0x000000..0x007FFF
    {kRegionEeprom, 0x100},       // data EEPROM offsets 0x00..0xFF
    {kRegionUserId, 8},           // user ID 0x200000..0x200007
    {kRegionConfig, 14},          // configuration 0x300000..0x30000D
};

std::uint32_t BlockEnd(const HEXMEMBLOCK& block)
{
    return block.address + static_cast<std::uint32_t>(std::max(block.data.GetSize(), 0));
}

// The image address of the first byte that the board cannot hold, in region order; none when
// everything fits.
std::optional<std::uint32_t> FirstAddressOutside(const HEXMEMIMAGE& image)
{
    for (const REGIONSIZE& limit : kRegionSizes) {
        const HEXMEMREGION* region = image.FindRegion(limit.code);
        if (!region)
            continue;
        std::optional<std::uint32_t> first;
        for (const auto& block : region->blocks) {
            if (BlockEnd(*block) > limit.size && block->data.GetSize() > 0) {
                const std::uint32_t outside = std::max<std::uint32_t>(block->address, limit.size);
                first = first ? std::min(*first, outside) : outside;
            }
        }
        if (first)
            return (limit.code << 16) + *first;
    }
    return std::nullopt;
}

// True when the board would take some byte of the image: program memory from 0x000800, or any
// EEPROM, user ID or configuration byte. The device ID is never written.
bool HasWhatTheBoardTakes(const HEXMEMIMAGE& image)
{
    for (const auto& block : image.FindRegion(kRegionProgram)->blocks)
        if (block->data.GetSize() > 0 && BlockEnd(*block) > kBootloaderEnd)
            return true;
    for (const std::uint32_t code : {kRegionEeprom, kRegionUserId, kRegionConfig})
        if (image.FindRegion(code)->HasBytes())
            return true;
    return false;
}

}  // namespace

std::uint32_t BootBlockBytes(const HEXMEMIMAGE& image)
{
    std::uint32_t bytes = 0;
    for (const auto& block : image.FindRegion(kRegionProgram)->blocks)
        if (block->address < kBootloaderEnd)
            bytes += std::min(BlockEnd(*block), kBootloaderEnd) - block->address;
    return bytes;
}

bool RefuseUnfit(const HEXMEMIMAGE& image, EFitUse use)
{
    const bool program = use == EFitUse::Program;
    const std::uint32_t bootBlock = BootBlockBytes(image);
    if (bootBlock > 0)
        LogMessage(FormatString("0x0000 to 0x07FF (the bootloader) is not written: %u bytes of the file", bootBlock));
    if (const std::optional<std::uint32_t> outside = FirstAddressOutside(image)) {
        LogWarning(FormatString("Data at 0x%06X lies outside the board's memory; %s.", *outside,
                                program ? "nothing was programmed" : "the board cannot match the file"));
        return true;
    }
    // A file assembled from 0x0000 instead of 0x0800 would otherwise erase the application,
    // write nothing and call that a success.
    if (bootBlock > 0 && !HasWhatTheBoardTakes(image)) {
        LogWarning(FormatString("The file's program memory lies only in 0x0000 to 0x07FF (the bootloader), which is "
                                "never written; the application starts at 0x0800. %s",
                                program ? "Nothing was programmed." : "Nothing was compared."));
        return true;
    }
    return false;
}
