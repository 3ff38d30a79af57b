#include "bootload/listing.h"

#include "app/format.h"
#include "app/report.h"
#include "bootload/regions.h"

std::string FormatRegion(std::uint32_t code, const HEXMEMIMAGE& image)
{
    std::string text;
    const HEXMEMREGION* region = code > 0xF0 ? nullptr : image.FindRegion(code);
    if (!region)
        return text;
    const std::uint32_t base = std::uint32_t{RegionUpperWord(code)} << 16;
    static const char kHex[] = "0123456789ABCDEF";
    for (const auto& block : region->blocks) {
        const std::uint8_t* bytes = block->data.GetData();
        const std::int32_t size = block->data.GetSize();
        text.reserve(text.size() + static_cast<std::size_t>(size) / 16 * 57 + 57);
        for (std::int32_t i = 0; i < size; ++i) {
            if (i % 16 == 0) {
                if (!text.empty())
                    text += "\r\n";
                // The full address; a block of program memory that runs past 64 KiB keeps
                // six digits.
                text += FormatString("%06X ", base + block->address + static_cast<std::uint32_t>(i));
            }
            text += ' ';
            text += kHex[bytes[i] >> 4];
            text += kHex[bytes[i] & 0x0F];
        }
    }
    return text;
}

void ListImage(const HEXMEMIMAGE& image)
{
    static constexpr struct {
        std::uint32_t code;
        const char* heading;
    } kSections[] = {
        {kRegionProgram, "PROGRAM MEMORY:"},
        {kRegionEeprom, "EEPROM MEMORY:"},
        {kRegionUserId, "USER ID MEMORY:"},
        {kRegionConfig, "CONFIGURATION MEMORY:"},
        {kRegionDeviceId, "DEVICE ID MEMORY:"},
    };
    AppendLog("Addr:  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
    AppendLog("");
    for (const auto& section : kSections) {
        const std::string text = FormatRegion(section.code, image);
        AppendLog(section.heading);
        AppendLog(text);
        if (!text.empty())
            AppendLog("");
    }
}
