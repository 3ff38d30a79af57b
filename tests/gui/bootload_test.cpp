// The bootload page against virtual boards: button rules around an operation, Abort, Auto Clear
// Log, Load with the configuration question, the listing, Read Device, Save.
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "app/report.h"
#include "app/settings.h"
#include "board/boardlist.h"
#include "bootload/config_check.h"
#include "controls/bmp_button.h"
#include "gui_fixture.h"
#include "image/hexfile.h"
#include "sim/vboard_protocol.h"

namespace {

using namespace std::chrono_literals;

// Enabled states of Load, Save, Program, Execute, Read, Erase, Abort, as a string of 0 and 1.
std::string ButtonStates(const CTabBootload* page)
{
    std::string states;
    for (const QWidget* b : {page->m_pLoad, page->m_pSave, page->m_pProgram, page->m_pExecute,
                             page->m_pRead, page->m_pErase, page->m_pAbort})
        states += b->isEnabled() ? '1' : '0';
    return states;
}

std::string WriteHex(const HEXMEMIMAGE& image, const std::string& name)
{
    const std::string path = TempFolder() + "/" + name;
    std::string error;
    EXPECT_TRUE(SaveHexFile(image, path, &error)) << error;
    return path;
}

CByteBuf Bytes(std::initializer_list<std::uint8_t> bytes)
{
    CByteBuf buf;
    const std::vector<std::uint8_t> v(bytes);
    buf.SetData(v.data(), static_cast<std::int32_t>(v.size()));
    return buf;
}

CByteBuf Filled(std::int32_t size, std::uint8_t first)
{
    std::vector<std::uint8_t> v(static_cast<size_t>(size));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<std::uint8_t>(first + i);
    CByteBuf buf;
    buf.SetData(v.data(), size);
    return buf;
}

// A small application image: program memory from 0x0800, three EEPROM bytes, the default
// configuration with one byte changed when asked.
std::string SmallHexFile(int configByte0 = -1)
{
    HEXMEMIMAGE image;
    image.FindRegion(kRegionProgram)->AddBlock(0x0800, Filled(20, 0x10));
    image.FindRegion(kRegionEeprom)->AddBlock(0x0000, Bytes({0x01, 0x02, 0x03}));
    if (configByte0 >= 0) {
        std::vector<std::uint8_t> config;
        for (const CONFIGDEFAULT& row : kDefaultConfig)
            config.push_back(row.value);
        config[0] = static_cast<std::uint8_t>(configByte0);
        CByteBuf buf;
        buf.SetData(config.data(), static_cast<std::int32_t>(config.size()));
        image.FindRegion(kRegionConfig)->AddBlock(0x0000, buf);
    }
    return WriteHex(image, configByte0 >= 0 ? "config.hex" : "small.hex");
}

class BootloadTest : public GuiTest {
protected:
    // Loads path through the page, the file chooser answering with it.
    void Load(const std::string& path)
    {
        Page()->SetFileChooser([path](QWidget*, bool open) { return open ? path : std::string(); });
        QTest::mouseClick(Page()->m_pLoad, Qt::LeftButton);
    }
    CTabBootload* Page() const { return Bootload(); }
    bool HasLine(const std::string& line) const
    {
        const std::vector<std::string> lines = LogLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

TEST_F(BootloadTest, ButtonRulesBeforeDuringAndAfterAnOperation)
{
    Start("boot");
    //                               L S P X R E A
    EXPECT_EQ(ButtonStates(Page()), "1001110") << "board selected by AutoConnect, no image";

    std::string during;
    bool busyDuring = false;
    const std::string path = SmallHexFile();
    Page()->SetFileChooser([&](QWidget*, bool) {
        during = ButtonStates(Page());
        busyDuring = Page()->IsBusy();
        return path;
    });
    QTest::mouseClick(Page()->m_pLoad, Qt::LeftButton);
    EXPECT_EQ(during, "0000001");
    EXPECT_TRUE(busyDuring);
    EXPECT_FALSE(Page()->IsBusy());
    EXPECT_EQ(ButtonStates(Page()), "1111110") << "image ready";
    EXPECT_EQ(Status(), "  Ready");

    // A cancelled dialog keeps the image.
    Page()->SetFileChooser([](QWidget*, bool) { return std::string(); });
    QTest::mouseClick(Page()->m_pLoad, Qt::LeftButton);
    EXPECT_EQ(ButtonStates(Page()), "1111110");

    // Opening the drop-down keeps the selected board while it is attached; the box's tooltip
    // names where it sits. Once it has left, the selection goes with it.
    Page()->OnBoardDropDown();
    EXPECT_EQ(ButtonStates(Page()), "1111110");
    EXPECT_EQ(Page()->m_pBoardCombo->count(), 1);
    EXPECT_EQ(Page()->m_pBoardCombo->currentIndex(), 0);
    EXPECT_EQ(Page()->m_pBoardCombo->toolTip().toStdString(), "vboard:1");
    ASSERT_EQ(Control().Unplug(1), 0);
    Page()->OnBoardDropDown();
    EXPECT_EQ(ButtonStates(Page()), "1100000");
    EXPECT_EQ(Page()->m_pBoardCombo->count(), 0);
    EXPECT_EQ(Page()->m_pBoardCombo->currentIndex(), -1);
    EXPECT_TRUE(Page()->m_pBoardCombo->toolTip().isEmpty());

    // A load that fails half-way leaves an image that is not ready.
    const std::string bad = TempFolder() + "/bad.hex";
    std::ofstream(bad) << ":020000040000FA\n:0408000001020304EA\n:04081000zz02030402\n";
    Load(bad);
    EXPECT_TRUE(HasLine("WARNING - Failed to load file.")) << LogText();
    EXPECT_EQ(ButtonStates(Page()), "1000000");
}

TEST_F(BootloadTest, AutoConnectPicksTheFirstOfTwoBoardsAndReadsItsVersion)
{
    Start("boot,boot");
    QComboBox* combo = Page()->m_pBoardCombo;
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0).toStdString(), "TESMAR FS USB 1 (Boot)");
    EXPECT_EQ(combo->itemText(1).toStdString(), "TESMAR FS USB 0 (Boot)");
    EXPECT_EQ(combo->currentIndex(), 0);
    ASSERT_NE(m_pApp->BoardList().m_pSelected, nullptr);
    EXPECT_EQ(m_pApp->BoardList().m_pSelected->m_nDeviceIndex, 1u);
    EXPECT_FALSE(m_pApp->BoardList().m_bConnected);

    // Picking the other board reads its version onto the status line.
    combo->setCurrentIndex(1);
    Page()->OnBoardSelChange();
    EXPECT_EQ(m_pApp->BoardList().m_pSelected->m_nDeviceIndex, 0u);
    EXPECT_EQ(Status().rfind("  USB Bootloader Firmware Version ", 0), 0u) << Status();
    EXPECT_EQ(Status().find("Failed"), std::string::npos) << Status();
}

TEST_F(BootloadTest, WithoutBoardOnlyLoadIsEnabled)
{
    Start("");
    QTest::mouseClick(Tabs()->TabStrip(), Qt::LeftButton, {},
                      Tabs()->TabStrip()->tabRect(0).center());
    ASSERT_TRUE(Page()->isVisible());
    EXPECT_EQ(Page()->m_pBoardCombo->count(), 0);
    EXPECT_EQ(Status(), "  Ready");
    EXPECT_EQ(ButtonStates(Page()), "1000000");
    Load(SmallHexFile());
    EXPECT_EQ(ButtonStates(Page()), "1100000") << "Save, but no Program without a board";
}

TEST_F(BootloadTest, AbortDuringLoad)
{
    Start("boot");
    HEXMEMIMAGE big;
    big.FindRegion(kRegionProgram)->AddBlock(0x0000, Filled(0x8000, 0));
    const std::string path = WriteHex(big, "big.hex");
    // Abort is pressed while the load runs: the click waits in the queue for the next pump.
    Page()->SetFileChooser([&](QWidget*, bool) {
        QTimer::singleShot(0, Page(), [this] {
            QTest::mouseClick(Page()->m_pAbort, Qt::LeftButton);
        });
        return path;
    });
    QTest::mouseClick(Page()->m_pLoad, Qt::LeftButton);

    EXPECT_TRUE(HasLine("MESSAGE - Operation Aborted.")) << LogText();
    EXPECT_FALSE(HasLine("WARNING - Failed to load file."));
    EXPECT_FALSE(HasLine("PROGRAM MEMORY:"));
    EXPECT_FALSE(Page()->m_HexImage.valid);
    EXPECT_FALSE(m_pApp->BoardList().m_bAbort);
    EXPECT_EQ(ButtonStates(Page()), "1001110");
}

TEST_F(BootloadTest, AbortDuringProgram)
{
    Start("boot");
    HEXMEMIMAGE image;
    image.FindRegion(kRegionProgram)->AddBlock(0x0800, Filled(0x2000, 7));
    Load(WriteHex(image, "app.hex"));
    ASSERT_EQ(ButtonStates(Page()), "1111110");

    // Abort once the first program-memory packets are on their way.
    bool clicked = false;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!clicked && Status().rfind("  Write 0x", 0) == 0) {
            clicked = true;
            QTest::mouseClick(Page()->m_pAbort, Qt::LeftButton);
        }
    });
    poll.start();
    QTest::mouseClick(Page()->m_pProgram, Qt::LeftButton);
    poll.stop();

    ASSERT_TRUE(clicked);
    EXPECT_TRUE(HasLine("MESSAGE - Operation Aborted.")) << LogText();
    EXPECT_FALSE(HasLine("MESSAGE - Programming successful!"));
    EXPECT_EQ(ButtonStates(Page()), "1111110");
    EXPECT_FALSE(m_pApp->BoardList().m_bAbort);
}

TEST_F(BootloadTest, WhileAnAnswerIsHeldBackTheWindowLivesAndAbortEndsTheWait)
{
    using Clock = std::chrono::steady_clock;
    Start("boot");
    Load(SmallHexFile());
    // The connection's guard, the first erase row, then the second row's answer held back 6 s.
    BOARDFAULT stall;
    stall.kind = EFaultKind::StallAnswer;
    stall.afterCommands = 3;
    stall.param = 6000;
    ASSERT_EQ(Control().InjectFault(1, stall), 0);

    // Once the erase has waited 400 ms: Clear Log, then Abort.
    Clock::time_point erasing{}, last{}, aborted{};
    Clock::duration longestGap{};
    bool clearedInTheWait = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        if (last != Clock::time_point{} && erasing != Clock::time_point{})
            longestGap = std::max(longestGap, now - last);
        last = now;
        if (erasing == Clock::time_point{} && Status() == "  Erase 0x000800")
            erasing = now;
        if (erasing != Clock::time_point{} && aborted == Clock::time_point{} && now - erasing > 400ms) {
            QTest::mouseClick(m_pDlg->ClearLogButton(), Qt::LeftButton);
            clearedInTheWait = LogText().empty();
            QTest::mouseClick(Page()->m_pAbort, Qt::LeftButton);
            aborted = Clock::now();
        }
    });
    poll.start();
    QTest::mouseClick(Page()->m_pProgram, Qt::LeftButton);
    const Clock::time_point ended = Clock::now();
    poll.stop();

    ASSERT_NE(aborted, Clock::time_point{}) << LogText();
    EXPECT_TRUE(clearedInTheWait);
    EXPECT_LT(ended - aborted, 1s);
    // The timer ran all through the wait: the pump ran at least every 100 ms (with room for a busy
    // machine).
    EXPECT_LT(longestGap, 250ms);
    EXPECT_TRUE(HasLine("MESSAGE - Operation Aborted.")) << LogText();
    EXPECT_EQ(LogText().find("USB Read Failed"), std::string::npos) << LogText();
    EXPECT_EQ(ButtonStates(Page()), "1111110");
}

// A user's clicks come from outside the program at any moment: here one on Clear Log every 23 ms
// all through a Program Device at the board's default latency. Each waits for the next pump: a
// status update (every 4 erased rows, every 16 written packets), or a progress report once 10 ms
// have passed without one.
TEST_F(BootloadTest, DuringProgramDeviceAClickTakesEffectWithin50Ms)
{
    using Clock = std::chrono::steady_clock;
    VBOARDTESTOPTIONS options;
    options.boards = "boot";
    options.latencyUs = kVBoardDefaultLatencyUs;
    Start(options);
    const CByteBuf program = Filled(1024, 0x10);
    HEXMEMIMAGE image;
    image.FindRegion(kRegionProgram)->AddBlock(0x0800, program);
    Load(WriteHex(image, "1k.hex"));

    std::vector<Clock::duration> delays; // of the clicks handled while the operation ran
    int notCleared = 0;
    std::atomic<bool> programming{true};
    std::thread user([&] {
        while (programming) {
            std::this_thread::sleep_for(23ms);
            const Clock::time_point clicked = Clock::now();
            QMetaObject::invokeMethod(
                m_pDlg->ClearLogButton(),
                [&, clicked] {
                    if (!Page()->IsBusy())
                        return;
                    AppendLog("before the click");
                    QTest::mouseClick(m_pDlg->ClearLogButton(), Qt::LeftButton);
                    delays.push_back(Clock::now() - clicked);
                    notCleared += !LogText().empty();
                },
                Qt::QueuedConnection);
        }
    });
    QTest::mouseClick(Page()->m_pProgram, Qt::LeftButton);
    programming = false;
    user.join();
    QCoreApplication::processEvents(); // the clicks that came after the operation

    std::vector<std::uint8_t> written;
    ASSERT_EQ(Control().PeekMemory(1, 0x0800, 512, written), 0);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), program.GetData())) << "the operation went on";
    ASSERT_GE(delays.size(), 10u) << "the operation took " << delays.size() << " clicks";
    EXPECT_EQ(notCleared, 0);
    // A loaded machine may hold the program back for one click or two; a pump that comes too
    // seldom delays most of them, and one that stopped delays one by far more.
    std::sort(delays.begin(), delays.end());
    const Clock::duration most = delays[delays.size() * 9 / 10];
    const Clock::duration longest = delays.back();
    std::string all;
    for (const Clock::duration& d : delays)
        all += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ";
#ifdef NDEBUG
    EXPECT_LE(most, 50ms) << "9 clicks in 10 within 50 ms; the delays in ms: " << all;
    EXPECT_LE(longest, 250ms) << "the delays in ms: " << all;
#else
    // Debug and sanitizer builds are slower: only a pump that stopped shows here.
    EXPECT_LE(longest, 500ms) << "the delays in ms: " << all;
#endif
}

TEST_F(BootloadTest, AutoClearLogClearsBeforeFramedOperationsOnly)
{
    Start("boot");
    const std::string path = SmallHexFile();
    AppendLog("old line");
    Load(path);
    EXPECT_FALSE(HasLine("old line"));
    EXPECT_EQ(LogLines().front(), "MESSAGE - Loading " + path + "...");

    // Execute is not framed: nothing is cleared.
    AppendLog("kept");
    QTest::mouseClick(Page()->m_pExecute, Qt::LeftButton);
    EXPECT_TRUE(HasLine("kept"));
    EXPECT_TRUE(HasLine("MESSAGE - Board has been Reset"));

    QTest::mouseClick(Page()->m_pAutoClearLog, Qt::LeftButton);
    AppendLog("kept too");
    Page()->SetFileChooser([](QWidget*, bool) { return std::string(); });
    QTest::mouseClick(Page()->m_pSave, Qt::LeftButton);
    EXPECT_TRUE(HasLine("kept too"));
}

// The configuration question as a real message box; the answer shows in the listing.
struct CONFIGCASE {
    QMessageBox::StandardButton button;
    const char* configLines; // what the listing shows under "CONFIGURATION MEMORY:"
};

class ConfigAnswer : public BootloadTest, public testing::WithParamInterface<CONFIGCASE> {};

TEST_P(ConfigAnswer, IsCarriedOutInTheImage)
{
    Start("");
    std::string title;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    CModalAnswerer answer([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle().toStdString();
        defaultButton = box->standardButton(box->defaultButton());
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        box->button(GetParam().button)->click();
    });
    Load(SmallHexFile(0x00));
    ASSERT_TRUE(answer.Seen());
    EXPECT_EQ(title, "Configuration Data");
    EXPECT_EQ(defaultButton, QMessageBox::Cancel);
    EXPECT_TRUE(HasLine("WARNING - USB Clock Selection is not [ clk_src__from_96MHz_PLL/2] "));

    const std::string text = LogText();
    const std::string expected = std::string("CONFIGURATION MEMORY:\r\n") + GetParam().configLines +
                                 "DEVICE ID MEMORY:";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ConfigAnswer,
    testing::Values(
        CONFIGCASE{QMessageBox::Yes, "300000  00 0E 3F 1E 00 81 81 00 0F C0 0F A0 0F 40\r\n\r\n"},
        CONFIGCASE{QMessageBox::No, "300000  24 0E 3F 1E 00 81 81 00 0F C0 0F A0 0F 40\r\n\r\n"},
        CONFIGCASE{QMessageBox::Cancel, "\r\n"}),
    [](const testing::TestParamInfo<CONFIGCASE>& info) {
        return std::string(info.param.button == QMessageBox::Yes  ? "Yes"
                           : info.param.button == QMessageBox::No ? "No"
                                                                  : "Cancel");
    });

TEST_F(BootloadTest, LoadListsTheImage)
{
    Start("");
    const std::string path = SmallHexFile();
    Load(path);
    EXPECT_EQ(LogText(), "MESSAGE - Loading " + path + "...\r\n"
                         "Addr:  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\r\n"
                         "\r\n"
                         "PROGRAM MEMORY:\r\n"
                         "000800  10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F\r\n"
                         "000810  20 21 22 23\r\n"
                         "\r\n"
                         "EEPROM MEMORY:\r\n"
                         "F00000  01 02 03\r\n"
                         "\r\n"
                         "USER ID MEMORY:\r\n"
                         "\r\n"
                         "CONFIGURATION MEMORY:\r\n"
                         "\r\n"
                         "DEVICE ID MEMORY:\r\n");
}

TEST_F(BootloadTest, ReadDeviceFillsTheImageAndListsIt)
{
    Start("boot");
    QTest::mouseClick(Page()->m_pRead, Qt::LeftButton);

    const std::vector<std::string> lines = LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "MESSAGE - Reading Device...");
    EXPECT_EQ(lines.back(), "MESSAGE - Read Completed");
    const auto programLines = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.size() == 55 && l.compare(0, 2, "00") == 0;
    });
    EXPECT_EQ(programLines, 2048);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("3FFFFE  ", 0) == 0; }));

    const HEXMEMIMAGE& image = Page()->m_HexImage;
    EXPECT_TRUE(image.valid);
    const std::pair<std::uint32_t, std::int32_t> sizes[] = {
        {kRegionProgram, 0x8000}, {kRegionEeprom, 0x100}, {kRegionUserId, 8},
        {kRegionConfig, 14}, {kRegionDeviceId, 2}};
    for (const auto& [code, size] : sizes) {
        const HEXMEMREGION* region = image.FindRegion(code);
        ASSERT_EQ(region->blocks.size(), 1u) << code;
        EXPECT_EQ(region->blocks[0]->data.GetSize(), size) << code;
    }
    EXPECT_EQ(image.FindRegion(kRegionDeviceId)->blocks[0]->address, 0xFFFE);
    EXPECT_EQ(ButtonStates(Page()), "1111110");
    EXPECT_EQ(Status(), "  Ready");
}

TEST_F(BootloadTest, SaveWritesTheFileOrWarns)
{
    Start("");
    Load(SmallHexFile());
    const std::string target = TempFolder() + "/out.hex";
    Page()->SetFileChooser([&](QWidget*, bool open) { return open ? std::string() : target; });
    QTest::mouseClick(Page()->m_pSave, Qt::LeftButton);
    HEXMEMIMAGE back;
    ASSERT_TRUE(LoadHexFile(back, target));
    EXPECT_EQ(back.FindRegion(kRegionEeprom)->blocks.size(), 1u);

    // A folder that does not exist: the failure is logged, not swallowed.
    const std::string missing = TempFolder() + "/no/such/folder/out.hex";
    Page()->SetFileChooser([&](QWidget*, bool) { return missing; });
    QTest::mouseClick(Page()->m_pSave, Qt::LeftButton);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u) << LogText();
    EXPECT_EQ(lines[0].rfind("WARNING - Failed to save " + missing + ": ", 0), 0u) << lines[0];
}

}  // namespace
