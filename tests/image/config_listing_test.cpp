/*
 * Checks how configuration bytes are tested against a default table, what each answer to the
 * resulting question does to an image, and how an image is turned into listing text. The tests
 * build small images from blocks of region code, offset and bytes, then compare the text or the
 * blocks that come back. CheckConfigBits and ListImage are given no sink, so their tests install a
 * recording one first and read the lines and questions from it. FormatRegion returns its text
 * directly.
 */
#include <gtest/gtest.h>

#include "bootload/config_check.h"
#include "bootload/listing.h"
#include "bootload/regions.h"
#include "image_test_util.h"
#include "support/recording_sink.h"

namespace {

// Takes the values in row order, so the tests that place them at offset 0 rely on row n describing
// the byte at 0x300000 + n.
std::vector<std::uint8_t> Defaults()
{
    std::vector<std::uint8_t> bytes;
    for (const CONFIGDEFAULT& row : kDefaultConfig)
        bytes.push_back(row.value);
    return bytes;
}

// The index is not range-checked, so it must lie inside the default table.
std::vector<std::uint8_t> DefaultsWith(std::size_t index, std::uint8_t value)
{
    std::vector<std::uint8_t> bytes = Defaults();
    bytes[index] = value;
    return bytes;
}

// An empty warnings list also means that no question may be asked.
struct ConfigCase {
    const char* name;
    std::vector<BlockDef> blocks;
    std::vector<std::string> warnings;
};

}  // namespace

// An unknown code gives 0xFFFF for both words. 0x100 is among them because a lookup that kept only
// the low eight bits would take it for region 0x00.
TEST(RegionBase, UpperAndLowWords)
{
    const struct {
        std::uint32_t code;
        std::uint16_t upper, low;
    } cases[] = {{0x00, 0x0000, 0x0000}, {0x20, 0x0020, 0x0000}, {0x30, 0x0030, 0x0000}, {0x3F, 0x003F, 0xFFFE},
                 {0xF0, 0x00F0, 0x0000}, {0x01, 0xFFFF, 0xFFFF}, {0x21, 0xFFFF, 0xFFFF}, {0x100, 0xFFFF, 0xFFFF}};
    for (const auto& c : cases) {
        EXPECT_EQ(RegionUpperWord(c.code), c.upper) << c.code;
        EXPECT_EQ(RegionLowWord(c.code), c.low) << c.code;
    }
}

TEST(CheckConfigBits, WarningsInOrderThenOneQuestion)
{
    // Only bytes present in the image are tested: a lone byte at offset 0x000B gives its own
    // warning and none for the absent ones. One byte can fail several tests, as 0x1B at offset 0
    // gives the first three warnings of the last case.
    const ConfigCase cases[] = {
        {"no configuration data", {{0x00, 0x0000, {1, 2, 3}}}, {}},
        {"the defaults", {{0x30, 0x0000, Defaults()}}, {}},
        {"differs only where nothing is tested", {{0x30, 0x0000, DefaultsWith(8, 0x0C)}}, {}},
        {"beyond the table", {{0x30, 0x000E, {0x00, 0x00}}}, {}},
        {"0x00 at 0x300000",
         {{0x30, 0x0000, {0x00}}},
         {"WARNING - USB Clock Selection is not [ clk_src__from_96MHz_PLL/2] ",
          "WARNING - OSC Select  is not [ div by 5 {20 MHz input} ]"}},
        {"CPU clock divided", {{0x30, 0x0000, {0x3C}}},
         {"WARNING - CPU Sys Clock Select is not [ no divide (=/2 in PLL mode) ] "}},
        {"boot block writable", {{0x30, 0x000B, {0x80}}}, {"WARNING -  Table Write Protect Boot is not [ Enabled ]"}},
        {"watchdog on", {{0x30, 0x0003, {0x1F}}}, {"WARNING - Watchdog Timer is not [ Disabled ]"}},
        {"every test fails, in table order",
         {{0x30, 0x0000, {0x1B, 0x00, 0x00, 0x01, 0x00, 0x02, 0x04}}, {0x30, 0x000B, {0x00}}},
         {"WARNING - USB Clock Selection is not [ clk_src__from_96MHz_PLL/2] ",
          "WARNING - CPU Sys Clock Select is not [ no divide (=/2 in PLL mode) ] ",
          "WARNING - OSC Select  is not [ div by 5 {20 MHz input} ]",
          "WARNING - Oscillator is not [ HS: HS+PLL, USB-HS ]",
          "WARNING - USB Voltage Regulator  is not [ Enabled ]", "WARNING - Watchdog Timer is not [ Disabled ]",
          "WARNING -  Port B A/D is not [ configured as Digital I/O ]",
          "WARNING -  Low Voltage Programming is not [ Disabled ]",
          "WARNING -  Table Write Protect Boot is not [ Enabled ]"}},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordingSink sink;
        // The answer is queued before the call, and CheckConfigBits must hand it back. Without
        // warnings it stays unused and the result is empty.
        sink.answers = {EAnswer::No};
        CScopedReportSink scope(&sink);
        const std::optional<EAnswer> answer = CheckConfigBits(MakeImage(c.blocks));
        EXPECT_EQ(sink.logLines, c.warnings);
        if (c.warnings.empty()) {
            EXPECT_FALSE(answer.has_value());
            EXPECT_TRUE(sink.questions.empty());
        } else {
            EXPECT_EQ(answer, EAnswer::No);
            // Stops the test here if no question came, since the next check reads element 0.
            ASSERT_EQ(sink.questions.size(), 1u);
            EXPECT_EQ(sink.questions[0],
                      "Configuration Data\n"
                      "Configuration data contained in this hex file is\r\ndifferent from the board's default "
                      "setting.\r\n\nUsing a different setting could cause the bootload\r\ninterface to stop "
                      "functioning.\r\n\nClick:\r\nYes - To use the setting contained in the hex file.\r\nNo - To "
                      "use the board's default setting.\r\nCancel - To use the board's current setting.\r\n");
        }
    }
}

TEST(ApplyConfigAnswer, YesKeepsNoRestoresDefaultsCancelLeavesTheBoardAlone)
{
    // Configuration data is split into two blocks, with a gap between them, to show that an answer
    // deals with the whole region.
    const HEXMEMIMAGE loaded = MakeImage({{0x00, 0x0800, {1}}, {0x30, 0x0000, {0x00, 0x00}}, {0x30, 0x000B, {0x80}}});

    HEXMEMIMAGE yes = loaded;
    ApplyConfigAnswer(yes, EAnswer::Yes);
    EXPECT_EQ(Blocks(yes), Blocks(loaded));

    HEXMEMIMAGE no = loaded;
    ApplyConfigAnswer(no, EAnswer::No);
    // Both partial blocks give way to a single one holding the full table, and program memory is
    // untouched.
    EXPECT_EQ(Blocks(no), (std::vector<BlockDef>{{0x00, 0x0800, {1}}, {0x30, 0x0000, Defaults()}}));
    EXPECT_TRUE(no.valid);

    HEXMEMIMAGE cancel = loaded;
    ApplyConfigAnswer(cancel, EAnswer::Cancel);
    // With the configuration blocks gone, the image carries nothing for that region.
    EXPECT_EQ(Blocks(cancel), (std::vector<BlockDef>{{0x00, 0x0800, {1}}}));
}

TEST(FormatRegion, LinesOfSixteenEveryBlockOnItsOwnLine)
{
    std::vector<std::uint8_t> twenty(20, 0xAA);
    const HEXMEMIMAGE image = MakeImage({{0x00, 0x0000, twenty},
                                         {0x00, 0x0800, {0x01, 0x02}},
                                         {0xF0, 0x0000, {0x01, 0x02, 0x03}},
                                         {0x3F, 0xFFFE, {0x40, 0x12}}});
    // The short second line does not get filled from the next block: 0x0800 starts a line of its
    // own. CR LF stands between lines only, with none after the last.
    EXPECT_EQ(FormatRegion(0x00, image),
              "000000  AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA\r\n"
              "000010  AA AA AA AA\r\n"
              "000800  01 02");
    EXPECT_EQ(FormatRegion(0xF0, image), "F00000  01 02 03");
    EXPECT_EQ(FormatRegion(0x3F, image), "3FFFFE  40 12");
    EXPECT_EQ(FormatRegion(0x20, image), "");
    EXPECT_EQ(FormatRegion(0x10, image), "");

    const std::string full = FormatRegion(0x00, MakeImage({{0x00, 0x0000, std::vector<std::uint8_t>(0x8000, 0)}}));
    // 0x8000 bytes make 2048 lines of 55 characters (6 address digits, 2 spaces, 16 pairs with 15
    // spaces between), joined by 2047 CR LF pairs.
    EXPECT_EQ(full.size(), 2048 * 55 + 2047 * 2u);
    EXPECT_EQ(full.substr(full.size() - 55, 7), "007FF0 ");
    // Past 64 KiB the address keeps its six digits.
    const std::string past = FormatRegion(0x00, MakeImage({{0x00, 0xFFF0, std::vector<std::uint8_t>(32, 0)}}));
    // The second line starts at 57, after 55 characters and CR LF, and its address is 0xFFF0 +
    // 0x10.
    EXPECT_EQ(past.substr(57, 7), "010000 ");
}

TEST(ListImage, HeaderHeadingsAndOneEmptyLineAfterEachRegion)
{
    CRecordingSink sink;
    CScopedReportSink scope(&sink);
    // Only one region has data, yet all five headings appear, each region closed by an empty line.
    ListImage(MakeImage({{0xF0, 0x0000, {0x01, 0x02, 0x03}}}));
    EXPECT_EQ(sink.logLines, (std::vector<std::string>{"Addr:  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F", "",
                                                       "PROGRAM MEMORY:", "", "EEPROM MEMORY:", "F00000  01 02 03", "",
                                                       "USER ID MEMORY:", "", "CONFIGURATION MEMORY:", "",
                                                       "DEVICE ID MEMORY:", ""}));
}
