// Programming only what changed, at the wire: the board ends as plain program leaves it, and only
// the rows and packets that differ are erased and written, plain, fast and pipelined.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "board/boardlist.h"
#include "board/bootcmd.h"
#include "board/usbapi.h"
#include "bootload/changed_program.h"
#include "bootload/device_ops.h"
#include "fake_library.h"
#include "flat_bootloader.h"
#include "support/recording_sink.h"

namespace {

// A bootloader whose program memory and user ID behave as flash: an erase sets its rows to 0xFF
// and a write can only clear bits, so a row written without being erased first shows.
struct CFlashBootloader : CFlatBootloader {
    std::optional<Packet> operator()(const Packet& out)
    {
        if (out.size() == 2 && out[0] == kCmdReadVersion)
            return Packet{0x00, 0x02, 0x02, 0x01};
        if (out.size() >= 5 && out[0] == kCmdEraseFlash) {
            for (std::uint32_t i = 0; i < out[1] * 64u; ++i)
                memory.erase(AddressOf(out) + i);
            return Packet{kCmdEraseFlash};
        }
        if (out.size() > 5 && out[0] == kCmdWriteFlash) {
            Packet written = out;
            for (size_t i = 5; i < written.size(); ++i)
                written[i] &= At(AddressOf(out) + static_cast<std::uint32_t>(i - 5));
            return ReadOrWrite(written);
        }
        return ReadOrWrite(out);
    }

    std::uint8_t At(std::uint32_t address) const
    {
        const auto it = memory.find(address);
        return it == memory.end() ? 0xFF : it->second;
    }

    // Everything program and read look at: program memory, EEPROM, user ID, configuration.
    std::vector<std::uint8_t> Contents() const
    {
        std::vector<std::uint8_t> bytes;
        const auto add = [&](std::uint32_t first, std::uint32_t count) {
            for (std::uint32_t a = first; a < first + count; ++a)
                bytes.push_back(At(a));
        };
        add(0x000000, 0x8000);
        add(kEepromSpace, 0x100);
        add(0x200000, 8);
        add(0x300000, 14);
        return bytes;
    }

    void Poke(std::uint32_t address, std::uint8_t value) { memory[address] = value; }
};

// One board on a fake library of its own, selected.
struct CWireBoard {
    CWireBoard()
    {
        fake.Bind(api);
        fake.instances["vid_04d8&pid_000b"] = {0};
        fake.responder = std::ref(board);
        list.SwitchMode(kModeBoot);
        EXPECT_TRUE(list.SelectByName("TESMAR FS USB 0 (Boot)"));
    }

    // The guard's read that starts every connection lies inside the bootloader's block.
    static bool IsGuard(const Packet& p) { return p[0] == kCmdReadFlash && AddressOf(p) + p[1] <= 0x800; }

    std::vector<Packet> WritesOf(std::uint8_t command) const
    {
        std::vector<Packet> packets;
        for (const Packet& p : fake.writes)
            if (p[0] == command && !IsGuard(p))
                packets.push_back(p);
        return packets;
    }

    std::vector<std::uint32_t> AddressesOf(std::uint8_t command) const
    {
        std::vector<std::uint32_t> addresses;
        for (const Packet& p : WritesOf(command))
            addresses.push_back(AddressOf(p));
        return addresses;
    }

    CUsbApi api{"/nonexistent-folder"};
    CFakeLibrary fake;
    CFlashBootloader board;
    CDemoBoardList list{api};
};

CByteBuf Counting(std::int32_t size, std::uint8_t first)
{
    std::vector<std::uint8_t> bytes(static_cast<size_t>(size));
    for (std::int32_t i = 0; i < size; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<std::uint8_t>(first + i * 13);
    return CByteBuf(bytes.data(), size);
}

// As an assembler writes it: code at 0x0800 (to 0x092F) and 0x1000 (to 0x10FF), two packets of
// EEPROM, a user ID and the configuration.
HEXMEMIMAGE Application(std::uint8_t first = 5)
{
    HEXMEMIMAGE image;
    image.FindRegion(kRegionProgram)->AddBlock(0x0800, Counting(0x130, first));
    image.FindRegion(kRegionProgram)->AddBlock(0x1000, Counting(0x100, first + 1));
    image.FindRegion(kRegionEeprom)->AddBlock(0x0000, Counting(0x20, first + 2));
    image.FindRegion(kRegionUserId)->AddBlock(0x0000, Counting(8, first + 3));
    image.FindRegion(kRegionConfig)->AddBlock(0x0000, Counting(14, first + 4));
    image.valid = true;
    return image;
}

// Every row of the application area and no 0xFF anywhere.
HEXMEMIMAGE Full(std::uint8_t first)
{
    std::vector<std::uint8_t> bytes(0x7800);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>((first + i * 7) % 0xFF);
    HEXMEMIMAGE image;
    image.FindRegion(kRegionProgram)->AddBlock(0x0800, CByteBuf(bytes.data(), 0x7800));
    image.valid = true;
    return image;
}

enum class EWay { Plain, Fast, Pipelined };

CHANGEDOPTIONS OptionsOf(EWay way)
{
    CHANGEDOPTIONS options;
    options.fast = way != EWay::Plain;
    options.fastOptions.pipeline = way == EWay::Pipelined;
    return options;
}

class ChangedWireTest : public testing::TestWithParam<EWay> {
protected:
    // Programs the image plainly, as a board that holds it already.
    static void Hold(CWireBoard& board, const HEXMEMIMAGE& image)
    {
        ASSERT_TRUE(ProgramDevice(board.list, image));
        board.fake.writes.clear();
        board.list.m_nExchanges = 0;
    }

    // Programs only what changed on the board, and then plainly from where it started; true when
    // the two end alike. The board is left as the first left it, with its packets; plan gets
    // what the comparison found.
    bool EndsAsPlainProgramLeavesIt(CWireBoard& board, const HEXMEMIMAGE& image, CHANGEPLAN& plan)
    {
        const std::map<std::uint32_t, std::uint8_t> start = board.board.memory;
        sink.ClearLog();
        EXPECT_TRUE(ProgramChanged(board.list, image, kAllMemories, OptionsOf(GetParam()), plan)) << sink.LogText();
        EXPECT_TRUE(sink.Warnings().empty()) << sink.LogText();
        const std::vector<std::string> log = sink.logLines;
        const std::vector<Packet> writes = board.fake.writes;
        const std::map<std::uint32_t, std::uint8_t> changed = board.board.memory;

        board.board.memory = start;
        EXPECT_TRUE(ProgramDevice(board.list, image));
        const std::vector<std::uint8_t> plain = board.board.Contents();
        board.board.memory = changed;
        board.fake.writes = writes;
        sink.logLines = log;

        const std::vector<std::uint8_t> mine = board.board.Contents();
        const auto [m, p] = std::mismatch(mine.begin(), mine.end(), plain.begin());
        EXPECT_EQ(m, mine.end()) << "first difference at byte " << (m - mine.begin()) << " of the contents";
        return mine == plain;
    }

    CRecordingSink sink;
    CScopedReportSink scoped{&sink};
};

TEST_P(ChangedWireTest, EndsAsPlainProgramLeavesIt)
{
    const struct Case {
        const char* board;
        std::function<void(CWireBoard&)> prepare;
        HEXMEMIMAGE image;
        std::uint32_t rowsWritten;
        std::uint32_t packetsWritten;
    } cases[] = {
        {"blank", [](CWireBoard&) {}, Application(), 9 + 1, 3},
        {"holding the file", [](CWireBoard& b) { Hold(b, Application()); }, Application(), 0, 0},
        {"changed behind its back",
         [](CWireBoard& b) {
             Hold(b, Application());
             b.board.Poke(0x000901, 0x00);                        // in the file's code
             b.board.Poke(0x002345, 0x12);                        // outside it: must end erased
             b.board.Poke(CFlatBootloader::kEepromSpace + 0x11, 0x00);
             b.board.Poke(0x300003, 0x00);
         },
         Application(), 2, 2},
        {"holding another version", [](CWireBoard& b) { Hold(b, Application(9)); }, Application(), 9 + 1, 3},
        {"a whole application area to change", [](CWireBoard& b) { Hold(b, Full(3)); }, Full(4), 480, 0},
        {"a user ID the file does not have", [](CWireBoard& b) { b.board.Poke(0x200002, 0x33); }, Full(4), 480 + 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        CWireBoard board;
        c.prepare(board);
        CHANGEPLAN plan;
        EXPECT_TRUE(EndsAsPlainProgramLeavesIt(board, c.image, plan));
        EXPECT_EQ(plan.counts.rowsWritten, c.rowsWritten);
        EXPECT_EQ(plan.counts.rowsWritten + plan.counts.rowsUnchanged, 481u);
        EXPECT_EQ(plan.counts.packetsWritten, c.packetsWritten);
        EXPECT_EQ(sink.logLines.back(), "MESSAGE - Programming successful!");
    }
}

TEST_P(ChangedWireTest, OnlyTheRowsAndPacketsThatDifferGoOut)
{
    CWireBoard board;
    Hold(board, Application());
    board.board.Poke(0x000901, 0x00);  // row 0x0900: the file's code to 0x092F, then blank
    board.board.Poke(0x001010, 0x00);  // rows 0x1000 and 0x1040, next to each other
    board.board.Poke(0x001040, 0x00);
    board.board.Poke(0x002345, 0x12);  // row 0x2340, outside the file: erased, nothing written
    board.board.Poke(CFlatBootloader::kEepromSpace + 0x11, 0x00);  // the second EEPROM packet
    CHANGEPLAN plan;
    ASSERT_TRUE(EndsAsPlainProgramLeavesIt(board, Application(), plan));

    const bool fast = GetParam() != EWay::Plain;
    const std::vector<Packet> erases = board.WritesOf(kCmdEraseFlash);
    if (fast)
        EXPECT_EQ(erases, (std::vector<Packet>{{0x03, 1, 0x00, 0x09, 0x00},
                                               {0x03, 2, 0x00, 0x10, 0x00},
                                               {0x03, 1, 0x40, 0x23, 0x00}}));
    else
        EXPECT_EQ(erases, (std::vector<Packet>{{0x03, 1, 0x00, 0x09, 0x00},
                                               {0x03, 1, 0x00, 0x10, 0x00},
                                               {0x03, 1, 0x40, 0x10, 0x00},
                                               {0x03, 1, 0x40, 0x23, 0x00}}));
    // The code packets of the rows that differ, the blank one after 0x092F left out.
    EXPECT_EQ(board.AddressesOf(kCmdWriteFlash),
              (std::vector<std::uint32_t>{0x0900, 0x0910, 0x0920, 0x1000, 0x1010, 0x1020, 0x1030, 0x1040, 0x1050,
                                          0x1060, 0x1070}));
    EXPECT_EQ(board.AddressesOf(kCmdWriteEeprom), (std::vector<std::uint32_t>{0x10}));
    EXPECT_TRUE(board.WritesOf(kCmdWriteConfig).empty());

    // The comparison: the application area in 59-byte reads, the EEPROM, user ID and
    // configuration the file has. Then what was written is read back: whole rows the fast way,
    // each packet at once the plain way.
    const std::vector<Packet> flashReads = board.WritesOf(kCmdReadFlash);
    ASSERT_GE(flashReads.size(), 521u);
    EXPECT_EQ(AddressOf(flashReads[0]), 0x000800u);
    EXPECT_EQ(flashReads[0][1], 59);
    std::vector<std::uint32_t> backs;
    for (size_t i = 522; i < flashReads.size(); ++i)  // the comparison's 521 and the user ID's
        backs.push_back(AddressOf(flashReads[i]));
    if (fast)
        EXPECT_EQ(backs, (std::vector<std::uint32_t>{0x0900, 0x093B, 0x1000, 0x103B, 0x1076, 0x2340, 0x237B}));
    else
        EXPECT_EQ(backs, (std::vector<std::uint32_t>{0x0900, 0x0910, 0x0920, 0x1000, 0x1010, 0x1020, 0x1030, 0x1040,
                                                     0x1050, 0x1060, 0x1070}));
    EXPECT_EQ(board.AddressesOf(kCmdReadEeprom), (std::vector<std::uint32_t>{0x00, 0x10}));

    EXPECT_EQ(plan.counts.rowsWritten, 4u);
    EXPECT_EQ(plan.counts.rowsUnchanged, 477u);
    EXPECT_EQ(sink.logLines[sink.logLines.size() - 2],
              "MESSAGE - 4 rows written, 477 rows left as they were; EEPROM and Config: 1 packet written, 2 packets "
              "left as they were");
}

TEST_P(ChangedWireTest, ABoardThatHoldsTheFileIsOnlyRead)
{
    CWireBoard board;
    Hold(board, Application());
    CHANGEPLAN plan;
    ASSERT_TRUE(ProgramChanged(board.list, Application(), kAllMemories, OptionsOf(GetParam()), plan)) << sink.LogText();
    for (std::uint8_t command : {kCmdEraseFlash, kCmdWriteFlash, kCmdWriteEeprom, kCmdWriteConfig})
        EXPECT_TRUE(board.WritesOf(command).empty()) << int(command);
    // The guard, 521 reads of the application area, one each of EEPROM, user ID, configuration.
    EXPECT_EQ(board.list.m_nExchanges, 1u + 521u + 3u);
    EXPECT_EQ(plan.counts.rowsWritten, 0u);
    EXPECT_EQ(plan.counts.packetsWritten, 0u);
    EXPECT_EQ(sink.logLines[sink.logLines.size() - 2],
              "MESSAGE - 0 rows written, 481 rows left as they were; EEPROM and Config: 0 packets written, 3 packets "
              "left as they were");
}

// A fault on the way fails with a warning; a comparison that fails changes nothing, and a
// second run leaves the board right.
TEST_P(ChangedWireTest, AFailureSaysWhyAndASecondRunMendsIt)
{
    const struct Case {
        const char* fault;
        std::function<bool(const Packet&)> hits;  // the packet whose answer is spoilt
        std::vector<std::string> warnings;
        bool changedNothing;
    } cases[] = {
        {"comparison read", [](const Packet& p) { return p[0] == kCmdReadFlash && AddressOf(p) == 0x0800 + 59 * 100; },
         {"WARNING - Failed to read FLASH to compare; nothing was changed."}, true},
        {"EEPROM comparison read", [](const Packet& p) { return p[0] == kCmdReadEeprom; },
         {"WARNING - Failed to read EEPROM to compare; nothing was changed."}, true},
        {"erase", [](const Packet& p) { return p[0] == kCmdEraseFlash; }, {"WARNING - Bad bootloader response on erase"},
         false},
        {"write", [](const Packet& p) { return p[0] == kCmdWriteFlash && AddressOf(p) == 0x0910; },
         {"WARNING - Bad bootloader response on write", "WARNING - Failed to program FLASH"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        CWireBoard board;
        Hold(board, Application(9));
        const std::vector<std::uint8_t> before = board.board.Contents();
        bool spoilt = false;
        board.fake.responder = [&](const Packet& out) {
            std::optional<Packet> answer = board.board(out);
            if (!spoilt && answer && c.hits(out)) {
                spoilt = true;
                (*answer)[0] ^= 0xFF;
            }
            return answer;
        };
        sink.ClearLog();
        CHANGEPLAN plan;
        EXPECT_FALSE(ProgramChanged(board.list, Application(), kAllMemories, OptionsOf(GetParam()), plan));
        EXPECT_EQ(sink.Warnings(), c.warnings) << sink.LogText();
        if (c.changedNothing) {
            EXPECT_EQ(board.board.Contents(), before);
        }
        EXPECT_TRUE(EndsAsPlainProgramLeavesIt(board, Application(), plan));
    }
}

TEST_P(ChangedWireTest, DryRunListsWhatDiffersAndTouchesNothing)
{
    CWireBoard board;
    Hold(board, Application());
    board.board.Poke(0x001010, 0x00);
    board.board.Poke(0x001040, 0x00);
    board.board.Poke(0x300003, 0x00);
    const std::vector<std::uint8_t> before = board.board.Contents();
    CHANGEPLAN plan;
    std::string firmware;
    ASSERT_TRUE(DryRunChanged(board.list, Application(), kAllMemories, OptionsOf(GetParam()), plan, firmware));
    EXPECT_EQ(firmware, "1.2");
    EXPECT_EQ(board.board.Contents(), before);
    for (std::uint8_t command : {kCmdEraseFlash, kCmdWriteFlash, kCmdWriteEeprom, kCmdWriteConfig})
        EXPECT_TRUE(board.WritesOf(command).empty()) << int(command);
    const std::vector<std::string> tail(sink.logLines.end() - 5, sink.logLines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "MESSAGE - 2 rows differ, 479 rows hold their bytes already; EEPROM and Config: 1 packet "
                        "differs, 2 packets hold their bytes already",
                        "MESSAGE - Would erase FLASH 0x001000 to 0x00107F (128 bytes)",
                        "MESSAGE - Would write FLASH 0x001000 to 0x00107F (128 bytes)",
                        "MESSAGE - Would write Config 0x300000 to 0x30000D (14 bytes)",
                        "MESSAGE - Dry run: would erase 128 bytes and write 142 bytes; nothing was changed.",
                    }))
        << sink.LogText();
}

// Some memories only: the others are neither read nor changed.
TEST_P(ChangedWireTest, OnlyTheNamedMemoriesAreComparedAndChanged)
{
    CWireBoard board;
    Hold(board, Application(9));
    CHANGEPLAN plan;
    ASSERT_TRUE(ProgramChanged(board.list, Application(), kMemoryEeprom, OptionsOf(GetParam()), plan)) << sink.LogText();
    EXPECT_TRUE(board.WritesOf(kCmdReadFlash).empty());
    EXPECT_TRUE(board.WritesOf(kCmdEraseFlash).empty());
    EXPECT_TRUE(board.WritesOf(kCmdWriteFlash).empty());
    EXPECT_EQ(board.AddressesOf(kCmdWriteEeprom), (std::vector<std::uint32_t>{0x00, 0x10}));
    EXPECT_EQ(sink.logLines[sink.logLines.size() - 2], "MESSAGE - EEPROM: 2 packets written, 0 packets left as they were");
}

INSTANTIATE_TEST_SUITE_P(Way, ChangedWireTest, testing::Values(EWay::Plain, EWay::Fast, EWay::Pipelined),
                         [](const testing::TestParamInfo<EWay>& info) {
                             return info.param == EWay::Plain ? "Plain" : info.param == EWay::Fast ? "Fast" : "Pipelined";
                         });

}  // namespace
