/*
 * Turns a memory image into lines of hex text. One function walks a region's blocks and passes
 * each finished line to a callback; the full listing puts headings around those lines, and the
 * string and log forms join them. Nothing is kept between calls.
 */
#include "bootload/listing.h"

#include <algorithm>

#include "app/report.h"
#include "bootload/regions.h"

void ForEachRegionLine(std::uint32_t code, const HEXMEMIMAGE& image, const std::function<void(const std::string&)>& line)
{
    // Codes above 0xF0 are settled here without a lookup in the image.
    const HEXMEMREGION* region = code > 0xF0 ? nullptr : image.FindRegion(code);
    if (!region)
        return;
    const std::uint32_t base = std::uint32_t{RegionUpperWord(code)} << 16;
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    // Room for a six-digit line; a longer address just makes the string grow.
    text.reserve(6 + 1 + 16 * 3);
    for (const auto& block : region->blocks) {
        const std::uint8_t* bytes = block->data.GetData();
        const std::int32_t size = block->data.GetSize();
        for (std::int32_t start = 0; start < size; start += 16) {
            // The full address in at least six digits; a block of program memory that runs past
            // 64 KiB keeps counting.
            const std::uint32_t address = base + block->address + static_cast<std::uint32_t>(start);
            // 0x01000000 shifted right by 24 leaves 1, so it gets a seventh digit. The bound of 8
            // is tested first because shifting a 32-bit value by 32 is undefined.
            int digits = 6;
            while (digits < 8 && (address >> (4 * digits)) != 0)
                ++digits;
            text.clear();
            for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
                text += kHex[(address >> shift) & 0x0F];
            text += ' ';
            // The last line of a block may be short: 20 bytes give one line of 16 and one of 4.
            const std::int32_t end = std::min(size, start + 16);
            for (std::int32_t i = start; i < end; ++i) {
                text += ' ';
                text += kHex[bytes[i] >> 4];
                text += kHex[bytes[i] & 0x0F];
            }
            line(text);
        }
    }
}

void ForEachListingLine(const HEXMEMIMAGE& image, const ListingLineFn& line)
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
    const std::string empty;
    line("Addr:  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F", false);
    line(empty, false);
    for (const auto& section : kSections) {
        line(section.heading, false);
        ForEachRegionLine(section.code, image, [&](const std::string& data) { line(data, true); });
        line(empty, false);
    }
}

std::string FormatRegion(std::uint32_t code, const HEXMEMIMAGE& image)
{
    std::string text;
    ForEachRegionLine(code, image, [&](const std::string& line) {
        // A data line is never empty, so empty text means the first line.
        if (!text.empty())
            text += "\r\n";
        text += line;
    });
    return text;
}

void ListImage(const HEXMEMIMAGE& image)
{
    // A region's data lines go to the log as one entry, which is followed by the region's empty
    // line; a region without data lines has only that empty line.
    std::string region;
    ForEachListingLine(image, [&](const std::string& line, bool dataLine) {
        if (dataLine) {
            if (!region.empty())
                region += "\r\n";
            region += line;
            return;
        }
        // The first line that is not data flushes the gathered region. This relies on the listing
        // ending every region with an empty line; data lines at the very end would never be
        // logged.
        if (!region.empty()) {
            AppendLog(region);
            region.clear();
        }
        AppendLog(line);
    });
}
