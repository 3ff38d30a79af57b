/*
 * Checks the in-memory side of hex images from the inside out: the byte buffer, then a region that
 * gathers bytes into blocks, then the image that holds the regions. The buffer tests are about
 * ownership: deep copies, emptied moved-from buffers and sources inside the buffer itself. The
 * region test replays sequences of appends and compares the resulting blocks and logged warnings.
 * The image tests rely on a fixed order of region codes, which Clear leaves in place.
 */
#include <gtest/gtest.h>

#include "image/hexmem.h"
#include "image_test_util.h"
#include "support/recording_sink.h"

TEST(ByteBuf, EmptyBufferHasNoData)
{
    CByteBuf buf;
    EXPECT_EQ(buf.GetSize(), 0);
    EXPECT_EQ(buf.GetData(), nullptr);
    const std::uint8_t byte = 7;
    buf.SetData(&byte, 0);
    EXPECT_EQ(buf.GetData(), nullptr);
    // The byte set here shows that a null source empties the buffer, even with a size of 5.
    buf.SetData(&byte, 1);
    buf.SetData(nullptr, 5);
    EXPECT_EQ(buf.GetSize(), 0);
}

TEST(ByteBuf, AppendKeepsOrderAndCopiesStaySeparate)
{
    CByteBuf buf = Bytes({1, 2, 3, 4, 5});
    const std::uint8_t more[] = {6, 7, 8};
    buf.Append(more, 3);
    EXPECT_EQ(ToVector(buf), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    CByteBuf copy = buf;
    copy.GetData()[0] = 99;
    EXPECT_EQ(buf.GetData()[0], 1);
    CByteBuf moved = std::move(copy);
    EXPECT_EQ(moved.GetSize(), 8);
    EXPECT_EQ(copy.GetSize(), 0); // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
}

TEST(ByteBuf, AppendAndSetFromItsOwnBytes)
{
    // The source lies inside the buffer and moves when the buffer grows.
    CByteBuf buf = Bytes({1, 2, 3});
    // Each round doubles the buffer, from 3 to 3072 bytes after ten, so the source has to stay
    // readable while the storage grows. Index 3071 is 3 * 1023 + 2, the last byte of a repeated 1,
    // 2, 3.
    for (int i = 0; i < 10; ++i)
        buf.Append(buf.GetData(), buf.GetSize());
    ASSERT_EQ(buf.GetSize(), 3 << 10);
    EXPECT_EQ(buf.GetData()[3071], 3);
    buf.SetData(buf.GetData() + 1, 2);
    EXPECT_EQ(ToVector(buf), (std::vector<std::uint8_t>{2, 3}));
}

TEST(ByteBuf, ManySmallAppendsBuildTheWholeContent)
{
    // One byte at a time, as the line parser and the board reads fill their buffers.
    CByteBuf buf;
    for (std::int32_t i = 0; i < (1 << 20); ++i) {
        const auto byte = static_cast<std::uint8_t>(i);
        buf.Append(&byte, 1);
    }
    ASSERT_EQ(buf.GetSize(), 1 << 20);
    EXPECT_EQ(buf.GetData()[(1 << 20) - 1], 0xFF);
}

struct AppendCase {
    const char* name;
    std::vector<std::pair<std::uint16_t, int>> appends; // address, byte count
    // The result of the final append; the loop overwrites earlier ones.
    bool lastResult;
    std::vector<std::pair<std::uint16_t, int>> blocks; // address, size afterwards
};

TEST(HexMemRegion, AppendAtExtendsStartsOrRefuses)
{
    // An append at the end of a block extends it, even when another block follows. The end is
    // compared in 16 bits: 0xFFF0 + 16 gives 0x0000, so the next 8 bytes join that block. Address
    // 0x0008 lies inside the first block, so that append is refused and the blocks stay as they
    // were.
    const AppendCase cases[] = {
        {"contiguous", {{0x0000, 16}, {0x0010, 16}}, true, {{0x0000, 32}}},
        {"gap", {{0x0000, 16}, {0x0100, 16}}, true, {{0x0000, 16}, {0x0100, 16}}},
        {"backwards", {{0x0100, 16}, {0x0000, 16}}, false, {{0x0100, 16}}},
        {"same address", {{0x0100, 1}, {0x0100, 1}}, false, {{0x0100, 1}}},
        {"wraps at 64 KiB", {{0xFFF0, 16}, {0x0000, 8}}, true, {{0xFFF0, 24}}},
        {"first deciding block wins", {{0x0000, 16}, {0x0100, 16}, {0x0008, 4}}, false, {{0x0000, 16}, {0x0100, 16}}},
        {"fills a gap", {{0x0000, 16}, {0x0100, 16}, {0x0010, 16}}, true, {{0x0000, 32}, {0x0100, 16}}},
        {"empty append starts a block", {{0x0000, 16}, {0x0040, 0}}, true, {{0x0000, 16}, {0x0040, 0}}},
    };
    for (const AppendCase& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordingSink sink;
        CScopedReportSink scope(&sink);
        HEXMEMREGION region(kRegionProgram);
        bool result = true;
        for (auto [address, count] : c.appends)
            result = region.AppendAt(address, Bytes(std::vector<std::uint8_t>(static_cast<std::size_t>(count), 0xAB)));
        EXPECT_EQ(result, c.lastResult);
        ASSERT_EQ(region.blocks.size(), c.blocks.size());
        for (std::size_t i = 0; i < c.blocks.size(); ++i) {
            EXPECT_EQ(region.blocks[i]->address, c.blocks[i].first);
            EXPECT_EQ(region.blocks[i]->data.GetSize(), c.blocks[i].second);
        }
        // The sink sees every append of the case, so a refusal logs exactly one warning and
        // accepted appends log nothing.
        EXPECT_EQ(sink.logLines, result ? std::vector<std::string>{}
                                        : std::vector<std::string>{"WARNING - Invalid address sequence"});
    }
}

TEST(HexMemImage, RegionsByCodeAndUpperWord)
{
    HEXMEMIMAGE image;
    const std::uint32_t order[] = {0x00, 0xF0, 0x20, 0x30, 0x3F};
    for (int i = 0; i < kRegionCount; ++i) {
        EXPECT_EQ(image.regions[i].code, order[i]);
        EXPECT_EQ(image.FindRegion(order[i]), &image.regions[i]);
    }
    // The lookup takes the code itself, not a full address: 0x3F0000 finds nothing although 0x3F
    // is a region.
    EXPECT_EQ(image.FindRegion(0x10), nullptr);
    EXPECT_EQ(image.FindRegion(0x3F0000), nullptr);

    // The tested words from 0x0001 to 0x001F fall into program memory, code 0, so its data may run
    // past 64 KiB. 0xFFFF as the result stands for no region.
    const std::pair<std::uint16_t, std::uint16_t> words[] = {
        {0x0000, 0x0000}, {0x0020, 0x0020}, {0x0030, 0x0030}, {0x003F, 0x003F}, {0x00F0, 0x00F0},
        {0x0001, 0x0000}, {0x0010, 0x0000}, {0x001F, 0x0000}, {0x0021, 0xFFFF}, {0x0100, 0xFFFF},
        {0x00F1, 0xFFFF}, {0xFFFF, 0xFFFF},
    };
    for (auto [upper, code] : words)
        EXPECT_EQ(RegionFromUpperWord(upper), code) << std::hex << upper;
}

TEST(HexMemImage, ClearKeepsCodesAndCopiesAreDeep)
{
    HEXMEMIMAGE image = MakeImage({{0x00, 0, {1, 2}}, {0xF0, 0, {3}}});
    EXPECT_TRUE(image.HasData());

    HEXMEMIMAGE copy = image;
    copy.regions[0].blocks[0]->data.GetData()[0] = 42;
    EXPECT_EQ(image.regions[0].blocks[0]->data.GetData()[0], 1);

    image.Clear();
    EXPECT_FALSE(image.valid);
    EXPECT_FALSE(image.HasData());
    for (int i = 0; i < kRegionCount; ++i)
        EXPECT_EQ(image.regions[i].code, kRegionCodes[i]);
    EXPECT_TRUE(copy.HasData());
}
