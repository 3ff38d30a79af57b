#include "image/hexfile.h"

#include <algorithm>

#include "app/format.h"
#include "app/report.h"
#include "bootload/regions.h"
#include "image/file_io.h"

namespace {

constexpr std::uint8_t kTypeData = 0x00;
constexpr std::uint8_t kTypeEndOfFile = 0x01;
constexpr std::uint8_t kTypeExtSegment = 0x02;
constexpr std::uint8_t kTypeStartSegment = 0x03;
constexpr std::uint8_t kTypeExtLinear = 0x04;
constexpr std::uint8_t kTypeStartLinear = 0x05;

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A pair of characters as one byte, high digit first. A character that is no hexadecimal digit
// counts 0 and is noted in badDigit.
std::uint8_t HexPair(std::string_view line, std::size_t at, bool& badDigit)
{
    int high = HexDigit(line[at]);
    int low = HexDigit(line[at + 1]);
    if (high < 0 || low < 0) {
        badDigit = true;
        high = std::max(high, 0);
        low = std::max(low, 0);
    }
    return static_cast<std::uint8_t>(high << 4 | low);
}

// Where data goes within a region, by its offset from the region's base (so program memory
// above 64 KiB has offsets above 0xFFFF). Blocks are compared by their true ends, and data that
// would overlap a block already loaded is refused. During one load only this code changes the
// regions, which lets it remember the largest end of all blocks but the last: records that
// continue the last block, or start a new one above everything, cost no walk over the blocks.
enum class EAppend { Ok, Backwards, NoBlock };

struct CRegionCursor {
    std::int64_t maxEndBeforeLast = -1;
};

std::int64_t BlockStart(const HEXMEMBLOCK& block) { return block.address; }
std::int64_t BlockEnd(const HEXMEMBLOCK& block) { return std::int64_t{block.address} + block.data.GetSize(); }

EAppend AppendAtOffset(HEXMEMREGION& region, CRegionCursor& cursor, std::uint32_t offset, const CByteBuf& bytes)
{
    const std::int64_t at = offset;
    const std::int64_t length = bytes.GetSize();
    auto& blocks = region.blocks;
    const std::int64_t lastEnd = blocks.empty() ? -1 : BlockEnd(*blocks.back());

    if (!blocks.empty() && lastEnd == at && cursor.maxEndBeforeLast < at) {
        blocks.back()->data.Append(bytes.GetData(), bytes.GetSize());
        return EAppend::Ok;
    }
    if (std::max(cursor.maxEndBeforeLast, lastEnd) < at) {
        // A block address has 16 bits: only the first page can start a block.
        if (offset > 0xFFFF)
            return EAppend::NoBlock;
        cursor.maxEndBeforeLast = std::max(cursor.maxEndBeforeLast, lastEnd);
        region.AddBlock(static_cast<std::uint16_t>(offset), bytes);
        return EAppend::Ok;
    }

    // The first block, in array order, whose end is not below the data decides.
    std::size_t target = blocks.size();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::int64_t end = BlockEnd(*blocks[i]);
        if (end == at) {
            target = i;
            break;
        }
        if (end > at)
            return EAppend::Backwards;
    }
    if (target == blocks.size())
        return EAppend::Backwards; // cannot happen: some block ends at or above the data
    if (length > 0) {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (i == target || blocks[i]->data.GetSize() == 0)
                continue;
            if (BlockStart(*blocks[i]) < at + length && at < BlockEnd(*blocks[i]))
                return EAppend::Backwards;
        }
    }
    blocks[target]->data.Append(bytes.GetData(), bytes.GetSize());
    if (target + 1 != blocks.size())
        cursor.maxEndBeforeLast = std::max(cursor.maxEndBeforeLast, BlockEnd(*blocks[target]));
    return EAppend::Ok;
}

int RegionIndex(std::uint32_t code)
{
    for (int i = 0; i < kRegionCount; ++i)
        if (kRegionCodes[i] == code)
            return i;
    return -1;
}

const char kHexUpper[] = "0123456789ABCDEF";

void AppendHexByte(std::string& out, std::uint8_t value)
{
    out.push_back(kHexUpper[value >> 4]);
    out.push_back(kHexUpper[value & 0x0F]);
}

void AppendHexRecord(std::string& out, std::int32_t maxCount, std::uint16_t address, std::uint8_t type,
                     const CByteBuf& bytes, std::int32_t start)
{
    const std::int32_t size = bytes.GetSize();
    start = std::clamp(start, 0, size);
    std::int32_t count = std::min(size - start, 255);
    if (maxCount >= 0)
        count = std::min(count, maxCount);
    const std::uint8_t* data = bytes.GetData();

    out.push_back(':');
    AppendHexByte(out, static_cast<std::uint8_t>(count));
    AppendHexByte(out, static_cast<std::uint8_t>(address >> 8));
    AppendHexByte(out, static_cast<std::uint8_t>(address & 0xFF));
    AppendHexByte(out, type);
    unsigned sum = static_cast<unsigned>(count) + (address >> 8) + (address & 0xFF) + type;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint8_t value = data[start + i];
        AppendHexByte(out, value);
        sum += value;
    }
    AppendHexByte(out, static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    out += "\r\n";
}

}  // namespace

HEXRECORD ParseHexLine(std::string_view line)
{
    HEXRECORD record;
    const std::size_t length = line.size();
    if (length < 11 || length % 2 == 0) {
        record.error = "Invalid line length";
        return record;
    }
    if (line[0] != ':') {
        record.error = "Invalid line format";
        return record;
    }
    bool badDigit = false;
    const std::uint8_t count = HexPair(line, 1, badDigit);
    const std::uint8_t addressHigh = HexPair(line, 3, badDigit);
    const std::uint8_t addressLow = HexPair(line, 5, badDigit);
    const std::uint8_t type = HexPair(line, 7, badDigit);
    std::uint32_t sum = std::uint32_t{count} + addressHigh + addressLow + type;
    record.address = static_cast<std::uint16_t>(addressHigh << 8 | addressLow);
    record.type = type;
    if (type > kTypeStartLinear) {
        record.error = "Invalid record type";
        return record;
    }
    if (length - 9 != 2u * count + 2u) {
        record.error = "Invalid data length";
        return record;
    }
    std::uint8_t data[255];
    for (unsigned i = 0; i < count; ++i) {
        data[i] = HexPair(line, 9 + 2 * i, badDigit);
        sum += data[i];
    }
    record.data.SetData(data, count);
    sum += HexPair(line, 9 + 2u * count, badDigit);
    if ((sum & 0xFF) != 0) {
        record.error = "Invalid checksum";
        return record;
    }
    if (badDigit) {
        // A stray character must not pass for a zero digit just because the sum happens to fit.
        record.error = "Invalid line format";
        return record;
    }
    record.valid = true;
    return record;
}

EHexFileRead ReadHexFileBytes(const std::string& path, std::string& text)
{
    switch (ReadWholeFile(path, kMaxHexFileSize, text)) {
    case EReadFile::Ok:
        return EHexFileRead::Ok;
    case EReadFile::CannotOpen:
        return EHexFileRead::CannotOpen;
    case EReadFile::TooLarge:
        return EHexFileRead::TooLarge;
    case EReadFile::ReadError:
        break;
    }
    return EHexFileRead::ReadError;
}

bool LoadHexText(HEXMEMIMAGE& image, std::string_view text, const std::atomic<bool>* abortFlag)
{
    image.Clear();

    HEXMEMREGION* region = nullptr;
    std::uint16_t upperWord = 0;
    CRegionCursor cursors[kRegionCount];
    bool failed = false;
    bool endOfFile = false;
    std::size_t pos = 0;
    const std::size_t size = text.size();

    for (int index = 0;; ++index) {
        if (abortFlag && abortFlag->load()) {
            image.Clear();
            failed = true;
            break;
        }
        if (endOfFile || pos >= size)
            break;
        if (index % 256 == 0)
            PumpMessages();

        // A line ends at LF, at CR LF or at a lone CR.
        std::size_t end = pos;
        while (end < size && text[end] != '\n' && text[end] != '\r')
            ++end;
        const std::string_view line = text.substr(pos, end - pos);
        pos = end;
        if (pos < size && text[pos] == '\r')
            ++pos;
        if (pos < size && text[pos] == '\n' && (pos == end || text[pos - 1] == '\r'))
            ++pos;

        if (line.empty())
            continue;
        if (line.find('\0') != std::string_view::npos) {
            LogWarning(FormatString("Invalid NUL character, line %d", index));
            failed = true;
            break;
        }

        const HEXRECORD record = ParseHexLine(line);
        if (!record.valid) {
            LogWarning(record.error);
            failed = true;
        } else {
            switch (record.type) {
            case kTypeData: {
                if (!region) {
                    LogWarning(FormatString("Data w/o EXTLINADDR, line %d", index));
                    failed = true;
                    break;
                }
                // Offset of the record within its region: program memory spans the pages 0x00
                // to 0x1F, every other region one page.
                const std::uint32_t page = region->code == kRegionProgram ? upperWord : 0;
                const std::uint32_t offset = page << 16 | record.address;
                const std::uint32_t span = region->code == kRegionProgram ? 0x200000 : 0x10000;
                const std::uint32_t full = (std::uint32_t{upperWord} << 16) | record.address;
                if (offset + static_cast<std::uint32_t>(record.data.GetSize()) > span) {
                    LogWarning(FormatString("Data at 0x%06X runs past the end of its memory, line %d", full, index));
                    failed = true;
                    break;
                }
                switch (AppendAtOffset(*region, cursors[RegionIndex(region->code)], offset, record.data)) {
                case EAppend::Ok:
                    break;
                case EAppend::Backwards:
                    LogWarning("Invalid address sequence");
                    failed = true;
                    break;
                case EAppend::NoBlock:
                    LogWarning(FormatString("Data at 0x%06X does not continue a block, line %d", full, index));
                    failed = true;
                    break;
                }
                break;
            }
            case kTypeEndOfFile:
                endOfFile = true;
                break;
            case kTypeExtSegment:
                LogWarning(FormatString("Unhandled EXTSEG, line %d", index));
                failed = true;
                break;
            case kTypeStartSegment:
                LogWarning(FormatString("Unhandled STARTSEG, line %d", index));
                failed = true;
                break;
            case kTypeExtLinear: {
                if (record.data.GetSize() != 2)
                    break; // not an address record this reader knows; the region stays
                const std::uint8_t* word = record.data.GetData();
                const auto upper = static_cast<std::uint16_t>(word[0] << 8 | word[1]);
                const std::uint16_t code = RegionFromUpperWord(upper);
                region = code > 0xF0 ? nullptr : image.FindRegion(code);
                if (!region) {
                    LogWarning(FormatString("Invalid EXTLINADDR ID, line %d", index));
                    failed = true;
                    break;
                }
                upperWord = upper;
                break;
            }
            default: // start linear address: nothing to keep
                break;
            }
        }
        if (failed) {
            if (abortFlag && abortFlag->load())
                image.Clear();
            break;
        }
    }

    image.valid = !failed;
    return image.valid;
}

bool LoadHexFile(HEXMEMIMAGE& image, const std::string& path, const std::atomic<bool>* abortFlag,
                 EHexFileRead* readResult)
{
    std::string text;
    const EHexFileRead read = ReadHexFileBytes(path, text);
    if (readResult)
        *readResult = read;
    return LoadHexText(image, text, abortFlag);
}

std::string FormatHexRecord(std::int32_t maxCount, std::uint16_t address, std::uint8_t type, const CByteBuf& bytes,
                            std::int32_t start)
{
    std::string line;
    AppendHexRecord(line, maxCount, address, type, bytes, start);
    return line;
}

std::string FormatHexImage(const HEXMEMIMAGE& image)
{
    std::size_t bytes = 0;
    for (const HEXMEMREGION& region : image.regions)
        for (const auto& block : region.blocks)
            bytes += static_cast<std::size_t>(block->data.GetSize());
    std::string text;
    text.reserve(bytes / 16 * 45 + 64);

    static constexpr std::uint32_t kSaveOrder[] = {kRegionProgram, kRegionEeprom, kRegionConfig, kRegionUserId};
    for (std::uint32_t code : kSaveOrder) {
        const HEXMEMREGION* region = image.FindRegion(code);
        if (!region)
            continue;
        const std::uint16_t upperWord = RegionUpperWord(code);
        const std::uint16_t lowWord = RegionLowWord(code);
        for (const auto& block : region->blocks) {
            const std::int32_t size = block->data.GetSize();
            std::uint32_t page = 0;
            for (std::int32_t c = 0; c < size;) {
                // Each block opens with its page's address record, and so does every page it
                // reaches into; a record never spans two pages.
                const std::uint32_t address = block->address + static_cast<std::uint32_t>(c);
                if (c == 0 || address >> 16 != page) {
                    page = address >> 16;
                    const auto upper = static_cast<std::uint16_t>(upperWord + page);
                    const std::uint8_t word[2] = {static_cast<std::uint8_t>(upper >> 8),
                                                  static_cast<std::uint8_t>(upper & 0xFF)};
                    AppendHexRecord(text, -1, lowWord, kTypeExtLinear, CByteBuf(word, 2), 0);
                }
                const std::int32_t toPageEnd = static_cast<std::int32_t>(0x10000 - (address & 0xFFFF));
                const std::int32_t count = std::min({16, size - c, toPageEnd});
                AppendHexRecord(text, count, static_cast<std::uint16_t>(address & 0xFFFF), kTypeData, block->data, c);
                c += count;
            }
        }
    }
    AppendHexRecord(text, -1, 0, kTypeEndOfFile, CByteBuf(), 0);
    return text;
}

bool SaveHexFile(const HEXMEMIMAGE& image, const std::string& path, std::string* error)
{
    return WriteFileReplacing(path, FormatHexImage(image), error);
}
