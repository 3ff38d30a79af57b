#include "image/hexfile.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Every pair of characters as one byte, high digit first, indexed by the first character plus
// 256 times the second. A character that is no hexadecimal digit counts 0 and adds kBadDigit.
constexpr std::uint16_t kBadDigit = 0x100;
struct CHexPairValues {
    std::uint16_t value[256 * 256];
    constexpr CHexPairValues() : value()
    {
        for (int second = 0; second < 256; ++second)
            for (int first = 0; first < 256; ++first) {
                const int high = kHexDigits.value[first];
                const int low = kHexDigits.value[second];
                const int bad = (high | low) < 0 ? kBadDigit : 0;
                value[first | second << 8] = static_cast<std::uint16_t>(bad | std::max(high, 0) << 4 | std::max(low, 0));
            }
    }
};
constexpr CHexPairValues kHexPairValues;

// A pair of characters as one byte; kBadDigit is added to bad when either is no hexadecimal digit.
inline std::uint8_t HexPair(const char* pair, unsigned& bad)
{
    const unsigned value = kHexPairValues.value[static_cast<unsigned char>(pair[0]) |
                                                static_cast<unsigned char>(pair[1]) << 8];
    bad |= value;
    return static_cast<std::uint8_t>(value);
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
    unsigned badDigit = 0;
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
    if (badDigit & kBadDigit)
        return "Invalid line format";
    return nullptr;
}

#if defined(__SSE2__)
// Sixteen hexadecimal digits at text as eight bytes at out, first pair first, each byte also
// added to sum; false when any of the sixteen characters is no hexadecimal digit. All sixteen
// are judged and decoded at once: a digit is a character whose distance from '0' is at most 9,
// a letter one whose lower-case form's distance from 'a' is at most 5.
inline bool DecodeHex16(const char* text, std::uint8_t* out, unsigned& sum)
{
    const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    const __m128i digit = _mm_sub_epi8(chars, _mm_set1_epi8('0'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(chars, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
    if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xFFFF)
        return false;
    const __m128i nibbles =
        _mm_or_si128(_mm_and_si128(isDigit, digit), _mm_andnot_si128(isDigit, _mm_add_epi8(letter, _mm_set1_epi8(10))));
    // Each 16-bit lane holds one pair, high digit in its low byte: its value is that nibble
    // shifted up and joined with the nibble of the lane's high byte.
    const __m128i pairs =
        _mm_or_si128(_mm_and_si128(_mm_slli_epi16(nibbles, 4), _mm_set1_epi16(0x00FF)), _mm_srli_epi16(nibbles, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(pairs, pairs));
    const __m128i sums = _mm_sad_epu8(pairs, _mm_setzero_si128());
    sum += static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    return true;
}
#endif

// The record at the start of text (available characters) when it is one that ParseRecord
// accepts and its line end, CR or LF, lies within them: ':' and nothing but hexadecimal digits
// up to the end that its byte count gives, a known type, a right checksum. Returns the line's
// length without its end, or 0 for anything else (a refusal, or a line not wholly at hand),
// which the general path then cuts and judges. Such a line holds no NUL, CR or LF before that
// end, so both paths see the same line.
inline std::size_t ParseWholeRecord(const char* text, std::size_t available, RAWRECORD& record)
{
    if (available < 12 || text[0] != ':')
        return 0;
    unsigned badDigit = 0;
    const unsigned count = HexPair(text + 1, badDigit);
    const std::uint8_t addressHigh = HexPair(text + 3, badDigit);
    const std::uint8_t addressLow = HexPair(text + 5, badDigit);
    const std::uint8_t type = HexPair(text + 7, badDigit);
    const std::size_t length = 11 + 2 * std::size_t{count};
    if (length >= available || type > kTypeStartLinear || (text[length] != '\n' && text[length] != '\r'))
        return 0;
    unsigned sum = count + addressHigh + addressLow + type;
    const char* digits = text + 9;
    unsigned i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= count; i += 8)
        if (!DecodeHex16(digits + 2 * i, record.data + i, sum))
            return 0;
#endif
    for (; i < count; ++i) {
        record.data[i] = HexPair(digits + 2 * i, badDigit);
        sum += record.data[i];
    }
    sum += HexPair(digits + 2 * count, badDigit);
    if ((badDigit & kBadDigit) || (sum & 0xFF) != 0)
        return 0;
    record.address = static_cast<std::uint16_t>(addressHigh << 8 | addressLow);
    record.type = type;
    record.count = static_cast<std::uint8_t>(count);
    return length;
}

// Where the next line starts after a record line of this length whose end is at text[length]:
// behind its LF, its CR LF or its lone CR. 0 when the end is a CR with nothing after it yet and
// more may come, so that whether LF follows is not known.
inline std::size_t AfterLineEnd(const char* text, std::size_t length, std::size_t available, bool atEnd)
{
    std::size_t next = length + 1;
    if (text[length] == '\r') {
        if (next < available)
            next += text[next] == '\n' ? 1 : 0;
        else if (!atEnd)
            return 0;
    }
    return next;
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

// Any append but one that continues the last block.
EAppend AppendElsewhere(HEXMEMREGION& region, CRegionCursor& cursor, std::uint32_t offset, const std::uint8_t* bytes,
                        std::int32_t length)
{
    const std::int64_t at = offset;
    auto& blocks = region.blocks;
    const std::int64_t lastEnd = blocks.empty() ? -1 : BlockEnd(*blocks.back());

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

// Continuing the last block is nearly every record of a file; it stays inline.
inline EAppend AppendAtOffset(HEXMEMREGION& region, CRegionCursor& cursor, std::uint32_t offset,
                              const std::uint8_t* bytes, std::int32_t length)
{
    if (!region.blocks.empty()) {
        HEXMEMBLOCK& last = *region.blocks.back();
        if (BlockEnd(last) == offset && cursor.maxEndBeforeLast < offset) {
            last.data.Append(bytes, length);
            return EAppend::Ok;
        }
    }
    return AppendElsewhere(region, cursor, offset, bytes, length);
}

int RegionIndex(std::uint32_t code)
{
    for (int i = 0; i < kRegionCount; ++i)
        if (kRegionCodes[i] == code)
            return i;
    return -1;
}

// The two upper-case digits of every byte value, in order: "000102...FF".
struct CHexPairs {
    char digits[512];
    constexpr CHexPairs() : digits()
    {
        constexpr char kUpper[] = "0123456789ABCDEF";
        for (int value = 0; value < 256; ++value) {
            digits[2 * value] = kUpper[value >> 4];
            digits[2 * value + 1] = kUpper[value & 0x0F];
        }
    }
};
constexpr CHexPairs kHexPairs;

inline char* PutHexByte(char* out, std::uint8_t value)
{
    std::memcpy(out, kHexPairs.digits + 2 * value, 2);
    return out + 2;
}

// The digits of count bytes at put, each byte also added to sum; returns the end.
inline char* PutHexBytes(char* put, const std::uint8_t* data, std::int32_t count, unsigned& sum)
{
#if defined(__SSE2__)
    // Sixteen bytes at a time: each byte's two nibbles side by side, every nibble above 9 moved
    // up from the digits to the letters.
    for (; count >= 16; count -= 16, data += 16, put += 32) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
        const __m128i lowMask = _mm_set1_epi8(0x0F);
        const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), lowMask);
        const __m128i low = _mm_and_si128(bytes, lowMask);
        const auto digits = [](__m128i nibbles) {
            const __m128i above9 = _mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9));
            const __m128i letters = _mm_and_si128(above9, _mm_set1_epi8('A' - '9' - 1));
            return _mm_add_epi8(nibbles, _mm_add_epi8(letters, _mm_set1_epi8('0')));
        };
        _mm_storeu_si128(reinterpret_cast<__m128i*>(put), digits(_mm_unpacklo_epi8(high, low)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(put + 16), digits(_mm_unpackhi_epi8(high, low)));
        const __m128i sums = _mm_sad_epu8(bytes, _mm_setzero_si128());
        sum += static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    }
#endif
    for (std::int32_t i = 0; i < count; ++i) {
        put = PutHexByte(put, data[i]);
        sum += data[i];
    }
    return put;
}

// The longest record line: 255 data bytes.
constexpr std::size_t kMaxRecordLine = 13 + 2 * 255;

// Writes one record line at put: ':' + 4 header bytes + count bytes + checksum, as digits, then
// CR LF (13 + 2 * count characters). Returns the end.
char* PutHexRecord(char* put, std::uint16_t address, std::uint8_t type, const std::uint8_t* data, std::int32_t count)
{
    *put++ = ':';
    put = PutHexByte(put, static_cast<std::uint8_t>(count));
    put = PutHexByte(put, static_cast<std::uint8_t>(address >> 8));
    put = PutHexByte(put, static_cast<std::uint8_t>(address & 0xFF));
    put = PutHexByte(put, type);
    unsigned sum = static_cast<unsigned>(count) + (address >> 8) + (address & 0xFF) + type;
    put = PutHexBytes(put, data, count, sum);
    put = PutHexByte(put, static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    put[0] = '\r';
    put[1] = '\n';
    return put + 2;
}

void AppendHexRecord(std::string& out, std::int32_t maxCount, std::uint16_t address, std::uint8_t type,
                     const CByteBuf& bytes, std::int32_t start)
{
    const std::int32_t size = bytes.GetSize();
    start = std::clamp(start, 0, size);
    std::int32_t count = std::min(size - start, 255);
    if (maxCount >= 0)
        count = std::min(count, maxCount);
    const std::size_t at = out.size();
    out.resize(at + 13 + 2 * static_cast<std::size_t>(count));
    PutHexRecord(out.data() + at, address, type, count > 0 ? bytes.GetData() + start : nullptr, count);
}

EHexFileRead ToHexRead(EReadFile read)
{
    switch (read) {
    case EReadFile::Ok:
        return EHexFileRead::Ok;
    case EReadFile::CannotOpen:
        return EHexFileRead::CannotOpen;
    case EReadFile::TooLarge:
        return EHexFileRead::TooLarge;
    case EReadFile::TimedOut:
        return EHexFileRead::TimedOut;
    case EReadFile::ReadError:
        break;
    }
    return EHexFileRead::ReadError;
}

// One line as the loader sees it: the text without its line end, and whether a NUL is in it.
struct HEXLINE {
    std::string_view text;
    bool hasNul = false;
};

// The first NUL, LF or CR in [begin, end), or end: where a line stops, and whether it holds a
// NUL. Eight characters are tested at a time: a byte that equals c gives a zero in x ^ c, and
// the lowest byte whose high bit is set in (v - 0x01...) & ~v & 0x80... is the first zero of v.
inline std::size_t FindLineStop(const char* data, std::size_t begin, std::size_t end)
{
    std::size_t at = begin;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
        const auto zeroBytes = [](std::uint64_t v) { return (v - kOnes) & ~v; };
        for (; at + 8 <= end; at += 8) {
            std::uint64_t x;
            std::memcpy(&x, data + at, 8);
            const std::uint64_t hits =
                (zeroBytes(x) | zeroBytes(x ^ (kOnes * '\n')) | zeroBytes(x ^ (kOnes * '\r'))) & kHighBits;
            if (hits)
                return at + static_cast<std::size_t>(std::countr_zero(hits) / 8);
        }
    }
    for (; at < end; ++at)
        if (data[at] == '\0' || data[at] == '\n' || data[at] == '\r')
            return at;
    return end;
}

// The lines of a text held whole. A line ends at LF, at CR LF or at a lone CR.
class CTextLines {
public:
    explicit CTextLines(std::string_view text) : m_Text(text) {}

    // The next line when it is a whole record that ParseRecord accepts, parsed where it lies;
    // false, consuming nothing, for any other line (Next gives it).
    bool NextRecord(RAWRECORD& record)
    {
        const char* at = m_Text.data() + m_Pos;
        const std::size_t available = m_Text.size() - m_Pos;
        const std::size_t length = ParseWholeRecord(at, available, record);
        if (length == 0)
            return false;
        m_Pos += AfterLineEnd(at, length, available, true);
        return true;
    }

    bool Next(HEXLINE& line)
    {
        const std::size_t size = m_Text.size();
        if (m_Pos >= size)
            return false;
        const std::size_t end = FindLineStop(m_Text.data(), m_Pos, size);
        if (end < size && m_Text[end] == '\0') {
            line.text = m_Text.substr(m_Pos, end + 1 - m_Pos);
            line.hasNul = true;
            m_Pos = size; // a line with a NUL is the last
            return true;
        }
        line.text = m_Text.substr(m_Pos, end - m_Pos);
        line.hasNul = false;
        m_Pos = end;
        if (m_Pos < size && m_Text[m_Pos] == '\r')
            ++m_Pos;
        if (m_Pos < size && m_Text[m_Pos] == '\n')
            ++m_Pos;
        return true;
    }

private:
    std::string_view m_Text;
    std::size_t m_Pos = 0;
};

// The lines of a byte source, cut the same way, each parsed where it lies in one buffer that
// never grows. A line longer than the buffer can only be refused, and the parser's verdict on
// a line that long depends on nothing but its first characters and whether its length is odd:
// such a line keeps its first kKeptOfLongLine or kKeptOfLongLine - 1 characters, whichever has
// the parity of the whole. A line with a NUL in it is refused whatever follows, so it is handed
// out as soon as the NUL is seen, and is the last line given.
constexpr std::size_t kKeptOfLongLine = 1024;
constexpr std::size_t kLeastLineBuffer = 2 * kKeptOfLongLine;

class CStreamLines {
public:
    CStreamLines(IByteSource& source, std::size_t bufferSize)
        : m_Source(source), m_Buffer(std::max(bufferSize, kLeastLineBuffer))
    {
    }

    // The next line when it is a whole record in the buffer that ParseRecord accepts, parsed
    // where it lies; false, consuming nothing, for any other line (Next reads on and gives it).
    bool NextRecord(RAWRECORD& record)
    {
        if (m_bDone)
            return false;
        const char* at = m_Buffer.data() + m_Pos;
        const std::size_t available = m_Fill - m_Pos;
        const std::size_t length = ParseWholeRecord(at, available, record);
        if (length == 0)
            return false;
        const std::size_t next = AfterLineEnd(at, length, available, m_bEnd);
        if (next == 0)
            return false;
        m_Pos += next;
        return true;
    }

    bool Next(HEXLINE& line)
    {
        if (m_bDone)
            return false;
        char* data = m_Buffer.data();
        std::size_t scan = m_Pos;  // the line's characters before this are known to be no line end
        std::uint64_t dropped = 0; // characters of an overlong line that were not kept
        for (;;) {
            const std::size_t stop = FindLineStop(data, scan, m_Fill);
            if (stop < m_Fill && data[stop] == '\0') {
                line.text = std::string_view(data + m_Pos, stop + 1 - m_Pos);
                line.hasNul = true;
                m_bDone = true;
                return true;
            }
            if (stop < m_Fill && !(data[stop] == '\r' && stop + 1 == m_Fill && !m_bEnd)) {
                std::size_t next = stop + 1;
                if (data[stop] == '\r' && next < m_Fill && data[next] == '\n')
                    ++next;
                Give(line, stop, dropped);
                m_Pos = next;
                return true;
            }
            if (stop == m_Fill && m_bEnd) {
                if (m_Pos == m_Fill && dropped == 0)
                    return false;
                Give(line, m_Fill, dropped);
                m_Pos = m_Fill;
                return true;
            }
            // The line goes on past the bytes at hand (or a CR waits to see whether LF follows).
            scan = stop;
            if (m_Fill == m_Buffer.size()) {
                if (m_Pos > 0) {
                    std::memmove(data, data + m_Pos, m_Fill - m_Pos);
                    scan -= m_Pos;
                    m_Fill -= m_Pos;
                    m_Pos = 0;
                } else {
                    dropped += scan - kKeptOfLongLine;
                    std::memmove(data + kKeptOfLongLine, data + scan, m_Fill - scan);
                    m_Fill = kKeptOfLongLine + (m_Fill - scan);
                    scan = kKeptOfLongLine;
                }
            }
            const std::size_t got = m_Source.Read(data + m_Fill, m_Buffer.size() - m_Fill);
            if (got == 0 && m_Source.Failed()) {
                // What was read of this line is no line: it is not judged.
                m_bDone = true;
                return false;
            }
            m_Fill += got;
            m_bEnd = got == 0;
        }
    }

private:
    // The line from m_Pos to end, with dropped characters between that were not kept.
    void Give(HEXLINE& line, std::size_t end, std::uint64_t dropped)
    {
        std::size_t length = end - m_Pos;
        if (dropped > 0)
            length = kKeptOfLongLine - ((dropped + length - kKeptOfLongLine) & 1);
        line.text = std::string_view(m_Buffer.data() + m_Pos, length);
        line.hasNul = false;
    }

    IByteSource& m_Source;
    std::vector<char> m_Buffer;
    std::size_t m_Pos = 0;  // where the next line starts
    std::size_t m_Fill = 0; // bytes in the buffer
    bool m_bEnd = false;    // the source gave nothing more
    bool m_bDone = false;   // a line with a NUL was the last
};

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
    return ToHexRead(ReadWholeFile(path, kMaxHexFileSize, text));
}

namespace {

// The loader over any source of lines (CTextLines, CStreamLines).
template <class Lines>
bool LoadLines(HEXMEMIMAGE& image, Lines& lines, const std::atomic<bool>* abortFlag)
{
    image.Clear();

    HEXMEMREGION* region = nullptr;
    std::uint16_t upperWord = 0;
    CRegionCursor cursors[kRegionCount];
    bool failed = false;
    bool endOfFile = false;

    for (int index = 0;; ++index) {
        if (abortFlag && abortFlag->load()) {
            image.Clear();
            failed = true;
            break;
        }
        if (endOfFile)
            break;
        // Most lines are well-formed records, parsed where they lie; any other line is cut and
        // judged by the general path.
        RAWRECORD record;
        HEXLINE next;
        const bool parsed = lines.NextRecord(record);
        if (!parsed && !lines.Next(next))
            break;
        if (index % 256 == 0)
            PumpMessages();
        const char* error = nullptr;
        if (!parsed) {
            if (next.text.empty())
                continue;
            if (next.hasNul) {
                LogWarning(FormatString("Invalid NUL character, line %d", index));
                failed = true;
                break;
            }
            error = ParseRecord(next.text, record);
        }

        if (error) {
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

}  // namespace

bool LoadHexText(HEXMEMIMAGE& image, std::string_view text, const std::atomic<bool>* abortFlag)
{
    CTextLines lines(text);
    return LoadLines(image, lines, abortFlag);
}

bool LoadHexStream(HEXMEMIMAGE& image, IByteSource& source, const std::atomic<bool>* abortFlag, std::size_t bufferSize)
{
    CStreamLines lines(source, bufferSize);
    return LoadLines(image, lines, abortFlag);
}

namespace {

// Loads from a reader that has been opened (or has failed to open).
bool LoadOpened(HEXMEMIMAGE& image, CFileReader& reader, const std::string& name, const std::atomic<bool>* abortFlag,
                EHexFileRead* readResult, std::string* readProblem)
{
    bool loaded = false;
    if (reader.Result() == EReadFile::Ok)
        loaded = LoadHexStream(image, reader, abortFlag);
    // A file that could not be read as far as the load went loads as an empty one.
    if (reader.Result() != EReadFile::Ok)
        loaded = LoadHexText(image, std::string_view(), abortFlag);
    if (readResult)
        *readResult = ToHexRead(reader.Result());
    if (readProblem)
        *readProblem = ReadFailureText(name, reader.Result(), reader.Error());
    return loaded;
}

}  // namespace

bool LoadHexFile(HEXMEMIMAGE& image, const std::string& path, const std::atomic<bool>* abortFlag,
                 EHexFileRead* readResult, std::string* readProblem)
{
    CFileReader reader;
    reader.Open(path, kMaxHexFileSize);
    return LoadOpened(image, reader, path, abortFlag, readResult, readProblem);
}

bool LoadHexDescriptor(HEXMEMIMAGE& image, int fd, const std::string& name, const std::atomic<bool>* abortFlag,
                       EHexFileRead* readResult, std::string* readProblem)
{
    CFileReader reader;
    reader.OpenDescriptor(fd, kMaxHexFileSize);
    return LoadOpened(image, reader, name, abortFlag, readResult, readProblem);
}

std::string FormatHexRecord(std::int32_t maxCount, std::uint16_t address, std::uint8_t type, const CByteBuf& bytes,
                            std::int32_t start)
{
    std::string line;
    AppendHexRecord(line, maxCount, address, type, bytes, start);
    return line;
}

namespace {

// The file text of an image, produced in pieces of about kPieceSize characters so that a save
// never holds the whole text.
constexpr std::size_t kPieceSize = 64 * 1024;
constexpr std::uint32_t kSaveOrder[] = {kRegionProgram, kRegionEeprom, kRegionConfig, kRegionUserId};

class CHexImageText {
public:
    explicit CHexImageText(const HEXMEMIMAGE& image) : m_Image(image) {}

    // Replaces piece with the next records; false once the end-of-file record has been given.
    bool Next(std::string& piece)
    {
        if (m_bDone) {
            piece.clear();
            return false;
        }
        // Written in place into room for a piece and one more address and data record (the
        // room of the last piece is mostly there already: only its tail is cleared again).
        piece.resize(kPieceSize + 2 * kMaxRecordLine);
        char* const begin = piece.data();
        char* put = begin;
        while (static_cast<std::size_t>(put - begin) < kPieceSize && !m_bDone)
            put = PutNext(put, begin + kPieceSize);
        piece.resize(static_cast<std::size_t>(put - begin));
        return true;
    }

    // The size of the whole text, near enough to reserve room for it.
    static std::size_t Estimate(const HEXMEMIMAGE& image)
    {
        std::size_t bytes = 0;
        for (const HEXMEMREGION& region : image.regions)
            for (const auto& block : region.blocks)
                bytes += static_cast<std::size_t>(block->data.GetSize());
        return bytes / 16 * 45 + 64;
    }

private:
    // Writes the next records up to about limit: those of the next block with bytes left (each
    // data record after its page's address record where one is due), or the end-of-file record
    // after the last block.
    char* PutNext(char* put, const char* limit)
    {
        for (; m_Region < std::size(kSaveOrder); ++m_Region, m_Block = 0) {
            const HEXMEMREGION* region = m_Image.FindRegion(kSaveOrder[m_Region]);
            for (; region && m_Block < region->blocks.size(); ++m_Block, m_Offset = 0) {
                const HEXMEMBLOCK& block = *region->blocks[m_Block];
                if (m_Offset < block.data.GetSize())
                    return PutRecords(put, limit, kSaveOrder[m_Region], block);
            }
        }
        m_bDone = true;
        return PutHexRecord(put, 0, kTypeEndOfFile, nullptr, 0);
    }

    char* PutRecords(char* put, const char* limit, std::uint32_t code, const HEXMEMBLOCK& block)
    {
        const std::int32_t size = block.data.GetSize();
        const std::uint8_t* data = block.data.GetData();
        while (m_Offset < size && put < limit) {
            // Each block opens with its page's address record, and so does every page it reaches
            // into; a record never spans two pages.
            const std::uint32_t address = block.address + static_cast<std::uint32_t>(m_Offset);
            if (m_Offset == 0 || address >> 16 != m_Page) {
                m_Page = address >> 16;
                const auto upper = static_cast<std::uint16_t>(RegionUpperWord(code) + m_Page);
                const std::uint8_t word[2] = {static_cast<std::uint8_t>(upper >> 8),
                                              static_cast<std::uint8_t>(upper & 0xFF)};
                put = PutHexRecord(put, RegionLowWord(code), kTypeExtLinear, word, 2);
            }
            const auto toPageEnd = static_cast<std::int32_t>(0x10000 - (address & 0xFFFF));
            const std::int32_t count = std::min({16, size - m_Offset, toPageEnd});
            put = PutHexRecord(put, static_cast<std::uint16_t>(address & 0xFFFF), kTypeData, data + m_Offset, count);
            m_Offset += count;
        }
        return put;
    }

    const HEXMEMIMAGE& m_Image;
    std::size_t m_Region = 0; // index into kSaveOrder
    std::size_t m_Block = 0;
    std::int32_t m_Offset = 0; // of the next record within the block
    std::uint32_t m_Page = 0;  // of the last address record within the block
    bool m_bDone = false;
};

}  // namespace

std::string FormatHexImage(const HEXMEMIMAGE& image)
{
    std::string text;
    text.reserve(CHexImageText::Estimate(image));
    CHexImageText records(image);
    std::string piece;
    while (records.Next(piece))
        text += piece;
    return text;
}

bool SaveHexFile(const HEXMEMIMAGE& image, const std::string& path, std::string* error)
{
    CHexImageText records(image);
    return SaveFile(path, [&](std::string& piece) { return records.Next(piece); }, error);
}

bool CommitHexFile(CFileSave& save, const HEXMEMIMAGE& image, std::string* error)
{
    CHexImageText records(image);
    return save.Commit([&](std::string& piece) { return records.Next(piece); }, error);
}

bool WriteHexImage(const HEXMEMIMAGE& image, int fd, std::string* error)
{
    CHexImageText records(image);
    return WritePieces(fd, [&](std::string& piece) { return records.Next(piece); }, error);
}
