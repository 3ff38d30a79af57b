/*
 * Checks the way from a memory image to a hex file on disk, one layer at a time. Single records
 * and whole images are compared with literal text, then random images are formatted and loaded
 * back into the same blocks. The file tests use the fixture's folder and image: a save writes a
 * temporary file beside the target and replaces the target on commit, so they count the folder's
 * entries to find leftovers. In the two-step form, Open comes first and CommitHexFile then writes
 * the image.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "image/hexfile.h"
#include "image_test_util.h"
#include "save_test_util.h"
#include "support/recording_sink.h"

// The arguments are count, address, type, data and start offset. A count of -1 takes everything
// from the start offset on. The checksum brings the sum of all record bytes to 0 modulo 256: 02 +
// 04 + 30 is 36 hex, so CA.
TEST(FormatHexRecord, CountAddressTypeChecksum)
{
    const CByteBuf bytes = Bytes({0x41, 0x42, 0x43, 0x44});
    EXPECT_EQ(FormatHexRecord(-1, 0x0000, 0x01, CByteBuf(), 0), ":00000001FF\r\n");
    EXPECT_EQ(FormatHexRecord(-1, 0x0000, 0x04, Bytes({0x00, 0x30}), 0), ":020000040030CA\r\n");
    EXPECT_EQ(FormatHexRecord(1, 0x0000, 0x00, bytes, 0), ":0100000041BE\r\n");
    // 16 bytes are asked for but two remain from offset 2, so the length is 02. The bytes sum to
    // 0x201, whose low byte 01 gives the checksum FF.
    EXPECT_EQ(FormatHexRecord(16, 0xABCD, 0x00, bytes, 2), ":02ABCD004344FF\r\n");
    EXPECT_EQ(FormatHexRecord(-1, 0x0001, 0x00, bytes, 1), ":0300010042434433\r\n");
    EXPECT_EQ(FormatHexRecord(-1, 0x0000, 0x00, bytes, 9), ":0000000000\r\n"); // start past the end
    // The length field has two hex digits, so 300 bytes are cut to 255.
    EXPECT_EQ(FormatHexRecord(-1, 0x0000, 0x00, Bytes(std::vector<std::uint8_t>(300, 0)), 0).substr(0, 3), ":FF");
}

struct SaveCase {
    const char* name;
    std::vector<BlockDef> blocks;
    std::vector<std::string> lines;
};

TEST(FormatHexImage, RecordsRegionsAndPages)
{
    // Data records hold at most 16 bytes and also stop at a 64 KiB page: 12 bytes from 0xFFF8
    // become 8 at FFF8, an address record for page 1 and 4 at 0000. Regions are written as 00, F0,
    // 30, 20, which differs from their order in the image.
    const SaveCase cases[] = {
        {"empty image", {}, {":00000001FF"}},
        {"three bytes", {{0x00, 0x0000, {1, 2, 3}}}, {":020000040000FA", ":03000000010203F7", ":00000001FF"}},
        {"twenty bytes",
         {{0x00, 0x0000, Counting(20)}},
         {":020000040000FA", ":10000000030A11181F262D343B424950575E656C78", ":04001000737A8188F6", ":00000001FF"}},
        {"each block gets its address record",
         {{0x00, 0x0000, {1}}, {0x00, 0x0800, {2}}},
         {":020000040000FA", ":0100000001FE", ":020000040000FA", ":0108000002F5", ":00000001FF"}},
        {"region order, device ID left out, empty blocks skipped",
         {{0x20, 0x0000, {0x11}}, {0x30, 0x0000, {0x24}}, {0x3F, 0xFFFE, {1, 2}}, {0xF0, 0x0000, {5}},
          {0x00, 0x0000, {}}, {0x00, 0x0100, {9}}},
         {":020000040000FA", ":0101000009F5", ":0200000400F00A", ":0100000005FA", ":020000040030CA", ":0100000024DB",
          ":020000040020DA", ":0100000011EE", ":00000001FF"}},
        {"unaligned block across a page",
         {{0x00, 0xFFF8, Counting(12)}},
         {":020000040000FA", ":08FFF800030A11181F262D3425", ":020000040001F9", ":040000003B424950E6", ":00000001FF"}},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SplitLines(FormatHexImage(MakeImage(c.blocks))), c.lines);
    }
}

TEST(FormatHexImage, BlockPastSixtyFourKiBGetsAnAddressRecordPerPage)
{
    // 0x10000 bytes fill 0x1000 records of 16, and the remaining 0x10 bytes make one more. Two
    // address records and the end record bring the total to 0x1000 + 4 lines, with the second
    // address record at index 0x1001.
    const std::vector<std::string> lines = SplitLines(FormatHexImage(MakeImage({{0x00, 0x0000, Counting(0x10010)}})));
    ASSERT_EQ(lines.size(), 1 + 0x1000 + 1 + 1 + 1u);
    EXPECT_EQ(lines[0], ":020000040000FA");
    EXPECT_EQ(lines[0x1001], ":020000040001F9");
    EXPECT_EQ(lines[0x1002].substr(0, 9), ":10000000");
    EXPECT_EQ(lines.back(), ":00000001FF");
}

TEST(HexRoundTrip, RandomImagesLoadBackAsTheSameBlocks)
{
    std::mt19937 random(20240611);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        std::vector<BlockDef> blocks;
        for (std::uint32_t code : kRegionCodes) {
            // The writer leaves the device ID out, so a block there could not load back.
            if (code == kRegionDeviceId)
                continue;
            // Ascending blocks with gaps between them; in program memory the last one may run
            // past 64 KiB.
            std::uint32_t next = random() % 64;
            const int count = static_cast<int>(random() % 4);
            for (int b = 0; b < count && next < 0xF000; ++b) {
                std::size_t size = 1 + random() % 300;
                // From next = 0xE000 the size is 0x2000 plus up to 0x2FF, so the block ends at 64
                // KiB or just beyond. It has to be the last one, because a block's start address
                // has 16 bits.
                if (code == kRegionProgram && b == count - 1 && random() % 2)
                    size = 0x10000 - next + random() % 0x300;
                std::vector<std::uint8_t> bytes(size);
                for (auto& byte : bytes)
                    byte = static_cast<std::uint8_t>(random());
                blocks.push_back({code, static_cast<std::uint16_t>(next), bytes});
                // The extra 1 keeps at least one byte free between blocks; blocks that touch could
                // load back as one and no longer compare equal.
                next += static_cast<std::uint32_t>(size) + 1 + random() % 0x800;
            }
        }
        const HEXMEMIMAGE image = MakeImage(blocks);
        CRecordingSink sink;
        CScopedReportSink scope(&sink);
        HEXMEMIMAGE loaded;
        ASSERT_TRUE(LoadHexText(loaded, FormatHexImage(image))) << sink.LogText();
        EXPECT_EQ(Blocks(loaded), Blocks(image));
    }
}

TEST_F(SaveHexFileTest, ReplacesTheFileWhole)
{
    const std::string path = folder + "out.hex";
    {
        std::ofstream old(path);
        old << "old content that is longer than nothing\n";
    }
    ASSERT_TRUE(SaveHexFile(image, path));
    EXPECT_EQ(ReadAll(path), FormatHexImage(image));
    EXPECT_EQ(FilesInFolder(), 1u); // no temporary left behind
}

TEST_F(SaveHexFileTest, FailuresLeaveTheTargetAsItWas)
{
    std::string error;
    EXPECT_FALSE(SaveHexFile(image, folder + "missing/out.hex", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(SaveHexFile(image, "", &error));
    // A folder as the target cannot be replaced.
    std::filesystem::create_directory(folder + "sub");
    EXPECT_FALSE(SaveHexFile(image, folder + "sub", &error));
    // The one entry is the folder sub itself, so none of the failed saves left a temporary file.
    EXPECT_EQ(FilesInFolder(), 1u);
}

TEST_F(SaveHexFileTest, ASaveOpenedAndNeverCommittedLeavesNothing)
{
    // The target is opened first (read opens it before it reads the board); a failure meanwhile
    // drops the save.
    const std::string old = folder + "old.hex";
    std::ofstream(old, std::ios::binary) << "keep me\n";
    // Each round drops its save at the closing brace. The count is 2 both times, old.hex plus the
    // temporary: new.hex does not exist yet, and a leftover from the first round would make it 3.
    for (const std::string& path : {old, folder + "new.hex"}) {
        CFileSave save;
        ASSERT_TRUE(save.Open(path, nullptr)) << path;
        EXPECT_EQ(FilesInFolder(), 2u) << "the temporary file is made at once";
    }
    EXPECT_EQ(FilesInFolder(), 1u);
    EXPECT_EQ(ReadAll(old), "keep me\n");

    std::string error;
    CFileSave nowhere;
    EXPECT_FALSE(nowhere.Open(folder + "missing/out.hex", &error));
    // With the system's reason ("No such file or directory", "The system cannot find the path specified").
    EXPECT_EQ(error.rfind("cannot create a file in the folder: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("cannot create a file in the folder: ").size()) << error;
    CFileSave save;
    ASSERT_TRUE(save.Open(old, &error));
    EXPECT_TRUE(CommitHexFile(save, image, &error)) << error;
    EXPECT_EQ(ReadAll(old), FormatHexImage(image));
    EXPECT_EQ(FilesInFolder(), 1u);
}

TEST_F(SaveHexFileTest, NamesAsTheUserGivesThem)
{
    // A name in UTF-8, as the program holds every name, and one of 255 characters, the longest
    // a name may be (the temporary file beside it must fit as well).
    const std::string names[] = {"Gr\xC3\xB6\xC3\x9F" "e \xE2\x9C\x93 \xE6\xB8\xA9\xE5\xBA\xA6.hex",
                                 std::string(255, 'n')};
    for (const std::string& name : names) {
        const std::string path = folder + name;
        // The bytes are passed on as UTF-8 explicitly, since a path made from a plain std::string
        // is read in the narrow system encoding on Windows.
        std::ofstream(std::filesystem::path(std::u8string(path.begin(), path.end()))) << "old\n";
        std::string error;
        ASSERT_TRUE(SaveHexFile(image, path, &error)) << error;
        HEXMEMIMAGE loaded;
        // Starts as an error so that the Ok below has to come from the loader.
        EHexFileRead read = EHexFileRead::ReadError;
        EXPECT_TRUE(LoadHexFile(loaded, path, nullptr, &read));
        EXPECT_EQ(read, EHexFileRead::Ok);
        EXPECT_EQ(Blocks(loaded), Blocks(image));
        EXPECT_EQ(FilesInFolder(), 1u);
        std::filesystem::remove(std::filesystem::path(std::u8string(path.begin(), path.end())));
    }
}
