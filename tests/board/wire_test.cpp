// Board access at the wire: exact packets, answers a real board never gives, and the list's
// bookkeeping, against a scripted stand-in for the transport library.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "image/hexmem.h"

#include "board/boardlist.h"
#include "board/bootcmd.h"
#include "board/democmd.h"
#include "board/operation.h"
#include "board/platform.h"
#include "board/transfer.h"
#include "bootload/device_ops.h"
#include "bootload/writers.h"
#include "fake_library.h"
#include "flat_bootloader.h"
#include "support/recording_sink.h"

namespace {

// The system's text for the library's own (errno) code, as the transfer writes it.
std::string SystemText(int code)
{
    // The tests name failures by errno. SystemCode turns that into the number the library reports,
    // and the text is looked up for that number, so both helpers here must go through the same
    // conversion.
    std::string text = platform::SystemErrorText(CFakeLibrary::SystemCode(code));
    // The system's text may end in a line break, while the expected log lines put a closing
    // parenthesis straight after it, so trailing CR and LF are cut.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

// "error(N) msg(TEXT)" of a transport failure with the library's own code.
std::string ErrorPart(int code)
{
    return "error(" + std::to_string(CFakeLibrary::SystemCode(code)) + ") msg(" + SystemText(code) + ")";
}

// These strings are the keys under which the fake looks up attached instances, so they must match
// the patterns the board list asks with in boot and demo mode.
const std::string kBoot = "vid_04d8&pid_000b";
const std::string kDemo = "vid_04d8&pid_000c";

// A bootloader that answers every command from a flat memory; its erase answers but clears nothing.
struct CEchoBootloader : CFlatBootloader {
    // This is called with the packet the host wrote and returns the board's answer. A responder
    // that returns no value stands for a board that stays silent, which the host sees as a
    // time-out.
    std::optional<Packet> operator()(const Packet& out)
    {
        switch (out[0]) {
        case 0x00:
            // The minor number comes before the major one, so 0x05, 0x01 reads as version "1.5",
            // the text many tests below use as proof of a good exchange.
            return Packet{0x00, 0x02, 0x05, 0x01};
        case 0x03:
            // A bare echo of the command byte is a complete erase answer. Since the memory is left
            // as it was, tests that need it empty clear board.memory themselves.
            return Packet{0x03};
        default:
            return ReadOrWrite(out);
        }
    }
};

// Fills a buffer with a counting pattern that wraps at 256, so a byte tells where it came from: in
// Bytes(0x20, 0x40) the byte at offset 0x10 is 0x50, and in Bytes(0x840, 0x40) the one at 0x800 is
// 0x40 again.
CByteBuf Bytes(std::int32_t size, std::uint8_t first = 0)
{
    std::vector<std::uint8_t> bytes(static_cast<size_t>(size));
    for (std::int32_t i = 0; i < size; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<std::uint8_t>(first + i);
    return CByteBuf(bytes.data(), size);
}

// The order of the members matters. The sink and its scope come before the API object, because
// loading from a folder that does not exist reports a warning box while the fixture is still being
// built, and a test reads that box. The list comes last, so it is destroyed first, while the API
// object and the fake it works through still exist.
class WireTest : public testing::Test {
protected:
    WireTest()
    {
        // Loading failed by design, so the entry points are null until the fake puts its own
        // functions there. This has to happen before a test lets the list look for boards.
        fake.Bind(api);
        fake.instances[kBoot] = {0};
        // Passed by reference so that the fake answers from the fixture's own board. With a copy,
        // clearing or checking board.memory in a test would touch a different memory.
        fake.responder = std::ref(board);
    }

    // Selects and connects the boot board and gets the guard exchange out of the way. An ASSERT
    // that fails in here returns from this helper only, and the calling test runs on. The sink is
    // not cleared, so tests that count log or status lines must allow for what came before.
    void ConnectBoot()
    {
        list.SwitchMode(kModeBoot);
        ASSERT_TRUE(list.SelectByName("TESMAR FS USB 0 (Boot)"));
        ASSERT_TRUE(list.Connect());
        // The connection's first exchange is the guard's: done here, so that a test sees only
        // the packets of what it does.
        ASSERT_TRUE(BringInStep(list));
        // The fake's records are emptied so that indexes and counts in a test start at its own
        // first packet, read and wait.
        fake.writes.clear();
        fake.readLengths.clear();
        fake.readTimeouts.clear();
    }

    std::vector<std::string> Warnings() const { return sink.Warnings(); }

    CRecordingSink sink;
    CScopedReportSink scoped{&sink};
    CUsbApi api{"/nonexistent-folder"};
    CFakeLibrary fake;
    CEchoBootloader board;
    CDemoBoardList list{api};
};

// ----- the binding --------------------------------------------------------------------------

TEST_F(WireTest, MissingLibraryIsReportedOnceAndLeavesNoEntryPoints)
{
    // The box checked here was raised by the fixture's own API object during construction. The
    // folder had no trailing slash, so one was put between folder and file name.
    EXPECT_EQ(sink.warningBoxes, (std::vector<std::string>{"Failed to load:\n/nonexistent-folder/" +
                                                           std::string(CUsbApi::LibraryFileName()) +
                                                           "\n\nAll functionality will be disabled"}));
    CUsbApi missing("/nonexistent-folder/");
    EXPECT_FALSE(missing.IsLoaded());
    // The fake was bound to the fixture's API object and not to this one, so its entry points show
    // what a failed load leaves behind.
    EXPECT_EQ(missing.m_pfnGetDeviceCount, nullptr);
    EXPECT_EQ(missing.m_pfnClose, nullptr);
    EXPECT_EQ(sink.warningBoxes.size(), 2u);
    // Without a count entry point the list is empty and nothing can be connected.
    CDemoBoardList empty(missing);
    empty.SwitchMode(kModeBoot);
    EXPECT_TRUE(empty.m_Boards.empty());
    EXPECT_FALSE(empty.Connect());
}

// ----- the board list -------------------------------------------------------------------------

TEST_F(WireTest, BootBoardsAreNamedByModeAndListedHighestFirst)
{
    // The list itself keeps the library's ascending order, and only the names for the combo box
    // are turned round. An index into one is therefore not an index into the other.
    fake.instances[kBoot] = {0, 1};
    list.SwitchMode(kModeBoot);
    ASSERT_EQ(list.m_Boards.size(), 2u);
    EXPECT_EQ(list.m_Boards[0]->m_strName, "TESMAR FS USB 0 (Boot)");
    EXPECT_EQ(list.m_Boards[1]->m_strName, "TESMAR FS USB 1 (Boot)");
    EXPECT_EQ(list.ComboBoxNames(), (std::vector<std::string>{"TESMAR FS USB 1 (Boot)", "TESMAR FS USB 0 (Boot)"}));
}

TEST_F(WireTest, FifthDemoBoardIsDisabledAndSlotsAreGivenOutAgain)
{
    // There are four slots, 0 to 3. The fifth board is still listed under its own number, but gets
    // slot -1 and the DISABLED prefix, and the prefix is part of the name it is selected by.
    fake.instances[kDemo] = {0, 1, 2, 3, 4};
    list.SwitchMode(kModeDemo);
    ASSERT_EQ(list.m_Boards.size(), 5u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(list.m_Boards[static_cast<size_t>(i)]->m_nSlot, i);
    EXPECT_EQ(list.m_Boards[4]->m_nSlot, -1);
    EXPECT_EQ(list.m_Boards[4]->m_strName, "DISABLED - TESMAR FS USB 4 (Demo)");

    ASSERT_TRUE(list.SelectByName("DISABLED - TESMAR FS USB 4 (Demo)"));
    // openPipes counts the pipes open at the moment, so an equal value afterwards means that the
    // refused Connect left none open.
    const int opensBefore = fake.openPipes;
    EXPECT_FALSE(list.Connect());
    EXPECT_EQ(fake.openPipes, opensBefore);

    // The reread must give back the slots of the old entries before handing out new ones.
    // Otherwise the first four boards would find no slot free and be disabled as well.
    list.Refresh();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(list.m_Boards[static_cast<size_t>(i)]->m_nSlot, i);
    EXPECT_TRUE(list.m_Boards[4]->m_bDisabled);
}

TEST_F(WireTest, BoardsOfBothFirmwaresAreOpenedByTheLibrarysOwnInstance)
{
    // The number in a board's name is its place in the list, while m_nInstance is the library's
    // own number. With a demo board at 0 and the boot board at 1 the two differ, here 0 and 1, and
    // opening must go by the instance.
    fake.instances[kDemo] = {0};
    fake.instances[kBoot] = {1};
    list.SwitchMode(kModeBoot);
    ASSERT_EQ(list.m_Boards.size(), 1u);
    EXPECT_EQ(list.m_Boards[0]->m_strName, "TESMAR FS USB 0 (Boot)");
    EXPECT_EQ(list.m_Boards[0]->m_nInstance, 1u);
    ASSERT_TRUE(list.SelectByName("TESMAR FS USB 0 (Boot)"));
    EXPECT_TRUE(list.Connect());
}

TEST_F(WireTest, BoardThatRefusesItsOpenKeepsItsOwnInstance)
{
    // A board that is there but cannot be opened now still holds its place: no other name may
    // end up opening the board behind it, and the names keep the library's order.
    struct Case {
        std::vector<std::uint32_t> demo;
        std::vector<std::uint32_t> boot;
        // The instance whose open fails, and the errno it fails with. In the last case that is
        // instance 1, the first boot board behind a demo board, and the list must still hold
        // instances 1 and 2.
        std::uint32_t refusing;
        int error;
    } cases[] = {
        {{}, {0, 1}, 0, EACCES},
        {{}, {0, 1}, 0, EBUSY},
        {{}, {0, 1}, 0, EIO},
        {{0}, {1, 2}, 1, EACCES},
    };
    for (const Case& c : cases) {
        fake.instances[kDemo] = c.demo;
        fake.instances[kBoot] = c.boot;
        // The whole map is replaced, so a refusal set by one case does not carry over into the
        // next.
        fake.openErrors = {{c.refusing, c.error}};
        list.SwitchMode(kModeBoot);
        ASSERT_EQ(list.m_Boards.size(), c.boot.size()) << c.error;
        for (size_t i = 0; i < c.boot.size(); ++i)
            EXPECT_EQ(list.m_Boards[i]->m_nInstance, c.boot[i]) << "board " << i << ", errno " << c.error;
    }
}

TEST_F(WireTest, ClearRefreshAndSelectDropTheConnection)
{
    using Step = void (*)(CDemoBoardList&);
    // Three ways to leave the connection without calling Disconnect. The last one selects the very
    // board that is connected, and even that must drop the connection.
    const Step steps[] = {
        [](CDemoBoardList& l) { l.Clear(); },
        [](CDemoBoardList& l) { l.Refresh(); },
        [](CDemoBoardList& l) { l.SelectByName("TESMAR FS USB 0 (Boot)"); },
    };
    for (Step step : steps) {
        ConnectBoot();
        step(list);
        EXPECT_FALSE(list.m_bConnected);
        EXPECT_FALSE(list.IsOutOpen());
        // Both handles must really have been closed. Forgetting them in the list would satisfy the
        // two checks above and leave the fake's count at 2.
        EXPECT_EQ(fake.openPipes, 0);
        // A later Connect opens the pipes again.
        list.SelectByName("TESMAR FS USB 0 (Boot)");
        EXPECT_TRUE(list.Connect());
        EXPECT_TRUE(list.IsOutOpen() && list.IsInOpen());
        // The next turn starts by connecting again through ConnectBoot, so this turn's connection
        // is ended first.
        list.Disconnect();
    }
}

TEST_F(WireTest, OnlyTheInPipeOpening)
{
    // OpenPipes reports failure when one direction is missing, yet it leaves the other one open.
    // Whoever calls it has to call ClosePipes after a failure, or the IN handle stays open.
    fake.refuseOut = true;
    EXPECT_FALSE(list.OpenPipes(0, kModeBoot));
    EXPECT_TRUE(list.IsInOpen());
    EXPECT_EQ(fake.openPipes, 1);
    list.ClosePipes();
    EXPECT_EQ(fake.openPipes, 0);

    // The IN pipe that opened afterwards does not take the OUT pipe's cause away.
    list.SwitchMode(kModeBoot);
    ASSERT_TRUE(list.SelectByName("TESMAR FS USB 0 (Boot)"));
    // The OUT pipe fails with EACCES and the IN pipe then opens. If the later success overwrote
    // the stored error, the text below would lose its reason.
    EXPECT_FALSE(list.Operation().Connect());
    EXPECT_EQ(list.Operation().ConnectFailureText(),
              "cannot be opened: no permission (" + SystemText(EACCES) + ")");
}

TEST_F(WireTest, ModeNoneAsksWithAnEmptyPattern)
{
    fake.instances[""] = {0};
    // There is no SwitchMode before this, so the list is read in the mode it starts in.
    list.Refresh();
    ASSERT_EQ(fake.countPatterns.back(), "");
    ASSERT_EQ(list.m_Boards.size(), 1u);
    EXPECT_EQ(list.m_Boards[0]->m_strName, "TESMAR FS USB 0 ()");
}

TEST_F(WireTest, WithoutAnOpenEntryBoardsAreListedButNeverConnect)
{
    // Removed after the binding, so the count entry still works and the board is listed. Connect
    // has to cope with the null entry by failing.
    api.m_pfnOpen = nullptr;
    list.SwitchMode(kModeBoot);
    ASSERT_TRUE(list.SelectByName("TESMAR FS USB 0 (Boot)"));
    EXPECT_FALSE(list.Connect());
}

TEST_F(WireTest, DisconnectWithoutConnectionRereadsTheBoards)
{
    // The list is read while one board is attached, and the board is then taken away without
    // telling the list. The entry goes away because Disconnect reads the boards again even when
    // there is no connection to end.
    list.SwitchMode(kModeBoot);
    fake.instances[kBoot] = {};
    list.Disconnect();
    EXPECT_TRUE(list.m_Boards.empty());
}

// ----- the transfer ---------------------------------------------------------------------------

TEST_F(WireTest, TransferFailuresAreLoggedAndGoneHandlesClosePipes)
{
    ConnectBoot();
    // A silent board makes the read time out. That is logged as a read failure with the library's
    // code, and the caller gets its fixed text instead of a version.
    fake.responder = [](const Packet&) { return std::nullopt; };
    EXPECT_EQ(GetFirmwareVersion(list), "(Failed to obtain Version)");
    EXPECT_EQ(Warnings(), (std::vector<std::string>{"WARNING - USB Read Failed: " + ErrorPart(ETIMEDOUT)}));
    EXPECT_TRUE(list.IsOutOpen());  // a time-out keeps the pipes

    sink.logLines.clear();
    // ENODEV means that the device behind the handle is gone, so unlike a time-out it makes the
    // transfer close both pipes. The 200 bytes would take four read commands, yet one warning is
    // expected, because the first failed write ends the whole read.
    fake.failNextWrite = ENODEV;
    EXPECT_FALSE(ReadRegion(0x00, list, 0, 200).has_value());
    EXPECT_EQ(Warnings(), (std::vector<std::string>{"WARNING - USB Write Failed: " + ErrorPart(ENODEV)}));
    EXPECT_FALSE(list.IsOutOpen());
    EXPECT_FALSE(list.IsInOpen());
    // Every later command fails quietly.
    EXPECT_FALSE(ResetBoard(list));
    EXPECT_EQ(Warnings().size(), 1u);
}

TEST_F(WireTest, TransferWithoutAnswerOnlyWrites)
{
    ConnectBoot();
    // The zeroed block asks for no answer, which is what makes Transfer skip the read. The 7 in
    // inActual is a marker: it must still be there afterwards, as nothing was received.
    XFERBLOCK block{};
    block.outPacket[0] = 0xFF;
    block.outLength = 1;
    block.inActual = 7;
    EXPECT_TRUE(Transfer(list, block));
    EXPECT_TRUE(fake.readLengths.empty());
    EXPECT_EQ(block.inActual, 7);

    // With the pipes closed the same block fails, and Transfer logs nothing about it. A message
    // for this case has to come from the caller.
    list.ClosePipes();
    EXPECT_FALSE(Transfer(list, block));
    EXPECT_TRUE(sink.logLines.empty());
}

// ----- bootloader commands --------------------------------------------------------------------

TEST_F(WireTest, BuildBootCommandRaisesOnlyTheSlowTimeouts)
{
    // Reads (0x01) and erases (0x03) raise the time-out to 3000 and 5000 ms. For the other
    // commands the caller's value, here 1234, must survive, so it has to be set before the call.
    struct Case {
        std::uint8_t command;
        std::uint32_t inTimeout;
    } cases[] = {{0x01, 3000}, {0x03, 5000}, {0x04, 1234}, {0x06, 1234}, {0x02, 1234}};
    for (const Case& c : cases) {
        XFERBLOCK block{};
        block.inTimeout = 1234;
        // The header is command, count, then the address with its low byte first: 0x3FFFFE goes
        // out as FE FF 3F.
        BuildBootCommand(block, 0x3FFFFE, c.command, 7);
        EXPECT_EQ(block.inTimeout, c.inTimeout) << int(c.command);
        EXPECT_EQ(block.outLength, 5);
        EXPECT_EQ(Packet(block.outPacket, block.outPacket + 5), (Packet{c.command, 7, 0xFE, 0xFF, 0x3F}));
    }
}

TEST_F(WireTest, FirmwareVersionAnswers)
{
    // A good answer is four bytes long with 0x02 in second place, then minor and major, so FF 0C
    // reads as "12.255". The silent case stands last for a reason: after a time-out the next
    // request is preceded by a guard, and this responder would answer the guard with the case's
    // packet too.
    struct Case {
        std::optional<Packet> answer;
        std::string text;
    } cases[] = {
        {Packet{0x00, 0x02, 0x05, 0x01}, "1.5"},
        {Packet{0x00, 0x02, 0xFF, 0x0C}, "12.255"},
        {Packet{0x00, 0x02, 0x05}, "(Failed to obtain Version)"},
        {Packet{0x00, 0x03, 0x05, 0x01}, "(Failed to obtain Version)"},
        {std::nullopt, "(Failed to obtain Version)"},
    };
    ConnectBoot();
    for (const Case& c : cases) {
        fake.responder = [&](const Packet&) { return c.answer; };
        EXPECT_EQ(GetFirmwareVersion(list), c.text);
    }
    EXPECT_EQ(fake.writes.back(), (Packet{0x00, 0x02}));
    // Without a selected board the text is a different one, so a reader can tell a missing
    // selection from a board that gave no usable answer.
    list.Clear();
    EXPECT_EQ(GetFirmwareVersion(list), "Demo board not selected.");
}

// The five header bytes and 59 data bytes fill 64. A read of 120 bytes from 0x000100 is therefore
// split into 59, 59 and 2, at 0x000100, 0x00013B and 0x000176.
TEST_F(WireTest, ReadRegionAsksAtMost59BytesPerCommand)
{
    ConnectBoot();
    struct Case {
        std::int32_t count;
        std::vector<std::uint32_t> asked;
    } cases[] = {{0, {}}, {59, {59}}, {60, {59, 1}}, {120, {59, 59, 2}}};
    for (const Case& c : cases) {
        fake.writes.clear();
        std::optional<CByteBuf> data = ReadRegion(0x00, list, 0x000100, c.count);
        ASSERT_TRUE(data.has_value()) << c.count;
        EXPECT_EQ(data->GetSize(), c.count);
        ASSERT_EQ(fake.writes.size(), c.asked.size());
        std::uint32_t address = 0x000100;
        for (size_t i = 0; i < c.asked.size(); ++i) {
            EXPECT_EQ(fake.writes[i], (Packet{0x01, static_cast<std::uint8_t>(c.asked[i]),
                                              static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
                                              0x00}));
            address += c.asked[i];
        }
    }
    EXPECT_EQ(sink.statusLines.front(), "  Read FLASH mem @ 0x000100");
}

TEST_F(WireTest, ReadRegionJudgesTheAnswer)
{
    // An answer must have the full length and echo the command. Here that is 5 + 14 = 19 bytes, so
    // 18 are refused. The count and address bytes of the header are not compared, so changing them
    // does no harm.
    struct Case {
        const char* what;
        std::function<void(Packet&)> change;
        bool accepted;
    } cases[] = {
        {"one byte short", [](Packet& p) { p.pop_back(); }, false},
        {"wrong command byte", [](Packet& p) { p[0] = 0x04; }, false},
        {"header bytes 1-4 differ", [](Packet& p) { p[1] = 0; p[4] = 0x77; }, true},
    };
    ConnectBoot();
    for (const Case& c : cases) {
        fake.responder = [&](const Packet& out) {
            std::optional<Packet> answer = board(out);
            c.change(*answer);
            return answer;
        };
        EXPECT_EQ(ReadRegion(0x30, list, 0x300000, 14).has_value(), c.accepted) << c.what;
    }
    // ReadRegion keeps quiet about an answer it refuses. Callers see the missing value and must
    // write their own warning, as the flash writer does further down.
    EXPECT_TRUE(sink.logLines.empty());
}

TEST_F(WireTest, ReadRegionRefusesWithoutATransfer)
{
    // The board is connected and would answer, so the missing packets show that the refusal comes
    // first. Region codes 0x20 and 0x3F are turned down by themselves, and the third call, for a
    // region that can be read, is stopped by the abort flag.
    ConnectBoot();
    EXPECT_FALSE(ReadRegion(0x20, list, 0x200000, 8).has_value());
    EXPECT_FALSE(ReadRegion(0x3F, list, 0x3FFFFE, 2).has_value());
    list.m_bAbort = true;
    EXPECT_FALSE(ReadRegion(0x00, list, 0, 10).has_value());
    EXPECT_TRUE(fake.writes.empty());
}

TEST_F(WireTest, EraseFlashSendsEveryRowAndShowsEveryFourth)
{
    // The rows are 64 bytes and start at 0x0800, behind the bootloader: 480 * 64 = 0x7800, which
    // ends the erase at 0x8000.
    ConnectBoot();
    ASSERT_TRUE(EraseRegion(0x00, list));
    ASSERT_EQ(fake.writes.size(), 480u);
    for (size_t i = 0; i < fake.writes.size(); ++i) {
        EXPECT_EQ(fake.writes[i][0], 0x03);
        EXPECT_EQ(fake.writes[i][1], 0x01);
        EXPECT_EQ(AddressOf(fake.writes[i]), 0x000800u + 64 * i);
    }
    // One status line for four rows, so one per 256 bytes and 480 / 4 = 120 in total. The last one
    // belongs to row 476, 0x0800 + 476 * 64 = 0x7F00, and the three rows after it go unannounced.
    ASSERT_EQ(sink.statusLines.size(), 120u);
    EXPECT_EQ(sink.statusLines.front(), "  Erase 0x000800");
    EXPECT_EQ(sink.statusLines.back(), "  Erase 0x007F00");
    EXPECT_EQ(sink.logLines, (std::vector<std::string>{"MESSAGE - Erasing FLASH..."}));
}

TEST_F(WireTest, EraseUserDataAndItsFailures)
{
    // User data takes a single erase command at 0x200000, whose top address byte is the 0x20 at
    // the end of the packet.
    ConnectBoot();
    ASSERT_TRUE(EraseRegion(0x20, list));
    ASSERT_EQ(fake.writes.size(), 1u);
    EXPECT_EQ(fake.writes[0], (Packet{0x03, 0x01, 0x00, 0x00, 0x20}));
    EXPECT_EQ(sink.LastStatus(), "  Erase 0x200000");

    struct Case {
        std::optional<Packet> answer;
        // Both answers arrive, so the transfer itself succeeded, and it is the content that is
        // judged: a wrong echo and an answer with no bytes lead to the same warning.
        const char* warning;
    } cases[] = {{Packet{0x02}, "WARNING - Bad bootloader response on erase"},
                 {Packet{}, "WARNING - Bad bootloader response on erase"}};
    for (const Case& c : cases) {
        sink.logLines.clear();
        fake.responder = [&](const Packet&) { return c.answer; };
        EXPECT_FALSE(EraseRegion(0x20, list));
        EXPECT_EQ(sink.logLines.back(), c.warning);
    }
    sink.logLines.clear();
    // With closed pipes the command cannot go out, and the caller words this differently from a
    // bad answer.
    list.ClosePipes();
    EXPECT_FALSE(EraseRegion(0x20, list));
    EXPECT_EQ(sink.logLines, (std::vector<std::string>{"MESSAGE - Erasing UserData...",
                                                       "WARNING - Failed to send erase command"}));
}

TEST_F(WireTest, EraseWithAbortSetLogsItsNameOnly)
{
    // The region's name is logged before the flag is looked at, so an aborted erase leaves that
    // one line. There is no warning, since nothing went wrong on the wire.
    ConnectBoot();
    list.m_bAbort = true;
    EXPECT_FALSE(EraseRegion(0x00, list));
    EXPECT_TRUE(fake.writes.empty());
    EXPECT_EQ(sink.logLines, (std::vector<std::string>{"MESSAGE - Erasing FLASH..."}));
}

TEST_F(WireTest, ResetNeedsNoAnswer)
{
    ConnectBoot();
    // Success means that the packet was written. The command waits for no answer, so no read may
    // be started and the result says nothing about what the board did.
    EXPECT_TRUE(ResetBoard(list));
    EXPECT_EQ(fake.writes, (std::vector<Packet>{{0xFF}}));
    EXPECT_TRUE(fake.readLengths.empty());
}

// ----- writers --------------------------------------------------------------------------------

TEST_F(WireTest, FlashWriterSkipsTheBootloaderArea)
{
    ConnectBoot();
    // An image that ends where the application begins leaves nothing to write, and that counts as
    // success. The check for a file with nothing but such data is made elsewhere, before the
    // erase.
    EXPECT_TRUE(ProgramFlash(Bytes(0x800), list));
    EXPECT_TRUE(fake.writes.empty());
    EXPECT_EQ(sink.logLines, (std::vector<std::string>{"MESSAGE - Programming FLASH..."}));

    EXPECT_TRUE(ProgramFlash(Bytes(0x805), list));
    ASSERT_EQ(fake.writes.size(), 2u);  // the write and its read-back
    EXPECT_EQ(fake.writes[0].size(), 10u);
    // Five bytes remain at 0x0800, so the packet is 5 + 5 = 10 long, while its count byte stays at
    // 0x10. The read-back below asks for the real five.
    EXPECT_EQ(Packet(fake.writes[0].begin(), fake.writes[0].begin() + 5), (Packet{0x02, 0x10, 0x00, 0x08, 0x00}));
    EXPECT_EQ(fake.writes[1], (Packet{0x01, 0x05, 0x00, 0x08, 0x00}));
    EXPECT_EQ(sink.LastStatus(), "  Write 0x000800");
}

TEST_F(WireTest, WritersPlaceBlocksAtTheirOwnAddress)
{
    // The block runs from 0x07F0 to 0x080F. Skipping the first 16 bytes must move the address and
    // the data together: the first byte sent is 0x40 + 0x10 = 0x50, and the packet is 5 + 16 = 21
    // long. If just the address moved, the board would get the wrong bytes.
    ConnectBoot();
    // A program-memory block straddling the bootloader's end starts at 0x000800 with its byte 0x10.
    ASSERT_TRUE(ProgramFlash(Bytes(0x20, 0x40), list, 0x07F0));
    ASSERT_EQ(fake.writes.size(), 2u);
    EXPECT_EQ(AddressOf(fake.writes[0]), 0x000800u);
    EXPECT_EQ(fake.writes[0][5], 0x50);
    EXPECT_EQ(fake.writes[0].size(), 21u);

    struct Case {
        // These three writers take an offset within their region and add the region's base
        // themselves: offset 4 of the user ID becomes 0x200004, offset 8 of the configuration
        // 0x300008, and the EEPROM starts at 0. Passing a full address would add the base twice.
        bool (*writer)(const CByteBuf&, CDemoBoardList&, std::uint32_t);
        std::uint8_t write;
        std::uint8_t read;
        std::uint32_t address;
    } cases[] = {{ProgramEeprom, 0x05, 0x04, 0x000010},
                 {ProgramUserId, 0x02, 0x01, 0x200004},
                 {ProgramConfig, 0x07, 0x06, 0x300008}};
    const std::uint32_t blockAddresses[] = {0x10, 0x04, 0x08};
    for (size_t i = 0; i < std::size(cases); ++i) {
        fake.writes.clear();
        ASSERT_TRUE(cases[i].writer(Bytes(4), list, blockAddresses[i]));
        ASSERT_EQ(fake.writes.size(), 2u);
        EXPECT_EQ(fake.writes[0][0], cases[i].write);
        EXPECT_EQ(AddressOf(fake.writes[0]), cases[i].address);
        // The read-back must use the read command that belongs to the same region, the same
        // address and the true number of bytes, here 4.
        EXPECT_EQ(fake.writes[1], (Packet{cases[i].read, 4, static_cast<std::uint8_t>(cases[i].address),
                                          static_cast<std::uint8_t>(cases[i].address >> 8),
                                          static_cast<std::uint8_t>(cases[i].address >> 16)}));
    }
}

TEST_F(WireTest, EepromWriterShowsItsOffsetOnce)
{
    ConnectBoot();
    ASSERT_TRUE(ProgramEeprom(Bytes(256), list));
    // 256 bytes make 16 packets of 16, each followed by its read-back. The even entries are
    // therefore the writes, and the loop looks at those.
    ASSERT_EQ(fake.writes.size(), 32u);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(AddressOf(fake.writes[2 * i]), 0x10 * i);
    EXPECT_EQ(sink.statusLines, (std::vector<std::string>{"  Write 0x000000"}));
}

TEST_F(WireTest, ConfigWriterSendsOnePacket)
{
    // The 14 configuration bytes travel in one packet of 5 + 14 = 19 bytes, followed by one
    // read-back of 14 from 0x300000.
    ConnectBoot();
    ASSERT_TRUE(ProgramConfig(Bytes(14), list));
    ASSERT_EQ(fake.writes.size(), 2u);
    EXPECT_EQ(fake.writes[0].size(), 19u);
    EXPECT_EQ(fake.writes[1], (Packet{0x06, 14, 0x00, 0x00, 0x30}));
}

TEST_F(WireTest, WriterFailuresLogTwoWarnings)
{
    struct Case {
        const char* what;
        // The answer is altered after the board has made it, and the sent packet is passed along
        // so that a case can spoil the write's answer or the read-back's and leave the other
        // intact.
        std::function<void(Packet& answer, const Packet& out)> change;
        const char* warning;
    } cases[] = {
        {"last byte read back differs",
         [](Packet& a, const Packet& out) { if (out[0] == 0x01) a.back() ^= 0x01; },
         "WARNING - Verify failed at 0x00080F"},
        {"write answer echoes another command",
         [](Packet& a, const Packet& out) { if (out[0] == 0x02) a[0] = 0x05; },
         "WARNING - Bad bootloader response on write"},
        {"read-back answer one byte short",
         [](Packet& a, const Packet& out) { if (out[0] == 0x01) a.pop_back(); },
         "WARNING - Bad bootloader response on read"},
    };
    ConnectBoot();
    for (const Case& c : cases) {
        sink.logLines.clear();
        fake.writes.clear();
        fake.responder = [&](const Packet& out) {
            std::optional<Packet> answer = board(out);
            c.change(*answer, out);
            return answer;
        };
        EXPECT_FALSE(ProgramFlash(Bytes(0x840), list)) << c.what;
        // The first warning gives the cause, the second is the writer's closing line. Their order
        // is part of what is checked.
        EXPECT_EQ(Warnings(), (std::vector<std::string>{c.warning, "WARNING - Failed to program FLASH"})) << c.what;
        EXPECT_LE(fake.writes.size(), 2u) << "nothing is sent after the first failure: " << c.what;
    }
}

TEST_F(WireTest, AbortBetweenPacketsLeavesOnlyTheFinalWarning)
{
    ConnectBoot();
    // onPump runs whenever the front end gets its turn, which is where a click on Abort would be
    // handled. The flag is set there once four packets have gone out.
    sink.onPump = [&] {
        if (fake.writes.size() >= 4)
            list.m_bAbort = true;
    };
    EXPECT_FALSE(ProgramFlash(Bytes(0x1000), list));
    EXPECT_EQ(Warnings(), (std::vector<std::string>{"WARNING - Failed to program FLASH"}));
    // The image leaves 0x800 bytes to write, which is 0x80 packets and as many read-backs. The
    // exact place of the stop depends on how often the front end is served, so the test just asks
    // that it came before the end.
    EXPECT_LT(fake.writes.size(), 2u * 0x80);
}

TEST_F(WireTest, UnalignedFlashBlockUpdatesTheStatusEvery16Packets)
{
    // The start address ends in 0x2A and grows by 16, so it does not reach a multiple of 256. A
    // status line tied to such addresses would not appear, which is why packets are counted: 33 of
    // them give lines at packets 0, 16 and 32.
    ConnectBoot();
    sink.statusLines.clear();
    const int pumpsBefore = sink.pumps;
    ASSERT_TRUE(ProgramFlash(Bytes(0x210), list, 0x082A));  // 33 packets, none on a 256-byte boundary
    EXPECT_EQ(sink.statusLines,
              (std::vector<std::string>{"  Write 0x00082A", "  Write 0x00092A", "  Write 0x000A2A"}));
    EXPECT_GE(sink.pumps - pumpsBefore, 3);
}

// ----- host and board in step -------------------------------------------------------------------

TEST_F(WireTest, AnswerLeftInThePipeIsDroppedWhenConnecting)
{
    fake.Deliver(Packet{0x00, 0x02, 0x09, 0x09});  // an earlier program gave up on it
    ConnectBoot();
    // Had the old answer been taken, the text would be "9.9".
    EXPECT_EQ(GetFirmwareVersion(list), "1.5");
}

TEST_F(WireTest, LateAnswerIsNeverTakenForALaterRequest)
{
    enum class EArrives { BeforeTheNextRequest, InFrontOfTheNextAnswer };
    for (EArrives arrives : {EArrives::BeforeTheNextRequest, EArrives::InFrontOfTheNextAnswer}) {
        SCOPED_TRACE(arrives == EArrives::BeforeTheNextRequest ? "before the next request" : "in front of the next answer");
        fake.responder = std::ref(board);
        // This also puts the host back in step for the second turn, after the exchange that the
        // first turn spoiled on purpose.
        ConnectBoot();
        // The first turn wrote the same pattern. Without clearing it, the check at the end of the
        // second turn could pass on old data.
        board.memory.clear();
        // The board answers the first read-back only after the host has given up on it.
        std::optional<Packet> late;
        fake.responder = [&](const Packet& out) -> std::optional<Packet> {
            std::optional<Packet> answer = board(out);
            // While late is empty this catches the first read-back, keeps its true answer for
            // later and stays silent. Later read-backs find late filled and are answered at once.
            if (!late && out[0] == kCmdReadFlash) {
                late = answer;
                return std::nullopt;
            }
            return answer;
        };
        EXPECT_FALSE(ProgramFlash(Bytes(0x840, 0x40), list));
        ASSERT_TRUE(late);
        if (arrives == EArrives::BeforeTheNextRequest)
            fake.Deliver(*late);
        else
            fake.onRead = [&] {
                if (fake.readTimeouts.back() == 0)
                    return;  // the pipe being emptied before the request: not yet
                fake.onRead = nullptr;
                fake.Deliver(*late, true);
            };

        // One failed exchange costs one failed command: the retry works and writes what it says.
        sink.logLines.clear();
        fake.writes.clear();
        // The late packet is a correct answer to an earlier read of the same address. Taken as the
        // answer to the wrong request it would shift the ones behind it by one, so the guard has
        // to use it up first.
        EXPECT_TRUE(ProgramFlash(Bytes(0x840, 0x40), list));
        EXPECT_TRUE(Warnings().empty()) << sink.LogText();
        EXPECT_EQ(fake.writes.size(), 9u) << "the guard's read, then four packets, each written and read back once";
        // The expected byte is the image's byte at that address cut to eight bits: 0x40 + 0x800 +
        // i leaves 0x40 + i.
        for (std::uint32_t i = 0; i < 0x40; ++i)
            EXPECT_EQ(board.memory[0x800 + i], static_cast<std::uint8_t>(0x40 + 0x800 + i)) << i;
    }
}

TEST_F(WireTest, ALateWriteAnswerIsNeverTakenForTheNextWritesAnswer)
{
    // Write answers echo only their command byte. The first write's answer comes late, in front
    // of the next write's own answer, which refuses that write: the late one must not pass for it.
    ConnectBoot();
    // The image leaves one packet of 16 bytes at 0x0800. Its answer is withheld, so this run fails
    // with a time-out and the next one must begin with a guard.
    fake.responder = [&](const Packet& out) -> std::optional<Packet> {
        return out[0] == kCmdWriteFlash ? std::nullopt : board(out);
    };
    EXPECT_FALSE(ProgramFlash(Bytes(0x810, 0x40), list));
    fake.responder = [&](const Packet& out) -> std::optional<Packet> {
        return out[0] == kCmdWriteFlash ? Packet{0x7E} : *board(out);
    };
    // The first read that really waits belongs to the guard, so that is where the old echo lands.
    // It does not look like the guard's answer and is dropped, and the write then meets its own
    // answer, 0x7E.
    fake.onRead = [&] {
        if (fake.readTimeouts.back() == 0)
            return;
        fake.onRead = nullptr;
        fake.Deliver(Packet{kCmdWriteFlash}, true);
    };
    sink.logLines.clear();
    EXPECT_FALSE(ProgramFlash(Bytes(0x810, 0x40), list));
    // If the late echo had been accepted, the write would have passed and the first warning would
    // be missing.
    EXPECT_EQ(Warnings(), (std::vector<std::string>{"WARNING - Bad bootloader response on write",
                                                    "WARNING - Failed to program FLASH"}));
}

// The checks below are the guard's rules: command, length and place keep its answer apart from
// answers left over from other requests. A change to how it is chosen must keep all of them.
TEST_F(WireTest, EachConnectionStartsWithAGuardReadNoOtherAnswerLooksLike)
{
    // A read inside the bootloader's own block, never 59 bytes long, never the same twice running.
    list.SwitchMode(kModeBoot);
    std::vector<Packet> guards;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(list.SelectByName("TESMAR FS USB 0 (Boot)"));
        ASSERT_TRUE(list.Connect());
        // Connect alone sends no guard that counts here. It goes out with the first request, and
        // the second request of the same connection is sent without one, which makes three
        // packets.
        fake.writes.clear();
        EXPECT_EQ(GetFirmwareVersion(list), "1.5");
        EXPECT_EQ(GetFirmwareVersion(list), "1.5");
        ASSERT_EQ(fake.writes.size(), 3u) << "one guard, then the two requests";
        const Packet& guard = fake.writes[0];
        ASSERT_EQ(guard.size(), 5u);
        EXPECT_EQ(guard[0], kCmdReadFlash);
        EXPECT_GE(guard[1], 1);
        EXPECT_LE(guard[1], 58);
        EXPECT_LE(AddressOf(guard) + guard[1], 0x800u);
        for (const Packet& earlier : guards)
            EXPECT_NE(earlier, guard);
        guards.push_back(guard);
        list.Disconnect();
    }
}

// The total wait of a command must stay the same however it is cut up, so the slices are added and
// compared with the time-out of version, read and erase.
TEST_F(WireTest, WaitsRunInSlicesThatAddUpToTheCommandsTimeOut)
{
    struct Case {
        const char* what;
        std::function<void()> command;
        std::uint32_t timeoutMs;
    } cases[] = {
        {"version", [&] { (void)GetFirmwareVersion(list); }, 1000},
        {"read", [&] { (void)ReadRegion(0x00, list, 0x800, 4); }, 3000},
        {"erase", [&] { (void)EraseRegion(0x20, list); }, 5000},
    };
    for (const Case& c : cases) {
        // ConnectBoot needs an answer to its guard, so the board speaks while connecting and falls
        // silent for the command under test.
        fake.responder = std::ref(board);
        ConnectBoot();
        fake.responder = [](const Packet&) { return std::nullopt; };
        const int pumpsBefore = sink.pumps;
        c.command();
        std::uint32_t total = 0, slices = 0;
        for (std::uint32_t t : fake.readTimeouts) {
            EXPECT_LE(t, kWaitSliceMs) << c.what;
            total += t;
            // Reads with time-out 0 look into the pipe without waiting. They add nothing to the
            // total and are not counted as slices.
            slices += t != 0;
        }
        EXPECT_EQ(total, c.timeoutMs) << c.what;
        // The front end gets its turn between every two slices.
        EXPECT_GE(sink.pumps - pumpsBefore, static_cast<int>(slices) - 1) << c.what;
        list.Disconnect();
    }
}

TEST_F(WireTest, AbortCutsAWaitShortAndItsLateAnswerMeetsTheGuard)
{
    ConnectBoot();
    fake.responder = [](const Packet&) { return std::nullopt; };
    // The abort comes in the middle of the wait, with most of the 5000 ms still to run. The erase
    // must end there and leave the reporting to the operation, but its answer is still owed by the
    // board.
    sink.onPump = [&] {
        if (fake.readTimeouts.size() == 3)
            list.m_bAbort = true;
    };
    EXPECT_FALSE(EraseRegion(0x20, list));
    // No transport warning and no send failure: the operation reports the abort.
    EXPECT_EQ(sink.logLines, (std::vector<std::string>{"MESSAGE - Erasing UserData..."}));
    EXPECT_EQ(fake.readTimeouts.size(), 3u) << "cut at the third slice";

    // The board answers the erase only after the next request's wait has begun.
    sink.onPump = nullptr;
    // Left set, the flag would stop the next command as well. The user's abort covers the erase
    // and not what follows.
    list.m_bAbort = false;
    fake.responder = std::ref(board);
    // The erase answer is put in front of the guard's own answer, in the first read that waits.
    // The guard's wait passes over it, so the version request behind the guard gets a clean
    // exchange.
    fake.onRead = [&] {
        if (fake.readTimeouts.back() == 0)
            return;
        fake.onRead = nullptr;
        fake.Deliver(Packet{0x03}, true);
    };
    fake.writes.clear();
    EXPECT_EQ(GetFirmwareVersion(list), "1.5");
    ASSERT_EQ(fake.writes.size(), 2u);
    EXPECT_EQ(fake.writes[0][0], kCmdReadFlash);  // the guard, which dropped the late answer
    EXPECT_TRUE(Warnings().empty()) << sink.LogText();
}

TEST_F(WireTest, ABoardBusyWithAnEarlierHostsCommandIsWaitedFor)
{
    // The earlier host's erase answers just after the connection's first look at the IN pipe,
    // and this firmware takes no packet while that answer is unread.
    fake.takesNoPacketWhileAnswered = true;
    fake.onWrite = [&] {
        fake.onWrite = nullptr;
        fake.Deliver(Packet{0x03});
    };
    list.SwitchMode(kModeBoot);
    ASSERT_TRUE(list.SelectByName("TESMAR FS USB 0 (Boot)"));
    ASSERT_TRUE(list.Connect());
    EXPECT_TRUE(EraseRegion(0x20, list));
    EXPECT_EQ(Warnings(), std::vector<std::string>{}) << sink.LogText();
    // Two packets were taken, the guard and the erase. The delay must not lead to a second erase
    // command.
    ASSERT_EQ(fake.writes.size(), 2u);
    EXPECT_EQ(fake.writes[1], (Packet{0x03, 0x01, 0x00, 0x00, 0x20}));
}

TEST_F(WireTest, HandlersRunDuringAWaitCannotBreakIt)
{
    // A handler's transfer while the connection's own waits is refused without a packet.
    ConnectBoot();
    // The silent board keeps the version request waiting, so the front end's handler runs inside
    // that wait and can try a transfer of its own.
    fake.responder = [](const Packet&) { return std::nullopt; };
    std::optional<CByteBuf> nested;
    int pumps = 0;
    sink.onPump = [&] {
        // On the first turn the nested read must come back without a value and without a second
        // packet. On the second turn the outer request's answer arrives, which shows that the
        // refused read did not disturb the wait.
        if (++pumps == 1) {
            nested = ReadRegion(0x00, list, 0x800, 4);
            EXPECT_EQ(fake.writes.size(), 1u);
        } else if (pumps == 2) {
            fake.Deliver(Packet{0x00, 0x02, 0x05, 0x01});
        }
    };
    EXPECT_EQ(GetFirmwareVersion(list), "1.5");
    EXPECT_FALSE(nested.has_value());

    // A handler that ends the connection ends the wait, quietly.
    sink.onPump = [&] { list.ClosePipes(); };
    EXPECT_EQ(GetFirmwareVersion(list), "(Failed to obtain Version)");
    EXPECT_TRUE(sink.logLines.empty()) << sink.LogText();
    EXPECT_EQ(fake.readTimeouts.back(), kWaitSliceMs) << "one slice, then the end";
}

// The limits are checked for the whole image before the board is opened, since an erase cannot be
// undone. The warning names the first byte that does not fit: 0x7FF0 + 0x20 passes the end at
// 0x8000, and a ninth user ID byte would lie at 0x200008.
TEST_F(WireTest, DataTheBoardCannotHoldIsRefusedBeforeErasing)
{
    struct Case {
        std::uint32_t region;
        std::uint16_t address;
        std::int32_t size;
        const char* first;  // the address the warning names; null: the image fits
    } cases[] = {
        {kRegionProgram, 0x7FF0, 0x20, "0x008000"},
        {kRegionProgram, 0x9000, 0x10, "0x009000"},
        {kRegionEeprom, 0x00F8, 0x10, "0xF00100"},
        {kRegionUserId, 0x0000, 9, "0x200008"},
        {kRegionConfig, 0x0000, 15, "0x30000E"},
        {kRegionConfig, 0x0000, 14, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first ? c.first : "fits");
        ConnectBoot();
        HEXMEMIMAGE image;
        // This block alone could be programmed, so each refusal shows that one bad block stops the
        // rest of the image too.
        image.FindRegion(kRegionEeprom)->AddBlock(0x0000, Bytes(0x100));  // fits: the whole EEPROM
        image.FindRegion(c.region)->AddBlock(c.address, Bytes(c.size));
        // The board stays selected but is not connected. ProgramDevice opens its own connection,
        // so an unchanged pipe count below shows that a refused image did not get that far.
        list.Disconnect();
        sink.logLines.clear();
        fake.writes.clear();
        const int opens = fake.openPipes;
        EXPECT_EQ(ProgramDevice(list, image), c.first == nullptr);
        if (!c.first) {
            EXPECT_EQ(sink.logLines.back(), "MESSAGE - Programming successful!");
            continue;
        }
        const std::string warning =
            std::string("WARNING - Data at ") + c.first + " lies outside the board's memory; nothing was programmed.";
        EXPECT_EQ(Warnings(), (std::vector<std::string>{warning}));
        EXPECT_TRUE(fake.writes.empty()) << "nothing erased";
        EXPECT_EQ(fake.openPipes, opens);

        EXPECT_EQ(VerifyDevice(list, image), EVerifyResult::Differs);
        // Searching backwards from position 0 finds the text at the very start or nowhere, so this
        // tests the beginning of the line. Its ending differs from the programming one.
        EXPECT_EQ(sink.logLines.back().rfind(std::string("WARNING - Data at ") + c.first, 0), 0u);
    }
}

TEST_F(WireTest, ProgramMemoryInTheBootloaderAreaIsSaidAndAloneIsRefused)
{
    struct Block {
        std::uint32_t region;
        std::uint16_t address;
        std::int32_t size;
    };
    struct Case {
        const char* what;
        std::vector<Block> blocks;
        // Counts the bytes below 0x0800 over all blocks. In the second case 0x10 come from the
        // first block and 0x10 from the part of the second that lies before 0x0800, which makes
        // 0x20.
        std::uint32_t bootBlockBytes;
        // An image is refused when nothing in it would be written. EEPROM data is enough to go on,
        // but an empty EEPROM block or a device ID is not, as the fourth case shows.
        bool refused;
    } cases[] = {
        {"only below 0x0800", {{kRegionProgram, 0x0000, 0x100}}, 0x100, true},
        {"below and across 0x0800", {{kRegionProgram, 0x0000, 0x10}, {kRegionProgram, 0x07F0, 0x20}}, 0x20, false},
        {"below, and EEPROM", {{kRegionProgram, 0x0000, 0x40}, {kRegionEeprom, 0x0000, 16}}, 0x40, false},
        {"below, and what is never written",
         {{kRegionProgram, 0x0100, 0x40}, {kRegionDeviceId, 0xFFFE, 2}, {kRegionEeprom, 0x0000, 0}}, 0x40, true},
        {"a whole board read back",
         {{kRegionProgram, 0x0000, 0x8000},
          {kRegionEeprom, 0x0000, 0x100},
          {kRegionUserId, 0x0000, 8},
          {kRegionConfig, 0x0000, 14},
          {kRegionDeviceId, 0xFFFE, 2}},
         0x800, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectBoot();
        list.Disconnect();
        HEXMEMIMAGE image;
        for (const Block& b : c.blocks)
            image.FindRegion(b.region)->AddBlock(b.address, Bytes(b.size, 0x11));
        image.valid = true;
        sink.logLines.clear();
        fake.writes.clear();
        // Old contents would hide a mistake: the check on 0x07FF relies on the memory holding just
        // what this case wrote.
        board.memory.clear();
        const int opens = fake.openPipes;
        const std::string said = "MESSAGE - 0x0000 to 0x07FF (the bootloader) is not written: " +
                                 std::to_string(c.bootBlockBytes) + " bytes of the file";
        const std::string refusal = "WARNING - The file's program memory lies only in 0x0000 to 0x07FF (the "
                                    "bootloader), which is never written; the application starts at 0x0800. ";

        EXPECT_EQ(ProgramDevice(list, image), !c.refused);
        ASSERT_FALSE(sink.logLines.empty());
        // The note on skipped bytes comes before anything else, for a refused image as well as for
        // one that is programmed.
        EXPECT_EQ(sink.logLines.front(), said);
        if (c.refused) {
            EXPECT_EQ(Warnings(), (std::vector<std::string>{refusal + "Nothing was programmed."}));
            EXPECT_TRUE(fake.writes.empty()) << "nothing erased";
            EXPECT_EQ(fake.openPipes, opens);
        } else {
            EXPECT_TRUE(Warnings().empty()) << sink.LogText();
            EXPECT_EQ(sink.logLines.back(), "MESSAGE - Programming successful!");
            EXPECT_EQ(board.memory.count(0x07FF), 0u) << "the bootloader's area is not written";
        }

        sink.logLines.clear();
        // After programming, the board's memory has no file data below 0x0800, so Same also shows
        // that verifying leaves that range out. A refused image counts as Differs without a
        // comparison.
        EXPECT_EQ(VerifyDevice(list, image), c.refused ? EVerifyResult::Differs : EVerifyResult::Same);
        EXPECT_EQ(sink.logLines.at(1), said);
        if (c.refused) {
            EXPECT_EQ(sink.logLines.back(), refusal + "Nothing was compared.");
        }
    }
}

// ----- the operation --------------------------------------------------------------------------

TEST_F(WireTest, OperationRunsWhatWaitedOnceAfterItsEnd)
{
    ConnectBoot();
    list.Disconnect();
    CBoardOperation& operation = list.Operation();
    std::vector<std::string> ran;
    // Just the addresses of these two are used, as the owners of waiting requests. Their values
    // play no part.
    const int page = 0, tabs = 0;
    operation.Begin();
    list.m_bAbort = true;  // a Ctrl-C or an Abort click meanwhile
    ASSERT_TRUE(operation.Connect());
    // A request is known by its owner and a number. A second one with the same pair takes the
    // place of the first, so of the two "page" requests with number 0 the earlier would not run.
    operation.WhenIdle(&page, 0, [&] { ran.push_back("page: first request"); });
    operation.WhenIdle(&tabs, 0, [&] { ran.push_back("tabs"); });
    operation.WhenIdle(&page, 0, [&] { ran.push_back("page: latest request"); });
    operation.WhenIdle(&page, 1, [&] { ran.push_back("page: forgotten"); });
    // Drops what is waiting for this owner under both numbers. The request added next is therefore
    // new and queues behind "tabs", which gives the order checked below.
    operation.Forget(&page);
    operation.WhenIdle(&page, 0, [&] { ran.push_back("page"); });
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(list.m_bConnected);

    // End is where the waiting requests run, the connection closes, and the abort flag is reported
    // and cleared. Until then nothing may run, since a handler could get between the operation's
    // packets.
    EXPECT_TRUE(operation.End());
    EXPECT_EQ(ran, (std::vector<std::string>{"tabs", "page"}));
    EXPECT_FALSE(list.m_bConnected) << "the connection ends with the operation";
    EXPECT_FALSE(list.m_bAbort);
    EXPECT_EQ(sink.logLines.back(), "MESSAGE - Operation Aborted.");
    // With no operation running there is nothing to wait for, so the request runs inside the call.
    operation.WhenIdle(&page, 0, [&] { ran.push_back("at once"); });
    EXPECT_EQ(ran.back(), "at once");
}

TEST_F(WireTest, OperationTellsWhyTheBoardDidNotOpen)
{
    // EACCES and EPERM share one wording, EBUSY has its own without the system's text, and other
    // errors show the text and the platform's number, which need not be the errno value.
    struct Case {
        int error;
        std::string reason;
    } cases[] = {
        {EBUSY, "is in use by another program"},
        {EACCES, "cannot be opened: no permission (" + SystemText(EACCES) + ")"},
        {EPERM, "cannot be opened: no permission (" + SystemText(EPERM) + ")"},
        {EIO, "cannot be opened: " + SystemText(EIO) + " (error " + std::to_string(CFakeLibrary::SystemCode(EIO)) + ")"},
    };
    for (const Case& c : cases) {
        fake.openErrors = {{0, c.error}};
        list.SwitchMode(kModeBoot);
        ASSERT_TRUE(list.SelectByName("TESMAR FS USB 0 (Boot)"));
        EXPECT_FALSE(list.Operation().Connect());
        EXPECT_TRUE(list.Operation().ConnectFailed());
        EXPECT_EQ(list.Operation().ConnectFailureText(), c.reason);
    }
    // With the refusal removed, the missing selection is the one cause left, and it must not be
    // described with the error of an earlier attempt.
    fake.openErrors.clear();
    list.Refresh();  // nothing selected
    EXPECT_FALSE(list.Operation().Connect());
    EXPECT_EQ(list.Operation().ConnectFailureText(), "is no longer attached");
}

// ----- demo commands --------------------------------------------------------------------------

class DemoWireTest : public WireTest {
protected:
    // Brings a demo board to the same state that ConnectBoot gives a boot board. An ASSERT that
    // fails in SetUp keeps the test body from running.
    void SetUp() override
    {
        fake.instances[kDemo] = {0};
        list.SwitchMode(kModeDemo);
        ASSERT_TRUE(list.SelectByName("TESMAR FS USB 0 (Demo)"));
        ASSERT_TRUE(list.Connect());
        ASSERT_TRUE(BringInStep(list));
        fake.writes.clear();
        fake.readLengths.clear();
    }
    // Every request but the version request (the guard's) gets this answer.
    void Answer(std::optional<Packet> answer)
    {
        // The answer is captured by value, because the responder outlives this call. Version
        // requests are answered properly even when the case calls for silence, or the guard after
        // a time-out would fail and hide the command under test.
        fake.responder = [answer](const Packet& out) {
            return out[0] == 0x00 ? std::optional<Packet>(Packet{0x00, 0x02, 0x05, 0x01}) : answer;
        };
    }
};

TEST_F(DemoWireTest, LedStateIsSentAsOneOrZero)
{
    // The state 5 must go out as 1, so the board sees just the two values. Success depends on the
    // echo of 0x32, and the answer 0x33 below makes the same call fail.
    Answer(Packet{0x32});
    EXPECT_TRUE(SetLed(list, 3, 5));
    EXPECT_TRUE(SetLed(list, 4, 0));
    EXPECT_EQ(fake.writes, (std::vector<Packet>{{0x32, 3, 1}, {0x32, 4, 0}}));
    Answer(Packet{0x33});
    EXPECT_FALSE(SetLed(list, 3, 1));
}

// The low byte comes first, so 80 0C reads as 0x0C80. On a failure the caller's variable must keep
// its old value, which the marker 0xBEEF makes visible.
TEST_F(DemoWireTest, WordReadingsJudgeTheirAnswer)
{
    struct Case {
        std::optional<Packet> answer;
        bool ok;
        std::uint16_t value;
    } cases[] = {{Packet{0x34, 0x80, 0x0C}, true, 0x0C80},
                 {Packet{0x34, 0x80}, false, 0xBEEF},
                 {Packet{0x37, 0x80, 0x0C}, false, 0xBEEF},
                 {std::nullopt, false, 0xBEEF}};
    for (const Case& c : cases) {
        Answer(c.answer);
        std::uint16_t value = 0xBEEF;
        EXPECT_EQ(ReadTemperature(list, value), c.ok);
        EXPECT_EQ(value, c.value);
    }
    Answer(Packet{0x37, 0xFF, 0x03});
    std::uint16_t pot = 0;
    EXPECT_TRUE(ReadPotentiometer(list, pot));
    EXPECT_EQ(pot, 1023);
}

// The second byte is the count of data bytes, and the result is the smaller of that and what
// arrived. A count of 8 with three bytes behind it gives three, and a count of 2 with four behind
// it gives two.
TEST_F(DemoWireTest, LoggedDataTakesOnlyTheBytesPresent)
{
    struct Case {
        Packet answer;
        bool ok;
        Packet data;
    } cases[] = {
        {{0x36, 0x00}, true, {}},
        {{0x36, 0x04, 1, 2, 3, 4}, true, {1, 2, 3, 4}},
        {{0x36, 0x02, 1, 2, 3, 4}, true, {1, 2}},
        {{0x36, 0x08, 1, 2, 3}, true, {1, 2, 3}},  // the count promises more than arrived
        {{0x37, 0x02, 1, 2}, false, {}},
    };
    for (const Case& c : cases) {
        Answer(c.answer);
        // The buffer starts with six bytes, so leftovers would show. It is emptied even when the
        // answer is refused.
        CByteBuf buffer = Bytes(6);
        EXPECT_EQ(ReadLoggedData(list, buffer), c.ok);
        EXPECT_EQ(Packet(buffer.GetData(), buffer.GetData() + buffer.GetSize()), c.data);
    }
    EXPECT_EQ(fake.readLengths.back(), 62u);
}

TEST_F(DemoWireTest, NothingIsSentWithoutASelectedBoard)
{
    // With the selection gone the commands must fail before the transport is reached.
    // ReadLoggedData still empties its buffer, so a caller cannot take old data for new.
    list.Clear();
    std::uint16_t value = 0;
    CByteBuf buffer = Bytes(3);
    EXPECT_FALSE(SetLed(list, 3, 1));
    EXPECT_FALSE(ReadTemperature(list, value));
    EXPECT_FALSE(ReadPotentiometer(list, value));
    EXPECT_FALSE(ReadLoggedData(list, buffer));
    EXPECT_EQ(buffer.GetSize(), 0);
    SelectRealTimeMode(list);
    SelectDataLoggingMode(list);
    EXPECT_TRUE(fake.writes.empty());
}

TEST_F(DemoWireTest, QueuedLateAnswersAreDroppedBeforeTheNextCommand)
{
    // A stalled board: four readings time out, then their answers all arrive at once.
    Answer(std::nullopt);
    std::uint16_t value = 0;
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(ReadTemperature(list, value));
    // The low byte numbers the late answers, so a stale one would read as 0x0C00 to 0x0C03 and
    // could not pass for the fresh 0x0C80 below.
    for (std::uint8_t i = 0; i < 4; ++i)
        fake.Deliver(Packet{0x34, i, 0x0C});
    Answer(Packet{0x37, 0xFF, 0x03});
    // The guard alone could not be relied on to remove just one leftover. All four must be gone,
    // because the temperature read after this one would accept a stale 0x34 packet.
    EXPECT_TRUE(ReadPotentiometer(list, value));
    EXPECT_EQ(value, 1023);
    Answer(Packet{0x34, 0x80, 0x0C});
    EXPECT_TRUE(ReadTemperature(list, value));
    EXPECT_EQ(value, 0x0C80);
}

TEST_F(DemoWireTest, ModeCommandsIgnoreAMissingAnswer)
{
    // Neither command returns a result, so a missing answer must not stop the second from being
    // sent.
    Answer(std::nullopt);
    SelectRealTimeMode(list);
    SelectDataLoggingMode(list);
    // After the time-out the guard's version request comes first.
    EXPECT_EQ(fake.writes, (std::vector<Packet>{{0x33}, {0x00, 0x02}, {0x35}}));
    EXPECT_EQ(Warnings().size(), 2u);  // the transfer's read warnings are the only trace
}

}  // namespace
