/*
 * Computes the byte totals for progress: verify's depends on the image's blocks, while those of
 * read and erase are fixed.
 */
#include "cli/operation_totals.h"

#include <algorithm>

#include "bootload/writers.h"

namespace {

constexpr std::uint64_t kFlashEnd = 0x8000;
constexpr std::uint64_t kAppFlashBytes = kFlashEnd - kBootloaderEnd;

// The bytes of the region's blocks, each cut by the function to the part that is sent.
template <typename Part>
std::uint64_t RegionBytes(const HEXMEMIMAGE& image, std::uint32_t code, Part part)
{
    std::uint64_t bytes = 0;
    if (const HEXMEMREGION* region = image.FindRegion(code))
        for (const auto& block : region->blocks)
            bytes += part(*block);
    return bytes;
}

std::uint64_t Whole(const HEXMEMBLOCK& block) { return static_cast<std::uint64_t>(block.data.GetSize()); }

}  // namespace

std::uint64_t VerifyTotal(const HEXMEMIMAGE& image)
{
    // Cuts a block to the application's range: 0x200 bytes from 0x0700 count as 0x100. A block
    // wholly outside counts 0, as the comparison keeps the unsigned subtraction from wrapping.
    const std::uint64_t flash = RegionBytes(image, 0x00, [](const HEXMEMBLOCK& block) -> std::uint64_t {
        const std::uint64_t first = std::max<std::uint64_t>(block.address, kBootloaderEnd);
        const std::uint64_t end = std::min<std::uint64_t>(block.address + Whole(block), kFlashEnd);
        return end > first ? end - first : 0;
    });
    return flash + RegionBytes(image, 0xF0, Whole) + RegionBytes(image, 0x20, Whole) + RegionBytes(image, 0x30, Whole);
}

std::uint64_t ReadTotal() { return 0x8000 + 0x100 + 8 + 14 + 2; }

// Counted twice, once for erasing and once for reading back.
std::uint64_t EraseTotal() { return 2 * kAppFlashBytes; }
