/*
 * Tests how Intel HEX text becomes a memory image, from a single record line through whole texts
 * and streams to a file named by its path. Most load tests go through Load, which takes the
 * whole-text loader's result, log and image as the reference and expects the same from the stream
 * loader for several piece sizes. Reports are caught by a recording sink that stays in scope while
 * a load runs. Tests that need the pump count, an abort or the source's progress call the loaders
 * directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

#include "image/hexfile.h"
#include "image_test_util.h"
#include "support/piece_source.h"
#include "support/recording_sink.h"

using namespace std::string_literals;

namespace {

// Type and address are compared for refused lines too. 0xFF and 0xFFFF are what a record holds
// when the line is turned down before those fields are read, as for a bad length or a missing
// colon.
struct ParseCase {
    const char* line;
    const char* error; // empty when valid
    std::uint8_t type;
    std::uint16_t address;
    std::vector<std::uint8_t> data;
};

// Type 04 record that sets the upper address word to 0x0000. Data is refused until such a record
// has come, so most texts here start with it, and it takes line number 0. Its checksum: 02 + 04 =
// 06, and 0x100 - 0x06 = 0xFA.
const char* kSelectProgram = ":020000040000FA";

struct LoadResult {
    bool ok;
    HEXMEMIMAGE image;
    std::vector<std::string> log;
};

// Loads text whole, and checks that the line-by-line loader gives the same result, log and
// image whatever pieces the text arrives in, also with lines across its smallest buffer.
LoadResult Load(const std::string& text, const std::atomic<bool>* abortFlag = nullptr)
{
    // Has to outlive the stream loads below: its pump count is compared with theirs, which works
    // because they report to sinks of their own.
    CRecordingSink sink;
    CScopedReportSink scope(&sink);
    LoadResult result;
    result.ok = LoadHexText(result.image, text, abortFlag);
    result.log = sink.logLines;
    EXPECT_EQ(result.image.valid, result.ok);

    // A piece of 1 splits the text between any two characters, CR and LF included; 7 cuts lines at
    // shifting places; 4096 brings a short text in one go.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        SCOPED_TRACE("in pieces of " + std::to_string(piece));
        CRecordingSink streamSink;
        CScopedReportSink streamScope(&streamSink);
        CPieceSource source(text, piece);
        HEXMEMIMAGE image;
        EXPECT_EQ(LoadHexStream(image, source, abortFlag, 0), result.ok);
        EXPECT_EQ(image.valid, result.ok);
        EXPECT_EQ(streamSink.logLines, result.log);
        EXPECT_EQ(streamSink.pumps, sink.pumps);
        // Compared after a refusal too, so both loaders must stop at the same record and keep the
        // same data from before it.
        EXPECT_EQ(Blocks(image), Blocks(result.image));
    }
    return result;
}

}  // namespace

// A line with several faults gets the message of the first check it fails: an empty line has no
// colon either, but is reported for its length.
TEST(ParseHexLine, ChecksInOrderWithTheirMessages)
{
    // A record is a colon and pairs of digits, so its length is odd: 11 characters without data.
    // ":0100000041BE" adds up as 01 + 41 = 42, and 0x100 - 0x42 = 0xBE. In ":000000FF01" the type
    // 0xFF is read from the line, as the address 0x0000 instead of 0xFFFF shows.
    const ParseCase cases[] = {
        {":0100000041BE", "", 0x00, 0x0000, {0x41}},
        {":0100010042BC", "", 0x00, 0x0001, {0x42}},
        {":10C00000000102030405060708090a0b0c0d0e0fb8", "", 0x00, 0xC000,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {":00000001FF", "", 0x01, 0x0000, {}},
        {":020000040030CA", "", 0x04, 0x0000, {0x00, 0x30}},
        {":04000005000000CD2A", "", 0x05, 0x0000, {0x00, 0x00, 0x00, 0xCD}},
        {":00000001F", "Invalid line length", 0xFF, 0xFFFF, {}},      // 10 characters
        {":00000001FF ", "Invalid line length", 0xFF, 0xFFFF, {}},    // trailing blank: even length
        {"", "Invalid line length", 0xFF, 0xFFFF, {}},
        {"X00000001FF", "Invalid line format", 0xFF, 0xFFFF, {}},
        {":00000006FA", "Invalid record type", 0x06, 0x0000, {}},
        {":000000FF01", "Invalid record type", 0xFF, 0x0000, {}},
        {":0200000400FA", "Invalid data length", 0x04, 0x0000, {}},
        {":01000000410000BE", "Invalid data length", 0x00, 0x0000, {}},
        {":0100000041BF", "Invalid checksum", 0x00, 0x0000, {0x41}},
        // A stray character counts as 0; here the checksum would hold for a 0 digit.
        {":01000000G0FF", "Invalid line format", 0x00, 0x0000, {0x00}},
        {":01000000 0FF", "Invalid line format", 0x00, 0x0000, {0x00}},
        {":0100000G41BE", "Invalid line format", 0x00, 0x0000, {0x41}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.line);
        const HEXRECORD record = ParseHexLine(c.line);
        EXPECT_EQ(record.valid, std::string(c.error).empty());
        EXPECT_EQ(record.error, c.error);
        EXPECT_EQ(record.type, c.type);
        EXPECT_EQ(record.address, c.address);
        if (record.valid) {
            EXPECT_EQ(ToVector(record.data), c.data);
        }
    }
}

// A count byte of 0xFF is the most a record can state: 255 data bytes, in a line of 1 + 8 + 510 +
// 2 = 521 characters.
TEST(ParseHexLine, LongestRecord)
{
    std::string line = ":FF000000";
    // Starts at the count byte; address and type are zero and add nothing. With the bytes 0 to 254
    // the sum reaches 32640, or 0x7F80, so the checksum is 0x80.
    unsigned sum = 0xFF;
    for (int i = 0; i < 255; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", i);
        line += pair;
        sum += static_cast<unsigned>(i);
    }
    char check[3];
    std::snprintf(check, sizeof check, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    const HEXRECORD record = ParseHexLine(line + check);
    ASSERT_TRUE(record.valid) << record.error;
    EXPECT_EQ(record.data.GetSize(), 255);
    // The added 00 takes the checksum's place, and it holds because the total before it is 0
    // modulo 256. So the refusal has to come from 256 data bytes standing under a count of 255.
    EXPECT_FALSE(ParseHexLine(line + check + "00").valid);
}

struct LoadCase {
    const char* name;
    std::string text;
    bool ok;
    std::vector<std::string> log;
    std::vector<BlockDef> blocks;
};

TEST(LoadHexText, RefusalsAndEdgeCases)
{
    // Line numbers in warnings start at 0; messages about a record's form carry none. In the row
    // with a NUL the literal is split after \0 because "\042" would be one octal escape, and the s
    // suffix makes the string keep what follows the NUL. In the expected blocks, upper word 0x00F0
    // shows as 0xF0.
    const LoadCase cases[] = {
        {"two records make one block", Lines({kSelectProgram, ":0100000041BE", ":0100010042BC", ":00000001FF"}), true,
         {}, {{0x00, 0x0000, {0x41, 0x42}}}},
        {"data needs an address record first", Lines({":0100000041BE"}), false,
         {"WARNING - Data w/o EXTLINADDR, line 0"}, {}},
        {"blank lines count", Lines({"", ":0100000041BE"}), false, {"WARNING - Data w/o EXTLINADDR, line 1"}, {}},
        {"end record stops reading", Lines({kSelectProgram, ":0100000041BE", ":00000001FF", "garbage"}), true, {},
         {{0x00, 0x0000, {0x41}}}},
        {"no line end after the last line", std::string(kSelectProgram) + "\n:0100000041BE", true, {},
         {{0x00, 0x0000, {0x41}}}},
        {"CR LF line ends", Lines({kSelectProgram, ":0100000041BE", ":0100010042BC"}, "\r\n"), true, {},
         {{0x00, 0x0000, {0x41, 0x42}}}},
        {"lone CR ends a line", Lines({kSelectProgram, ":0100000041BE", ":0100010042BC", ":00000001FF"}, "\r"), true,
         {}, {{0x00, 0x0000, {0x41, 0x42}}}},
        {"lone CR lines are counted", Lines({kSelectProgram, ":00000006FA", "x"}, "\r"), false,
         {"WARNING - Invalid record type"}, {}},
        {"lower-case digits", Lines({":020000040030ca", ":02000000abcd86"}), true, {}, {{0x30, 0x0000, {0xAB, 0xCD}}}},
        {"upper word 0x0010 selects program memory but must continue a block",
         Lines({":020000040010EA", ":0100000041BE"}), false,
         {"WARNING - Data at 0x100000 does not continue a block, line 1"}, {}},
        {"unknown upper word", Lines({":020000040021D9"}), false, {"WARNING - Invalid EXTLINADDR ID, line 0"}, {}},
        {"type 04 with three bytes is ignored", Lines({kSelectProgram, ":03000004000030C9", ":0100000041BE"}), true,
         {}, {{0x00, 0x0000, {0x41}}}},
        {"start linear address is ignored", Lines({kSelectProgram, ":04000005000000CD2A", ":0100000041BE"}), true, {},
         {{0x00, 0x0000, {0x41}}}},
        {"extended segment address", Lines({kSelectProgram, ":020000021000EC"}), false,
         {"WARNING - Unhandled EXTSEG, line 1"}, {}},
        {"start segment address", Lines({":0400000300003800C1"}), false, {"WARNING - Unhandled STARTSEG, line 0"}, {}},
        {"trailing blank", Lines({kSelectProgram, ":0100000041BE "}), false, {"WARNING - Invalid line length"}, {}},
        {"same address twice", Lines({kSelectProgram, ":0100000041BE", ":0100000041BE"}), false,
         {"WARNING - Invalid address sequence"}, {{0x00, 0x0000, {0x41}}}},
        {"bad line keeps what came before", Lines({kSelectProgram, ":0100000041BE", ":0100010042BD", ":0100020043BA"}),
         false, {"WARNING - Invalid checksum"}, {{0x00, 0x0000, {0x41}}}},
        {"NUL inside a line", std::string(kSelectProgram) + "\n:0100000041BE\n:01000100\0" "42BC\n:00000001FF\n"s,
         false, {"WARNING - Invalid NUL character, line 2"}, {{0x00, 0x0000, {0x41}}}},
        {"NUL padding after the end record", std::string(kSelectProgram) + "\n:00000001FF\n" + std::string(64, '\0'),
         true, {}, {}},
        {"empty text", "", true, {}, {}},
        {"blank lines only", "\n\r\n\n", true, {}, {}},
        {"each region by its address record",
         Lines({":0200000400F00A", ":020000000102FB", ":020000040020DA", ":0100000011EE", ":020000040030CA",
                ":0100000024DB", ":02000004003FBB", ":02FFFE000102FE"}),
         true, {},
         {{0xF0, 0x0000, {1, 2}}, {0x20, 0x0000, {0x11}}, {0x30, 0x0000, {0x24}}, {0x3F, 0xFFFE, {1, 2}}}},
        {"gaps start blocks", Lines({kSelectProgram, ":0100000041BE", ":0108000042B5", ":0108010043B3"}), true, {},
         {{0x00, 0x0000, {0x41}}, {0x00, 0x0800, {0x42, 0x43}}}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const LoadResult result = Load(c.text);
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.log, c.log);
        EXPECT_EQ(Blocks(result.image), c.blocks);
    }
}

namespace {

// A data record line: count, address, bytes, checksum; upper-case digits unless told.
std::string DataRecord(std::uint16_t address, const std::vector<std::uint8_t>& bytes, bool lower = false)
{
    // The type byte is 00 and adds nothing. bytes may hold at most 255 entries, or the count would
    // take three digits and the line would no longer be a record.
    unsigned sum = static_cast<unsigned>(bytes.size()) + (address >> 8) + (address & 0xFF);
    char head[10];
    std::snprintf(head, sizeof head, lower ? ":%02x%04x00" : ":%02X%04X00", static_cast<unsigned>(bytes.size()),
                  address);
    std::string line = head;
    for (std::uint8_t byte : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, lower ? "%02x" : "%02X", byte);
        line += pair;
        sum += byte;
    }
    char check[3];
    std::snprintf(check, sizeof check, lower ? "%02x" : "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + check;
}

// The line with its last two digits replaced by the checksum of the pairs before them.
std::string WithChecksum(std::string line)
{
    unsigned sum = 0;
    // Starts behind the colon and stops before the last pair: in a line of 13 characters the pairs
    // at 1, 3, 5, 7 and 9 are added, and the one at 11 is the checksum. std::stoul throws on a
    // pair such as "G0", so the line must hold only digits here.
    for (std::size_t at = 1; at + 2 < line.size(); at += 2)
        sum += static_cast<unsigned>(std::stoul(line.substr(at, 2), nullptr, 16));
    char check[3];
    std::snprintf(check, sizeof check, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line.replace(line.size() - 2, 2, check);
}

// With an odd step the values repeat only after 256 bytes, so a lost or swapped byte shows in a
// comparison. The default step gives 5, 42, 79 and so on, modulo 256.
std::vector<std::uint8_t> Counting(std::size_t count, unsigned step = 37)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * step + 5);
    return bytes;
}

}  // namespace

TEST(LoadHexText, StrayCharactersAnywhereInARecord)
{
    // Any character that is no hexadecimal digit must refuse the record wherever it stands,
    // also where the checksum holds as if it were a zero digit, and the refusal must be the
    // line parser's. Among them: characters that differ from a digit only in their high bit or
    // in bit 5, and the neighbours of each digit range.
    const char strays[] = {'G', 'g', '@', '`', '/', ':', ' ', 'Z', '\x10', '\x19', '\x7F', '\xB0', '\xC1', '\xE6'};
    for (std::size_t count : {16u, 13u, 255u}) {
        const std::string good = DataRecord(0x0000, Counting(count));
        // Index 0, the colon, is left out. A 255-byte record has 521 characters, and a position
        // costs 14 strays times 4 loads, so one position in seven is tried there; as 7 is odd,
        // first and second digits of a pair take turns.
        for (std::size_t at = 1; at < good.size(); at += count == 255 ? 7 : 1) {
            // Before the checksum, the checksum is made to hold as if the stray character were 0.
            std::string line = good;
            // The last two characters are the checksum itself: a stray there replaces one of its
            // digits, and there is nothing to recompute.
            if (at < good.size() - 2) {
                line[at] = '0';
                line = WithChecksum(line);
            }
            for (char stray : strays) {
                std::string bad = line;
                bad[at] = stray;
                SCOPED_TRACE(bad);
                // The reason varies with the position, so it is taken from the line parser. A 0 as
                // the first count digit turns 0x10 into 0x00, for instance, which no longer agrees
                // with the line's length.
                const HEXRECORD expected = ParseHexLine(bad);
                ASSERT_FALSE(expected.valid);
                const LoadResult result = Load(Lines({kSelectProgram, bad.c_str(), ":00000001FF"}, "\r\n"));
                EXPECT_FALSE(result.ok);
                EXPECT_EQ(result.log, std::vector<std::string>{"WARNING - " + expected.error});
                EXPECT_TRUE(Blocks(result.image).empty());
            }
        }
    }
    // Where the checksum holds, the refusal is about the line's form.
    std::string record = DataRecord(0x0000, std::vector<std::uint8_t>(16, 0x00));
    // Data starts at index 9, so index 24 is the second digit of byte 7. Counted as 0 it leaves
    // that byte at 0x00 and the checksum F0 right.
    record[24] = 'G';
    EXPECT_EQ(Load(Lines({kSelectProgram, record.c_str()})).log,
              std::vector<std::string>{"WARNING - Invalid line format"});
}

TEST(LoadHexText, RecordsOfEveryLengthAndCase)
{
    for (std::size_t count : {1u, 7u, 8u, 9u, 16u, 31u, 32u, 200u, 255u}) {
        SCOPED_TRACE(count);
        const std::vector<std::uint8_t> first = Counting(count);
        const std::vector<std::uint8_t> second = Counting(count, 101);
        // The second record begins where the first ends, at 0x01FF after 255 bytes, so both must
        // join into one block. The DataRecord strings live until the end of this statement, which
        // keeps their c_str() pointers good while Lines runs.
        const std::string text = Lines({kSelectProgram, DataRecord(0x0100, first).c_str(),
                                        DataRecord(static_cast<std::uint16_t>(0x0100 + count), second, true).c_str()});
        std::vector<std::uint8_t> both = first;
        both.insert(both.end(), second.begin(), second.end());
        const LoadResult result = Load(text);
        EXPECT_TRUE(result.ok) << testing::PrintToString(result.log);
        EXPECT_EQ(Blocks(result.image), (std::vector<BlockDef>{{0x00, 0x0100, both}}));
    }
}

TEST(LoadHexStream, RecordsAcrossTheEdgeOfTheBuffer)
{
    // Enough records that the edge of the stream loader's buffer falls into every part of a
    // line, between CR and LF too; the line that ends the load must keep its number.
    const std::vector<std::uint8_t> bytes = Counting(300 * 16);
    for (const char* end : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(end)));
        std::string text = std::string(kSelectProgram) + end;
        for (std::size_t i = 0; i < 300; ++i) {
            const std::vector<std::uint8_t> record(bytes.begin() + static_cast<std::ptrdiff_t>(16 * i),
                                                   bytes.begin() + static_cast<std::ptrdiff_t>(16 * i + 16));
            // The last address is 299 * 16 = 0x12B0, so all the data stays under the one address
            // record and joins into a single block of 4800 bytes.
            text += DataRecord(static_cast<std::uint16_t>(16 * i), record) + end;
        }
        const LoadResult ended = Load(text + ":00000001FF" + end);
        EXPECT_TRUE(ended.ok);
        EXPECT_EQ(Blocks(ended.image), (std::vector<BlockDef>{{0x00, 0x0000, bytes}}));
        const LoadResult refused = Load(text + ":020000021000EC" + end);
        EXPECT_EQ(refused.log, std::vector<std::string>{"WARNING - Unhandled EXTSEG, line 301"});
    }
}

TEST(LoadHexText, ProgramMemoryAboveSixtyFourKiB)
{
    // 0xFFF8..0x10007 in two records, the second under upper word 0x0001.
    const std::string crossing = Lines({kSelectProgram, ":08FFF8000001020304050607E5", ":020000040001F9",
                                        ":080000000809A0B0C0D0E0F037"});
    const LoadResult ok = Load(crossing);
    ASSERT_TRUE(ok.ok) << testing::PrintToString(ok.log);
    ASSERT_EQ(Blocks(ok.image).size(), 1u);
    EXPECT_EQ(ok.image.regions[0].blocks[0]->address, 0xFFF8);
    EXPECT_EQ(ok.image.regions[0].blocks[0]->data.GetSize(), 16);

    // One record crossing the page boundary continues the same way.
    EXPECT_EQ(Load(Lines({kSelectProgram, ":10FFF8000102030405060708090A0B0C0D0E0F1071"})).image.regions[0]
                  .blocks[0]->data.GetSize(),
              16);

    // Page-0 data at an address the long block already covers is refused, although its low 16
    // bits match the block's end modulo 0x10000.
    const LoadResult again = Load(crossing + Lines({kSelectProgram, ":0100080041B6"}));
    // The block ends before 0x10008, whose low 16 bits are 0x0008, the address of the added byte.
    // kSelectProgram takes the upper word back to 0x0000 first.
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.log, std::vector<std::string>{"WARNING - Invalid address sequence"});

    // A new block cannot start above 64 KiB.
    const LoadResult gap = Load(crossing + ":01002000419E\n");
    EXPECT_FALSE(gap.ok);
    EXPECT_EQ(gap.log, std::vector<std::string>{"WARNING - Data at 0x010020 does not continue a block, line 4"});

    // Data running past a region's one page, and program memory past its 32 pages.
    const LoadResult eeprom = Load(Lines({":0200000400F00A", ":02FFFF000102FD"}));
    // Two bytes from 0xF0FFFF on would put the second at 0xF10000, outside the region.
    EXPECT_EQ(eeprom.log, std::vector<std::string>{"WARNING - Data at 0xF0FFFF runs past the end of its memory, line 1"});
}

TEST(LoadHexText, OverlappingDataIsRefused)
{
    // The first block is extended into the second one's bytes.
    const LoadResult result =
        Load(Lines({kSelectProgram, ":0100000041BE", ":020002000102F9", ":020001001112DA"}));
    // The third record covers 0x0001 and 0x0002, and 0x0002 already belongs to the block that
    // holds 0x0002 and 0x0003.
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.log, std::vector<std::string>{"WARNING - Invalid address sequence"});
    // Filling the gap exactly is fine: the blocks then touch.
    EXPECT_TRUE(Load(Lines({kSelectProgram, ":0100000041BE", ":020002000102F9", ":0100010011ED"})).ok);
}

TEST(LoadHexText, PumpsEvery256LinesAndAborts)
{
    std::string text = std::string(kSelectProgram) + "\n";
    for (int i = 0; i < 1000; ++i) {
        char line[32];
        const unsigned address = static_cast<unsigned>(i);
        std::snprintf(line, sizeof line, ":01%04X0000%02X\n", address,
                      (0x100 - ((1 + (address >> 8) + (address & 0xFF)) & 0xFF)) & 0xFF);
        text += line;
    }
    {
        CRecordingSink sink;
        CScopedReportSink scope(&sink);
        HEXMEMIMAGE image;
        ASSERT_TRUE(LoadHexText(image, text)) << sink.LogText();
        EXPECT_EQ(sink.pumps, 4); // lines 0, 256, 512, 768
        EXPECT_EQ(image.regions[0].blocks[0]->data.GetSize(), 1000);
    }
    {
        CRecordingSink sink;
        CScopedReportSink scope(&sink);
        std::atomic<bool> abortFlag{false};
        // The flag is raised from inside the load, once three pumps are counted, so data has
        // already been taken in by then.
        sink.onPump = [&] {
            if (sink.pumps == 3)
                abortFlag = true;
        };
        HEXMEMIMAGE image;
        EXPECT_FALSE(LoadHexText(image, text, &abortFlag));
        EXPECT_FALSE(image.valid);
        // An aborted load leaves no data and logs nothing, unlike a refused one, which keeps the
        // blocks from before the bad line.
        EXPECT_FALSE(image.HasData());
        EXPECT_TRUE(sink.logLines.empty());
    }
}

TEST(LoadHexFile, ReadsFilesAndTellsWhyOneCouldNotBeRead)
{
    const std::string path = testing::TempDir() + "reader_test.hex";
    {
        // Binary mode keeps the CR LF pairs as written on systems where text mode would add
        // another CR. The inner scope closes the file before it is loaded.
        std::ofstream file(path, std::ios::binary);
        file << kSelectProgram << "\r\n:0100000041BE\r\n:00000001FF\r\n";
    }
    CRecordingSink sink;
    CScopedReportSink scope(&sink);
    HEXMEMIMAGE image;
    EHexFileRead read = EHexFileRead::ReadError;
    EXPECT_TRUE(LoadHexFile(image, path, nullptr, &read));
    EXPECT_EQ(read, EHexFileRead::Ok);
    EXPECT_EQ(Blocks(image), (std::vector<BlockDef>{{0x00, 0x0000, {0x41}}}));

    // A missing file loads as an empty one; the caller learns why.
    EXPECT_TRUE(LoadHexFile(image, path + ".missing", nullptr, &read));
    EXPECT_EQ(read, EHexFileRead::CannotOpen);
    // The image still held the block of the first load, so a file that cannot be opened has to
    // clear it.
    EXPECT_FALSE(image.HasData());
    EXPECT_TRUE(LoadHexFile(image, testing::TempDir(), nullptr, &read));
    EXPECT_EQ(read, EHexFileRead::ReadError);
    std::remove(path.c_str());
}

TEST(LoadHexStream, OverlongLinesGetTheRefusalsOfTheWholeLine)
{
    // Lines longer than the stream loader's buffer keep only their start; the verdict must still
    // be the one on the whole line.
    const auto line = [](std::string start, std::size_t length, char tail = 'A') {
        start.resize(length, 'A');
        start.back() = tail;
        return start;
    };
    struct Case {
        std::string line;
        std::string warning;
    };
    // An odd length passes the length check, and then the count 0x10 disagrees with the many
    // digits that follow; an even length is refused as such. A wrong first character or type is
    // reported before the data length, and so is a NUL, even as the very last character.
    const Case cases[] = {
        {line(":10000000", 1501), "WARNING - Invalid data length"},
        {line(":10000000", 5001), "WARNING - Invalid data length"},
        {line(":10000000", 5002), "WARNING - Invalid line length"},
        {line(":10000000", 70001), "WARNING - Invalid data length"},
        {line(":10000000", 70000), "WARNING - Invalid line length"},
        {line("X10000000", 5001), "WARNING - Invalid line format"},
        {line(":10000007", 5001), "WARNING - Invalid record type"},
        {line(":10000000", 5001, '\0'), "WARNING - Invalid NUL character, line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning + " at length " + std::to_string(c.line.size()));
        const LoadResult result = Load(std::string(kSelectProgram) + "\n" + c.line + "\r\n:00000001FF\n");
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.log, std::vector<std::string>{c.warning});
    }
}

TEST(LoadHexStream, LineNumbersWhateverTheLineEnds)
{
    // Each end counts one line, also where it falls at the edge of what has been read.
    for (const char* end : {"\n", "\r\n", "\r", "\r\r\n"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(end)));
        const LoadResult result = Load(Lines({kSelectProgram, ":0100000041BE", ":020000021000EC"}, end));
        const int line = std::string(end) == "\r\r\n" ? 4 : 2;
        EXPECT_EQ(result.log, std::vector<std::string>{"WARNING - Unhandled EXTSEG, line " + std::to_string(line)});
    }
}

TEST(LoadHexStream, ReadsNoFurtherThanTheLineThatEndsTheLoad)
{
    // At 12 bytes a line this makes 240,000 bytes. It has to stay longer than kHexReadBuffer, or
    // the limit checked below would hold even if the source were read to its end.
    std::string rest;
    for (int i = 0; i < 20000; ++i)
        rest += ":00000001FF\n";
    const std::string refused = std::string(kSelectProgram) + "\n:0100000041BE\n:0100010042BD\n";
    const std::string ended = std::string(kSelectProgram) + "\n:0100000041BE\n:00000001FF\n";
    for (const std::string& head : {refused, ended}) {
        const std::string text = head + rest;
        CPieceSource source(text, 4096);
        HEXMEMIMAGE image;
        LoadHexStream(image, source);
        EXPECT_EQ(Blocks(image), (std::vector<BlockDef>{{0x00, 0x0000, {0x41}}}));
        EXPECT_LE(source.given, head.size() + kHexReadBuffer);
    }
}

TEST(LoadHexStream, ASourceThatFailsEndsBeforeTheLineItFailedIn)
{
    // A FIFO whose writer stops mid-line: the piece of a line is not refused with a warning.
    CRecordingSink sink;
    CScopedReportSink scope(&sink);
    const std::string text = std::string(kSelectProgram) + "\n:0100000041BE\n:01000100";
    CPieceSource source(text, 5);
    // At a normal end of input a last line without a line end is read like the others, and this
    // one, broken off after its type byte, would be refused. A failure has to drop it silently.
    source.failsAtEnd = true;
    HEXMEMIMAGE image;
    EXPECT_TRUE(LoadHexStream(image, source));
    EXPECT_EQ(Blocks(image), (std::vector<BlockDef>{{0x00, 0x0000, {0x41}}}));
    EXPECT_TRUE(sink.logLines.empty());
}
