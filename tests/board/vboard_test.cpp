// The bootload and demo operations end to end: through the real transport library against the
// virtual board, with the server's fault injection for the failures.
#include <cerrno>
#include <cstring>
#include <thread>

#include "board/bootcmd.h"
#include "board/democmd.h"
#include "bootload/device_ops.h"
#include "demo/readings.h"
#include "system_error.h"
#include "vboard_fixture.h"

namespace {

// Boards are numbered from 0 within a mode, so this name means whichever boot board comes first,
// also after another one was unplugged.
const char* kBootBoard = "TESMAR FS USB 0 (Boot)";

// Steps of 7 make neighbouring bytes differ, and the values repeat only after 256 bytes.
// Pattern(0x900, 1) therefore holds 0x01 again at 0x800 (1 + 2048 * 7 = 0x3801), the first byte
// that gets programmed.
CByteBuf Pattern(std::int32_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(static_cast<size_t>(size));
    for (std::int32_t i = 0; i < size; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<std::uint8_t>(seed + i * 7);
    return CByteBuf(bytes.data(), size);
}

// Program memory 0x0800..0x08FF (ending in blank bytes), 16 EEPROM bytes, the user ID and the
// board's default configuration bytes.
HEXMEMIMAGE SmallImage()
{
    HEXMEMIMAGE image;
    CByteBuf program = Pattern(0x900, 1);
    // Erased flash reads as 0xFF, so this tail matches on the board whether or not it is written.
    for (std::int32_t i = 0x8F0; i < 0x900; ++i)
        program.GetData()[i] = 0xFF;
    image.FindRegion(0x00)->AddBlock(0x0000, program);
    image.FindRegion(0xF0)->AddBlock(0x0000, Pattern(16, 0x40));
    image.FindRegion(0x20)->AddBlock(0x0000, Pattern(8, 0x90));
    const std::uint8_t config[14] = {0x24, 0x0E, 0x3F, 0x1E, 0x00, 0x81, 0x81,
                                     0x00, 0x0F, 0xC0, 0x0F, 0xA0, 0x0F, 0x40};
    image.FindRegion(0x30)->AddBlock(0x0000, CByteBuf(config, 14));
    image.valid = true;
    return image;
}

// Takes the region's first block; at(0) throws if there is none, which fails the test instead of
// reading past the end. The result refers to the block's own data, so the image must outlive it.
const CByteBuf& OnlyBlock(const HEXMEMIMAGE& image, std::uint32_t code)
{
    return image.FindRegion(code)->blocks.at(0)->data;
}

// SmallImage holds program memory from 0x0000, as a board read back does.
const std::vector<std::string> kProgramLog = {
    "MESSAGE - 0x0000 to 0x07FF (the bootloader) is not written: 2048 bytes of the file",
    "MESSAGE - Erasing FLASH...",   "MESSAGE - Programming FLASH...",    "MESSAGE - Programming EEPROM...",
    "MESSAGE - Erasing UserData...", "MESSAGE - Programming UserID...",  "MESSAGE - Programming Config...",
    "MESSAGE - Programming successful!",
};

TEST_F(VBoardTest, LibraryBesideTheProgramIsBoundAndReleased)
{
    StartServer("boot");
    // A second binding next to the fixture's own, so that this one can be released by hand.
    CUsbApi api;
    ASSERT_TRUE(api.IsLoaded());
    EXPECT_NE(api.m_pfnGetDLLVersion, nullptr);
    EXPECT_NE(api.m_pfnReadInt, nullptr);
    EXPECT_EQ(api.m_pfnGetDLLVersion(), 0x00010000u);
    api.Release();
    EXPECT_FALSE(api.IsLoaded());
    EXPECT_EQ(api.m_pfnOpen, nullptr);
    EXPECT_TRUE(sink.warningBoxes.empty());
}

// One board goes through the whole cycle, and each stage relies on what the one before left: the
// read and the first verify need the programmed image, the second verify needs the erase.
TEST_F(VBoardTest, ProgramReadEraseAndExecute)
{
    StartServer("boot");
    Select(kModeBoot, kBootBoard);
    const HEXMEMIMAGE image = SmallImage();
    ASSERT_TRUE(ProgramDevice(List(), image));
    EXPECT_EQ(sink.logLines, kProgramLog);
    // ProgramDevice opens the connection itself and closes it at the end, which is why Select
    // alone comes before it.
    EXPECT_FALSE(List().m_bConnected);

    sink.logLines.clear();
    HEXMEMIMAGE read;
    ASSERT_TRUE(ReadDevice(List(), read));
    EXPECT_TRUE(read.valid);
    EXPECT_EQ(sink.logLines.front(), "MESSAGE - Reading Device...");
    EXPECT_EQ(sink.logLines.back(), "MESSAGE - Read Completed");
    EXPECT_EQ(sink.LastStatus(), "  Ready");
    // Whole memories are read, not just what the image filled. Region 0x3F has no data in
    // SmallImage; its two bytes come from the board alone.
    const struct {
        std::uint32_t code;
        std::int32_t size;
    } sizes[] = {{0x00, 0x8000}, {0xF0, 0x100}, {0x20, 8}, {0x30, 14}, {0x3F, 2}};
    for (const auto& s : sizes)
        EXPECT_EQ(OnlyBlock(read, s.code).GetSize(), s.size) << std::hex << s.code;
    EXPECT_EQ(read.FindRegion(0x3F)->blocks[0]->address, 0xFFFE);
    const CByteBuf& flash = OnlyBlock(read, 0x00);
    // Compared from 0x800 only: the file's bytes below that are not written, so the board keeps
    // its own there.
    EXPECT_EQ(0, std::memcmp(flash.GetData() + 0x800, OnlyBlock(image, 0x00).GetData() + 0x800, 0x100));
    EXPECT_EQ(0, std::memcmp(OnlyBlock(read, 0xF0).GetData(), OnlyBlock(image, 0xF0).GetData(), 16));
    EXPECT_EQ(OnlyBlock(read, 0x20), OnlyBlock(image, 0x20));
    EXPECT_EQ(OnlyBlock(read, 0x30), OnlyBlock(image, 0x30));
    EXPECT_EQ(VerifyDevice(List(), image), EVerifyResult::Same);

    sink.logLines.clear();
    ASSERT_TRUE(EraseDevice(List()));
    EXPECT_EQ(sink.logLines, (std::vector<std::string>{
                                 "MESSAGE - Erasing Flash from 0x0800 to 0x7FFF...", "MESSAGE - Erasing FLASH...",
                                 "MESSAGE - Verifying Flash from 0x0800 to 0x7FFF...",
                                 "MESSAGE - Erase Completed and Verified."}));
    EXPECT_EQ(VerifyDevice(List(), image), EVerifyResult::Differs);
    // The comparison starts at 0x800, where Pattern gave 0x01 and the erase left 0xFF.
    EXPECT_TRUE(HasLine("WARNING - Verify failed at 0x000800: Expected(0x01) Actual(0xFF)"));

    sink.logLines.clear();
    Select(kModeBoot, kBootBoard);
    EXPECT_TRUE(ExecuteDevice(List()));
    EXPECT_EQ(sink.logLines, (std::vector<std::string>{"MESSAGE - Board has been Reset"}));
}

// When no memories are named, the image's contents decide only what is written: flash and user ID
// rows are erased although this image holds nothing for them.
TEST_F(VBoardTest, ProgrammingOnlyEepromStillErasesFlashAndUserId)
{
    StartServer("boot");
    Select(kModeBoot, kBootBoard);
    HEXMEMIMAGE image;
    image.FindRegion(0xF0)->AddBlock(0x0000, Pattern(32, 3));
    image.valid = true;
    ASSERT_TRUE(ProgramDevice(List(), image));
    EXPECT_EQ(sink.logLines, (std::vector<std::string>{"MESSAGE - Erasing FLASH...", "MESSAGE - Programming EEPROM...",
                                                       "MESSAGE - Erasing UserData...",
                                                       "MESSAGE - Programming successful!"}));
}

// The packets of Program Device with SmallImage: the connection's guard (a read), 480 erase rows,
// then write and read-back pairs.
constexpr std::uint32_t kFirstWrite = 482;

TEST_F(VBoardTest, ProgramFailuresStopBeforeLaterRegions)
{
    // Each fault hits one packet, counted from its injection: kFirstWrite is the first write, +1
    // its read-back, +2 the second write, +3 the second read-back. Writes carry 16 bytes, so that
    // last read-back covers 0x810. Its answer starts with 5 header bytes, so corrupting byte 7
    // spoils data byte 2, reported as 0x812.
    struct Case {
        const char* what;
        EFaultKind kind;
        std::uint32_t packet;
        std::uint32_t param;
        std::vector<std::string> warnings;
    } cases[] = {
        {"wrong echo on write", EFaultKind::CorruptAnswer, kFirstWrite, 0,
         {"WARNING - Bad bootloader response on write", "WARNING - Failed to program FLASH"}},
        {"read-back differs", EFaultKind::CorruptAnswer, kFirstWrite + 3, 7,
         {"WARNING - Verify failed at 0x000812", "WARNING - Failed to program FLASH"}},
        {"answer never comes", EFaultKind::DropAnswer, kFirstWrite + 2, 0,
         {"WARNING - USB Read Failed: " + TransportCause(ETIMEDOUT),
          "WARNING - Failed to send write command", "WARNING - Failed to program FLASH"}},
    };
    StartServer("boot");
    for (const Case& c : cases) {
        sink.logLines.clear();
        // The packet numbers hold for one fault at a time, so the previous case's fault is removed
        // first.
        ASSERT_EQ(control.ClearFaults(BoardId(0)), 0);
        Inject(0, c.kind, c.packet, c.param);
        Select(kModeBoot, kBootBoard);
        EXPECT_FALSE(ProgramDevice(List(), SmallImage())) << c.what;
        EXPECT_EQ(Warnings(), c.warnings) << c.what;
        // EEPROM follows flash in kProgramLog, so the missing line shows that programming stopped
        // at the flash failure.
        EXPECT_FALSE(HasLine("MESSAGE - Programming EEPROM...")) << c.what;
        EXPECT_FALSE(HasLine("MESSAGE - Programming successful!")) << c.what;
    }
}

TEST_F(VBoardTest, UnplugDuringProgramAndRead)
{
    const std::string gone = TransportCause(ENODEV);
    StartServer("boot,boot");
    // Both ids are taken while both boards are attached: BoardId goes by position, and after the
    // first unplug there is no position 1.
    const std::uint32_t first = BoardId(0);
    const std::uint32_t second = BoardId(1);
    BOARDFAULT unplug;
    unplug.kind = EFaultKind::UnplugAfter;

    // Gone after the sixth read-back went out.
    unplug.afterCommands = kFirstWrite + 11;
    // Each write and its read-back take two packets from 482 on, so the sixth read-back is packet
    // 482 + 2 * 5 + 1 = 493.
    ASSERT_EQ(control.InjectFault(first, unplug), 0);
    Select(kModeBoot, kBootBoard);
    EXPECT_FALSE(ProgramDevice(List(), SmallImage()));
    EXPECT_EQ(Warnings(), (std::vector<std::string>{"WARNING - USB Read Failed: " + gone,
                                                    "WARNING - Failed to send read command",
                                                    "WARNING - Failed to program FLASH"}));
    EXPECT_FALSE(HasLine("MESSAGE - Programming successful!"));

    // The other board is board 0 now.
    sink.logLines.clear();
    unplug.afterCommands = 20;
    ASSERT_EQ(control.InjectFault(second, unplug), 0);
    Select(kModeBoot, kBootBoard);
    HEXMEMIMAGE image;
    EXPECT_FALSE(ReadDevice(List(), image));
    // Some reads were answered before the unplug, yet a failed read hands back none of that
    // partial data.
    EXPECT_FALSE(image.HasData());
    EXPECT_FALSE(image.valid);
    // One transport line; every later read finds the pipes closed and fails quietly.
    EXPECT_EQ(Warnings(), (std::vector<std::string>{"WARNING - USB Read Failed: " + gone, "WARNING - Failed to read"}));
    List().Refresh();
    EXPECT_TRUE(List().m_Boards.empty());
}

TEST_F(VBoardTest, AbortDuringReadLeavesTheImageEmpty)
{
    StartServer("boot");
    Select(kModeBoot, kBootBoard);
    // The hook runs while ReadDevice pumps, so the abort flag is set from inside the running
    // operation, once more than three pumps have been counted.
    sink.onPump = [&] {
        if (sink.pumps > 3)
            List().m_bAbort = true;
    };
    HEXMEMIMAGE image;
    EXPECT_FALSE(ReadDevice(List(), image));
    EXPECT_FALSE(image.HasData());
    // An abort is not logged as a failure; the false result and the missing "Read Completed" line
    // are the only signs of it.
    EXPECT_TRUE(Warnings().empty());
    EXPECT_EQ(sink.logLines, (std::vector<std::string>{"MESSAGE - Reading Device..."}));
}

TEST_F(VBoardTest, StuckByteAfterEraseIsReportedOnce)
{
    StartServer("boot");
    // The param is the address and the value is the byte it is stuck at. The erase commands
    // themselves raise no warning, so only the verify finds the fault; it stops at the lower
    // address, and 0x2000 is not mentioned.
    Inject(0, EFaultKind::StuckFlashByte, 1, 0x1234, 0x5A);
    Inject(0, EFaultKind::StuckFlashByte, 1, 0x2000, 0x00);
    Select(kModeBoot, kBootBoard);
    EXPECT_FALSE(EraseDevice(List()));
    EXPECT_EQ(Warnings(),
              (std::vector<std::string>{"WARNING - Failed at Address 0x001234: Expected(0xFF) Actual(0x5A)"}));
}

TEST_F(VBoardTest, BoardsOfBothFirmwaresAttached)
{
    // Each mode lists only the boards of its own firmware and numbers them from 0, so both boards
    // here are number 0. The different versions show that each mode reached its own board.
    StartServer("demo,boot");
    List().SwitchMode(kModeBoot);
    ASSERT_EQ(List().m_Boards.size(), 1u);
    EXPECT_EQ(List().m_Boards[0]->m_strName, kBootBoard);
    ASSERT_TRUE(List().SelectByName(kBootBoard));
    ASSERT_TRUE(List().Connect());
    EXPECT_EQ(GetFirmwareVersion(List()), "1.2");
    List().Disconnect();

    List().SwitchMode(kModeDemo);
    ASSERT_TRUE(List().SelectByName("TESMAR FS USB 0 (Demo)"));
    ASSERT_TRUE(List().Connect());
    EXPECT_EQ(GetFirmwareVersion(List()), "2.1");
}

TEST_F(VBoardTest, FiveDemoBoards)
{
    StartServer("demo,demo,demo,demo,demo");
    List().SwitchMode(kModeDemo);
    ASSERT_EQ(List().m_Boards.size(), 5u);
    EXPECT_EQ(List().m_Boards[4]->m_strName, "DISABLED - TESMAR FS USB 4 (Demo)");
    // The fifth board can be selected by its full name, prefix included, but Connect refuses it.
    // Board 3 still connects afterwards, so the refusal leaves the list usable.
    ASSERT_TRUE(List().SelectByName("DISABLED - TESMAR FS USB 4 (Demo)"));
    EXPECT_FALSE(List().Connect());
    ASSERT_TRUE(List().SelectByName("TESMAR FS USB 3 (Demo)"));
    ASSERT_TRUE(List().Connect());
    std::uint16_t word = 0;
    EXPECT_TRUE(ReadTemperature(List(), word));
}

TEST_F(VBoardTest, DemoCommands)
{
    StartServer("demo");
    // Both values are set on the server's side, and the USB commands must bring them back: 25.0
    // degrees as the word 0x0C80 (25 * 128), and 512 as 5004 ohms.
    ASSERT_EQ(control.SetTemperature(BoardId(0), 25.0), 0);
    ASSERT_EQ(control.SetPotentiometer(BoardId(0), 512), 0);
    Select(kModeDemo, "TESMAR FS USB 0 (Demo)");
    ASSERT_TRUE(List().Connect());

    std::uint16_t word = 0;
    ASSERT_TRUE(ReadTemperature(List(), word));
    EXPECT_EQ(TemperatureWordText(word, false), "+25.0\u00B0C");
    ASSERT_TRUE(ReadPotentiometer(List(), word));
    EXPECT_EQ(PotentiometerOhms(word), 5004);

    EXPECT_TRUE(SetLed(List(), 3, 1));
    EXPECT_TRUE(SetLed(List(), 4, 0));
    // The LED states are read from the server, not from the board's answers. With one on and the
    // other off, mixing up the two would fail both checks.
    std::vector<VBOARDINFO> boards;
    ASSERT_EQ(control.ListBoards(boards), 0);
    EXPECT_TRUE(boards[0].led3);
    EXPECT_FALSE(boards[0].led4);

    SelectDataLoggingMode(List());
    // Logging needs time to pass before there is anything to read. How many points come in depends
    // on timing, so the checks ask only for at least one and for whole words.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    CByteBuf logged;
    ASSERT_TRUE(ReadLoggedData(List(), logged));
    ASSERT_GE(logged.GetSize(), 2);
    EXPECT_EQ(logged.GetSize() % 2, 0);
    // The low byte comes first: 0x80 + 256 * 0x0C = 0x0C80, which is the 25.0 degrees set above.
    EXPECT_EQ(TemperatureWordText(static_cast<std::uint16_t>(logged.GetData()[0] + 256 * logged.GetData()[1]), false),
              "+25.0\u00B0C");
    SelectRealTimeMode(List());
    // The results of the two mode switches are not checked where they are called, so this look at
    // the warnings covers them too.
    EXPECT_TRUE(Warnings().empty());
}

}  // namespace
