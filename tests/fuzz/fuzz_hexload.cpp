// Feeds arbitrary text to the loader. An image it accepts must save, load back without a
// complaint and hold the same bytes at the same addresses (the device ID is not saved); the
// listing and the configuration check must cope with whatever was loaded.
#include <cstdlib>
#include <map>
#include <string>

#include "bootload/config_check.h"
#include "bootload/listing.h"
#include "image/hexfile.h"

namespace {

std::map<std::uint32_t, std::uint8_t> ByteMap(const HEXMEMIMAGE& image)
{
    std::map<std::uint32_t, std::uint8_t> bytes;
    for (const HEXMEMREGION& region : image.regions) {
        if (region.code == kRegionDeviceId)
            continue;
        for (const auto& block : region.blocks)
            for (std::int32_t i = 0; i < block->data.GetSize(); ++i) {
                const std::uint32_t address = (region.code << 16) + block->address + static_cast<std::uint32_t>(i);
                if (!bytes.emplace(address, block->data.GetData()[i]).second)
                    std::abort(); // two blocks hold the same address
            }
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    HEXMEMIMAGE image;
    const bool loaded = LoadHexText(image, text);
    if (loaded != image.valid)
        std::abort();

    for (std::uint32_t code : kRegionCodes)
        (void)FormatRegion(code, image);
    (void)ConfigWarnings(image);
    if (!loaded)
        return 0;

    HEXMEMIMAGE again;
    if (!LoadHexText(again, FormatHexImage(image)))
        std::abort();
    if (ByteMap(again) != ByteMap(image))
        std::abort();
    return 0;
}
