// Programming and verifying some memories only, the dry run, and the exchange trace, at the wire:
// which commands go out for each choice of memories, what stays on the board, and the trace line
// of each kind of exchange.
#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <set>

#include "board/boardlist.h"
#include "board/bootcmd.h"
#include "board/trace.h"
#include "board/usbapi.h"
#include "bootload/device_ops.h"
#include "bootload/fast_ops.h"
#include "bootload/program_plan.h"
#include "fake_library.h"
#include "flat_bootloader.h"
#include "support/recording_sink.h"

namespace {

// A bootloader over one flat memory that answers its version and erases the rows it is asked to.
struct CRowEraser : CFlatBootloader {
    std::optional<Packet> operator()(const Packet& out)
    {
        if (out[0] == kCmdReadVersion)
            return Packet{0x00, 0x02, 0x02, 0x01};
        if (out[0] == kCmdEraseFlash) {
            for (std::uint32_t i = 0; i < out[1] * 64u; ++i)
                memory.erase(AddressOf(out) + i);
            return Packet{kCmdEraseFlash};
        }
        return ReadOrWrite(out);
    }
};

CByteBuf Counting(std::int32_t size, std::uint8_t first)
{
    std::vector<std::uint8_t> bytes(static_cast<size_t>(size));
    for (std::int32_t i = 0; i < size; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<std::uint8_t>(first + i * 3);
    return CByteBuf(bytes.data(), size);
}

// An image of all four memories; its program memory has a blank tail that is never written.
HEXMEMIMAGE FourMemories(std::uint8_t first = 1)
{
    HEXMEMIMAGE image;
    CByteBuf code = Counting(0x40, first);
    const std::uint8_t blank[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    code.Append(blank, sizeof blank);
    image.FindRegion(kRegionProgram)->AddBlock(0x0800, code);
    image.FindRegion(kRegionEeprom)->AddBlock(0x0010, Counting(0x20, first));
    image.FindRegion(kRegionUserId)->AddBlock(0x0000, Counting(8, first));
    image.FindRegion(kRegionConfig)->AddBlock(0x0000, Counting(14, first));
    image.valid = true;
    return image;
}

// One bootloader board, selected.
class BootWire : public testing::Test {
protected:
    BootWire()
    {
        fake.Bind(api);
        fake.instances["vid_04d8&pid_000b"] = {0};
        fake.responder = std::ref(board);
        list.SwitchMode(kModeBoot);
        EXPECT_TRUE(list.SelectByName("TESMAR FS USB 0 (Boot)"));
        // What an earlier program left: an application at 0x0800.
        for (std::uint32_t i = 0; i < 0x100; ++i)
            board.memory[0x0800 + i] = static_cast<std::uint8_t>(i);
    }
    ~BootWire() override { SetExchangeTrace(false); }

    CRecordingSink sink;
    CScopedReportSink scoped{&sink};
    CUsbApi api{"/nonexistent-folder"};
    CFakeLibrary fake;
    CRowEraser board;
    CDemoBoardList list{api};
};

// The same for both ways of writing: packet by packet, and fast.
class MemoriesWireTest : public BootWire, public testing::WithParamInterface<bool> {
protected:
    bool Program(const HEXMEMIMAGE& image, unsigned memories)
    {
        return GetParam() ? FastProgramDevice(list, image, FASTOPTIONS{}, memories)
                          : ProgramDevice(list, image, memories);
    }
    EVerifyResult Verify(const HEXMEMIMAGE& image, unsigned memories)
    {
        return GetParam() ? FastVerifyDevice(list, image, FASTOPTIONS{}, memories) : VerifyDevice(list, image, memories);
    }

    // The command bytes written, and the first address each erase went to.
    std::set<std::uint8_t> Commands() const
    {
        std::set<std::uint8_t> commands;
        for (const Packet& p : fake.writes)
            commands.insert(p[0]);
        return commands;
    }
    std::set<std::uint32_t> ErasedRows() const
    {
        std::set<std::uint32_t> rows;
        for (const Packet& p : fake.writes)
            if (p[0] == kCmdEraseFlash)
                rows.insert(AddressOf(p) & 0xFF0000);
        return rows;
    }
};

TEST_P(MemoriesWireTest, ProgramErasesAndWritesOnlyTheNamedMemories)
{
    const struct {
        unsigned memories;
        std::set<std::uint8_t> commands;  // besides the reads of the read-backs
        std::set<std::uint32_t> erased;   // the pages of the rows erased: 0 for the application, 0x200000
    } cases[] = {
        {kAllMemories, {0x02, 0x03, 0x05, 0x07}, {0x000000, 0x200000}},
        {kMemoryEeprom, {0x05}, {}},
        {kMemoryFlash | kMemoryConfig, {0x02, 0x03, 0x07}, {0x000000}},
        {kMemoryUserId, {0x02, 0x03}, {0x200000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(MemoryNames(c.memories));
        fake.writes.clear();
        const HEXMEMIMAGE image = FourMemories(static_cast<std::uint8_t>(c.memories));
        ASSERT_TRUE(Program(image, c.memories)) << sink.LogText();
        std::set<std::uint8_t> commands = Commands();
        commands.erase(kCmdReadFlash);
        commands.erase(kCmdReadEeprom);
        commands.erase(kCmdReadConfig);
        EXPECT_EQ(commands, c.commands);
        EXPECT_EQ(ErasedRows(), c.erased);
        EXPECT_EQ(Verify(image, c.memories), EVerifyResult::Same) << sink.LogText();
    }
}

TEST_P(MemoriesWireTest, WithoutFlashTheApplicationStays)
{
    HEXMEMIMAGE image = FourMemories();
    ASSERT_TRUE(Program(image, kMemoryEeprom | kMemoryConfig)) << sink.LogText();
    for (std::uint32_t i = 0; i < 0x100; ++i)
        ASSERT_EQ(board.memory[0x0800 + i], i) << i;
    // The board's program memory is not the file's, but nothing of it is compared.
    EXPECT_EQ(Verify(image, kMemoryEeprom | kMemoryConfig), EVerifyResult::Same) << sink.LogText();
    EXPECT_EQ(Verify(image, kAllMemories), EVerifyResult::Differs) << sink.LogText();
}

TEST_P(MemoriesWireTest, RefusalsLookOnlyAtTheNamedMemories)
{
    // Code assembled at 0x0000 (the bootloader's area) next to EEPROM data.
    HEXMEMIMAGE atZero;
    atZero.FindRegion(kRegionProgram)->AddBlock(0x0000, Counting(0x20, 9));
    atZero.FindRegion(kRegionEeprom)->AddBlock(0x0000, Counting(4, 9));
    const std::string bootBlock = "MESSAGE - 0x0000 to 0x07FF (the bootloader) is not written: 32 bytes of the file";
    const struct {
        unsigned memories;
        bool programmed;
        std::string said;  // a line of the log, or "" when the boot-block message must not be there
    } cases[] = {
        {kAllMemories, true, bootBlock},
        {kMemoryEeprom, true, ""},
        {kMemoryFlash, false, "WARNING - The file's program memory lies only in 0x0000 to 0x07FF (the bootloader), "
                              "which is never written; the application starts at 0x0800. Nothing was programmed."},
        {kMemoryUserId | kMemoryConfig, false, "WARNING - The file holds no data for UserID or Config; nothing was "
                                               "programmed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(MemoryNames(c.memories));
        sink.logLines.clear();
        fake.writes.clear();
        EXPECT_EQ(Program(atZero, c.memories), c.programmed) << sink.LogText();
        const auto& log = sink.logLines;
        if (c.said.empty())
            EXPECT_EQ(std::find(log.begin(), log.end(), bootBlock), log.end()) << sink.LogText();
        else
            EXPECT_NE(std::find(log.begin(), log.end(), c.said), log.end()) << sink.LogText();
        // A refusal comes before the board is touched.
        EXPECT_EQ(fake.writes.empty(), !c.programmed);
    }
    EXPECT_EQ(Verify(atZero, kMemoryConfig), EVerifyResult::Differs);
    EXPECT_EQ(sink.logLines.back(), "WARNING - The file holds no data for Config; nothing was compared.");
}

TEST_F(BootWire, DryRunAsksForTheVersionAloneAndSaysThePlan)
{
    const auto before = board.memory;
    PROGRAMPLAN plan;
    std::string firmware;
    ASSERT_TRUE(DryRunProgram(list, FourMemories(), kMemoryFlash | kMemoryEeprom, plan, firmware)) << sink.LogText();
    // The connection's guard (a read inside the bootloader's block), then the version request.
    ASSERT_EQ(fake.writes.size(), 2u);
    EXPECT_EQ(fake.writes[0][0], 0x01);
    EXPECT_LE(fake.writes[0][2] | (fake.writes[0][3] << 8) | (fake.writes[0][4] << 16), 0x7FF);
    EXPECT_EQ(fake.writes[1], (Packet{0x00, 0x02}));
    EXPECT_EQ(board.memory, before);
    EXPECT_EQ(firmware, "1.2");
    const std::vector<std::string> said(sink.logLines.end() - 5, sink.logLines.end());
    EXPECT_EQ(said, (std::vector<std::string>{
                        "MESSAGE - USB Bootloader Firmware Version 1.2",
                        "MESSAGE - Would erase FLASH 0x000800 to 0x007FFF (30720 bytes)",
                        "MESSAGE - Would write FLASH 0x000800 to 0x00083F (64 bytes)",
                        "MESSAGE - Would write EEPROM 0x000010 to 0x00002F (32 bytes)",
                        "MESSAGE - Dry run: would erase 30720 bytes and write 96 bytes; nothing was changed.",
                    }));
}

INSTANTIATE_TEST_SUITE_P(Way, MemoriesWireTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Fast" : "PacketByPacket"; });

TEST(PlanProgram, ErasesAndWritesInProgramsOrder)
{
    HEXMEMIMAGE image = FourMemories();
    // A whole board read back: its bootloader area is left out, and so is a block of nothing but 0xFF.
    const std::uint8_t blank[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    image.FindRegion(kRegionProgram)->AddBlock(0x0000, Counting(0x810, 0));
    image.FindRegion(kRegionProgram)->AddBlock(0x2000, CByteBuf(blank, sizeof blank));
    const PROGRAMPLAN plan = PlanProgram(image);
    std::vector<std::string> steps;
    for (const PLANSTEP& step : plan.steps)
        steps.push_back(std::string(step.erase ? "erase " : "write ") + step.memory + " " + std::to_string(step.first) +
                        "+" + std::to_string(step.bytes));
    EXPECT_EQ(steps, (std::vector<std::string>{"erase FLASH 2048+30720", "write FLASH 2048+64", "write FLASH 2048+16",
                                               "write EEPROM 16+32", "erase UserData 2097152+64",
                                               "write UserID 2097152+8", "write Config 3145728+14"}));
    EXPECT_EQ(plan.bootBlockBytes, 0x800u);
    EXPECT_EQ(plan.EraseBytes(), 30720u + 64u);
    EXPECT_EQ(plan.WriteBytes(), 64u + 16u + 32u + 8u + 14u);
    EXPECT_EQ(PlanProgram(image, kMemoryConfig).steps.size(), 1u);
}

// One trace line per exchange, whichever way the exchange went.
class TraceWireTest : public BootWire, public testing::WithParamInterface<bool> {};

TEST_P(TraceWireTest, EachExchangeHasOneLineWithItsFigures)
{
    SetExchangeTrace(true);
    ASSERT_TRUE(list.Connect());
    ASSERT_TRUE(ReadRegion(kRegionProgram, list, 0x000800, 60).has_value());
    // The configuration read gets no answer.
    const auto answer = fake.responder;
    fake.responder = [answer](const Packet& p) { return p[0] == 0x06 ? std::nullopt : answer(p); };
    EXPECT_FALSE(ReadRegion(kRegionConfig, list, 0x300000, 14).has_value());
    fake.responder = answer;
    // After the time-out the next request's guard goes first, and its write fails.
    fake.failNextWrite = EIO;
    EXPECT_FALSE(ResetBoard(list));
    EXPECT_TRUE(ResetBoard(list));
    list.Disconnect();

    // The guard's reads (inside the bootloader's block, at an address that changes) apart.
    const std::regex guard("trace cmd=0x01 addr=0x000[0-7][0-9A-F]{2} len=[0-9]+ out=5 in=([0-9]+/[0-9]+) "
                           "result=([a-z:0-9-]+) us=N");
    std::vector<std::string> lines, guards;
    for (const std::string& line : sink.traceLines) {
        const std::string shown = std::regex_replace(line, std::regex(" us=[0-9]+$"), " us=N");
        std::smatch m;
        if (std::regex_match(shown, m, guard) && shown.find("addr=0x000800") == std::string::npos)
            guards.push_back(m[2].str());
        else
            lines.push_back(shown);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "trace cmd=0x01 addr=0x000800 len=59 out=5 in=64/64 result=ok us=N",
                         "trace cmd=0x01 addr=0x00083B len=1 out=5 in=6/6 result=ok us=N",
                         "trace cmd=0x06 addr=0x300000 len=14 out=5 in=0/19 result=read-failed:" +
                             std::to_string(CFakeLibrary::SystemCode(ETIMEDOUT)) + " us=N",
                         "trace cmd=0xFF addr=- len=- out=1 in=0/0 result=ok us=N",
                     }));
    EXPECT_EQ(guards, (std::vector<std::string>{"ok", "write-failed:" + std::to_string(CFakeLibrary::SystemCode(EIO)), "ok"}));

    // The fast operations' exchanges, two in flight at once when pipelined, each have their line.
    sink.traceLines.clear();
    fake.writes.clear();
    FASTOPTIONS pipelined;
    pipelined.pipeline = GetParam();
    ASSERT_TRUE(FastProgramDevice(list, FourMemories(), pipelined)) << sink.LogText();
    EXPECT_EQ(sink.traceLines.size(), fake.writes.size());
    for (const std::string& line : sink.traceLines)
        EXPECT_TRUE(std::regex_match(line, std::regex("trace cmd=0x0[0-7] addr=0x[0-9A-F]{6} len=[0-9]+ out=[0-9]+ "
                                                      "in=([0-9]+)/\\1 result=ok us=[0-9]+")))
            << line;
}

INSTANTIATE_TEST_SUITE_P(Depth, TraceWireTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Pipelined" : "OneAtATime"; });

}  // namespace
