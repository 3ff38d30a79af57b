#include "image/hexfile.h"

#include <algorithm>
#include <cstring>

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

// The value of each character as a hexadecimal digit, or -1.
struct CHexDigits {
    std::int8_t value[256];
    constexpr CHexDigits() : value()
    {
        for (int c = 0; c < 256; ++c)
            value[c] = -1;
        for (int c = '0'; c <= '9'; ++c)
            value[c] = static_cast<std::int8_t>(c - '0');
        for (int c = 'A'; c <= 'F'; ++c)
            value[c] = static_cast<std::int8_t>(c - 'A' + 10);
        for (int c = 'a'; c <= 'f'; ++c)
            value[c] = static_cast<std::int8_t>(c - 'a' + 10);
    }
};
constexpr CHexDigits kHexDigits;

// A pair of characters as one byte, high digit first. A character that is no hexadecimal digit
// counts 0 and is noted in badDigit.
inline std::uint8_t HexPair(const char* pair, bool& badDigit)
{
    int high = kHexDigits.value[static_cast<unsigned char>(pair[0])];
    int low = kHexDigits.value[static_cast<unsigned char>(pair[1])];
    if ((high | low) < 0) {
        badDigit = true;
        high = std::max(high, 0);
        low = std::max(low, 0);
    }
    return static_cast<std::uint8_t>(high << 4 | low);
}

// One parsed line without allocations: the loader's hot path.
struct RAWRECORD {
    std::uint16_t address = 0xFFFF;
    std::uint8_t type = 0xFF;
    std::uint8_t count = 0;
    std::uint8_t data[255];
};

// Returns null when the line is a valid record, otherwise the reason.
const char* ParseRecord(std::string_view line, RAWRECORD& record)
{
    const std::size_t length = line.size();
    if (length < 11 || length % 2 == 0)
        return "Invalid line length";
    if (line[0] != ':')
        return "Invalid line format";
    const char* text = line.data();
    bool badDigit = false;
    const std::uint8_t count = HexPair(text + 1, badDigit);
    const std::uint8_t addressHigh = HexPair(text + 3, badDigit);
    const std::uint8_t addressLow = HexPair(text + 5, badDigit);
    const std::uint8_t type = HexPair(text + 7, badDigit);
    unsigned sum = unsigned{count} + addressHigh + addressLow + type;
    record.address = static_cast<std::uint16_t>(addressHigh << 8 | addressLow);
    record.type = type;
    if (type > kTypeStartLinear)
        return "Invalid record type";
    if (length - 9 != 2u * count + 2u)
        return "Invalid data length";
    record.count = count;
    for (unsigned i = 0; i < count; ++i) {
        record.data[i] = HexPair(text + 9 + 2 * i, badDigit);
        sum += record.data[i];
    }
    sum += HexPair(text + 9 + 2u * count, badDigit);
    if ((sum & 0xFF) != 0)
        return "Invalid checksum";
    // A stray character must not pass for a zero digit just because the sum happens to fit.
    if (badDigit)
        return "Invalid line format";
    return nullptr;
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

EAppend AppendAtOffset(HEXMEMREGION& region, CRegionCursor& cursor, std::uint32_t offset, const std::uint8_t* bytes,
                       std::int32_t length)
{
    const std::int64_t at = offset;
    auto& blocks = region.blocks;
    const std::int64_t lastEnd = blocks.empty() ? -1 : BlockEnd(*blocks.back());

    if (!blocks.empty() && lastEnd == at && cursor.maxEndBeforeLast < at) {
        blocks.back()->data.Append(bytes, length);
        return EAppend::Ok;
    }
    if (std::max(cursor.maxEndBeforeLast, lastEnd) < at) {
        // A block address has 16 bits: only the first page can start a block.
        if (offset > 0xFFFF)
            return EAppend::NoBlock;
        cursor.maxEndBeforeLast = std::max(cursor.maxEndBeforeLast, lastEnd);
        region.AddBlock(static_cast<std::uint16_t>(offset), CByteBuf(bytes, length));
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
    blocks[target]->data.Append(bytes, length);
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

char* PutHexByte(char* out, std::uint8_t value)
{
    out[0] = kHexUpper[value >> 4];
    out[1] = kHexUpper[value & 0x0F];
    return out + 2;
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

    // Written in place: ':' + 4 header bytes + count bytes + checksum, as digits, then CR LF.
    const std::size_t at = out.size();
    out.resize(at + 13 + 2 * static_cast<std::size_t>(count));
    char* put = out.data() + at;
    *put++ = ':';
    put = PutHexByte(put, static_cast<std::uint8_t>(count));
    put = PutHexByte(put, static_cast<std::uint8_t>(address >> 8));
    put = PutHexByte(put, static_cast<std::uint8_t>(address & 0xFF));
    put = PutHexByte(put, type);
    unsigned sum = static_cast<unsigned>(count) + (address >> 8) + (address & 0xFF) + type;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint8_t value = data[start + i];
        put = PutHexByte(put, value);
        sum += value;
    }
    put = PutHexByte(put, static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    put[0] = '\r';
    put[1] = '\n';
}

}  // namespace

HEXRECORD ParseHexLine(std::string_view line)
{
    HEXRECORD record;
    RAWRECORD raw;
    const char* error = ParseRecord(line, raw);
    record.address = raw.address;
    record.type = raw.type;
    if (error) {
        record.error = error;
        return record;
    }
    record.data.SetData(raw.data, raw.count);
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
        const char* begin = text.data() + pos;
        const void* lf = std::memchr(begin, '\n', size - pos);
        std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) : size;
        if (const void* cr = std::memchr(begin, '\r', end - pos))
            end = static_cast<std::size_t>(static_cast<const char*>(cr) - text.data());
        const std::string_view line = text.substr(pos, end - pos);
        pos = end;
        if (pos < size && text[pos] == '\r')
            ++pos;
        if (pos < size && text[pos] == '\n' && (pos == end || text[pos - 1] == '\r'))
            ++pos;

        if (line.empty())
            continue;
        if (std::memchr(line.data(), '\0', line.size())) {
            LogWarning(FormatString("Invalid NUL character, line %d", index));
            failed = true;
            break;
        }

        RAWRECORD record;
        if (const char* error = ParseRecord(line, record)) {
            LogWarning(error);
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
                if (offset + record.count > span) {
                    LogWarning(FormatString("Data at 0x%06X runs past the end of its memory, line %d", full, index));
                    failed = true;
                    break;
                }
                switch (AppendAtOffset(*region, cursors[RegionIndex(region->code)], offset, record.data, record.count)) {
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
                if (record.count != 2)
                    break; // not an address record this reader knows; the region stays
                const std::uint8_t* word = record.data;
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
