// The main window, its tab control and the settings: start-up against different sets of boards,
// arrival and removal, the switches and their persistence, the missing library.
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <algorithm>

#include "app/device_watcher.h"
#include "app/report.h"
#include "app/settings.h"
#include "app/tab_dlg.h"
#include "board/usbapi.h"
#include "gui_fixture.h"

namespace {

// One row of the start-up table: what the server has plugged in, the stored AutoSelect value (0 or
// 1), and the single number that both the tab strip and the page visibility are checked against.
struct STARTCASE {
    const char* boards;
    int autoSelect;
    int page; // selected tab and visible page, -1 for none
};

class StartUp : public GuiTest, public testing::WithParamInterface<STARTCASE> {};

TEST_P(StartUp, ChoosesThePageOfTheAttachedBoards)
{
    const STARTCASE& c = GetParam();
    // Stored before Start, because Start builds the window whose check box is then expected to
    // show this value.
    WriteSetting(kSettingAutoSelect, c.autoSelect);
    Start(c.boards);

    EXPECT_EQ(Tabs()->CurSel(), c.page);
    EXPECT_EQ(Tabs()->AutoSelectBox()->isChecked(), c.autoSelect == 1);
    // A page of -1 equals neither index, so the same loop also demands that both pages are hidden
    // when no board is attached.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Tabs()->Page(i)->isVisible(), i == c.page) << "page " << i;
    EXPECT_EQ(Tabs()->NoDeviceLabel()->isVisible(), c.page == -1);
    // The bootload page puts "Ready" on the status line when it is shown.
    if (c.page == -1) {
        EXPECT_EQ(Status(), "  No Devices Attached");
    } else if (c.page == 0) {
        EXPECT_EQ(Status(), "  Ready");
    }
}

// The rows pin the choice by count: one boot and one demo board tie and give page 0, two demo
// boards against one boot board give page 1. The rows with AutoSelect off expect the same pages,
// so the switch has no say at start-up.
INSTANTIATE_TEST_SUITE_P(Boards, StartUp,
                         testing::Values(STARTCASE{"", 1, -1}, STARTCASE{"boot", 1, 0},
                                         STARTCASE{"boot", 0, 0}, STARTCASE{"boot,demo", 1, 0},
                                         STARTCASE{"demo,demo,boot", 1, 1},
                                         STARTCASE{"demo,demo,boot", 0, 1}),
                         [](const testing::TestParamInfo<STARTCASE>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs each to be unique. "demo,demo,boot" with 0 becomes
                             // "demo_demo_boot_Manual"; the suffix keeps the two rows that share a
                             // board list apart, and the empty list needs a word of its own.
                             std::string name = *info.param.boards ? info.param.boards : "none";
                             std::replace(name.begin(), name.end(), ',', '_');
                             return name + (info.param.autoSelect ? "_AutoSelect" : "_Manual");
                         });

TEST_F(GuiTest, ArrivalRewritesTheStatusAndSwitchesOnlyWithAutoSelect)
{
    WriteSetting(kSettingAutoSelect, 0);
    Start("boot");
    ASSERT_EQ(Tabs()->CurSel(), 0);

    // Plug fills in these ids, which the removal at the end needs; the boot board from Start is id
    // 1. Two demo boards are plugged in because one would only tie with the boot board, and a tie
    // goes to page 0.
    std::uint32_t demo1 = 0, demo2 = 0;
    ASSERT_EQ(Control().Plug(EFirmware::Demo, &demo1), 0);
    ASSERT_EQ(Control().Plug(EFirmware::Demo, &demo2), 0);
    ASSERT_TRUE(WaitFor([&] { return Status() == "  Demo device attached"; })) << Status();
    EXPECT_EQ(Tabs()->CurSel(), 0);
    EXPECT_TRUE(Tabs()->Page(0)->isVisible());
    EXPECT_FALSE(Tabs()->Page(1)->isVisible());

    // Switching AutoSelect on shows the matching page at once, and is remembered.
    QTest::mouseClick(Tabs()->AutoSelectBox(), Qt::LeftButton);
    EXPECT_EQ(Tabs()->CurSel(), 1);
    EXPECT_TRUE(Tabs()->Page(1)->isVisible());
    EXPECT_FALSE(Tabs()->Page(0)->isVisible());
    EXPECT_EQ(StoredSetting(kSettingAutoSelect), 1);

    // Removing every board hides both pages and leaves no tab selected.
    for (std::uint32_t id : {1u, demo1, demo2})
        ASSERT_EQ(Control().Unplug(id), 0);
    ASSERT_TRUE(WaitFor([&] { return Status() == "  No Devices Attached"; })) << Status();
    EXPECT_EQ(Tabs()->CurSel(), -1);
    EXPECT_FALSE(Tabs()->Page(0)->isVisible());
    EXPECT_FALSE(Tabs()->Page(1)->isVisible());
    EXPECT_TRUE(Tabs()->NoDeviceLabel()->isVisible());
}

TEST_F(GuiTest, ClickOnATabWithNoneSelectedShowsItsPage)
{
    Start("");
    ASSERT_EQ(Tabs()->CurSel(), -1);
    // The strip still has a current tab internally (0); clicking it must select it all the same.
    for (int tab : {0, 1, 0}) {
        // The first click lands on the tab QTabBar already holds as current, for which it emits no
        // currentChanged; the clicks on 1 and 0 after it are ordinary changes.
        QTest::mouseClick(Tabs()->TabStrip(), Qt::LeftButton, {},
                          Tabs()->TabStrip()->tabRect(tab).center());
        EXPECT_EQ(Tabs()->CurSel(), tab);
        EXPECT_TRUE(Tabs()->Page(tab)->isVisible());
        EXPECT_FALSE(Tabs()->Page(1 - tab)->isVisible());
    }
}

TEST_F(GuiTest, TheWheelOverTheTabsDoesNotSwitchPages)
{
    Start("boot");
    ASSERT_EQ(Tabs()->CurSel(), 0);
    QWidget* strip = Tabs()->TabStrip();
    const QPointF at = Tabs()->TabStrip()->tabRect(0).center();
    // The three notches add up to one step towards the next tab. A strip that obeyed the wheel
    // would go 0, 1, 0, 1 and end on the wrong page, whereas an even number could cancel out and
    // hide the switch.
    for (int delta : {-120, 120, -120}) {
        QWheelEvent wheel(at, strip->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(strip, &wheel);
    }
    EXPECT_EQ(Tabs()->CurSel(), 0);
    EXPECT_TRUE(Tabs()->Page(0)->isVisible());
}

TEST_F(GuiTest, SettingsDefaultToOnAndPersist)
{
    Start("boot");
    EXPECT_TRUE(Tabs()->AutoSelectBox()->isChecked());
    EXPECT_TRUE(Tabs()->AutoConnectBox()->isChecked());
    EXPECT_TRUE(Bootload()->m_pAutoClearLog->isChecked());
    // AutoConnect is written on every start; the other two only when clicked.
    EXPECT_EQ(StoredSetting(kSettingAutoConnect), 1);
    // -1 means that the key is absent from the file, which tells a default shown as on from a
    // stored 1.
    EXPECT_EQ(StoredSetting(kSettingAutoSelect), -1);
    EXPECT_EQ(StoredSetting(kSettingAutoClearLog), -1);

    QTest::mouseClick(Tabs()->AutoSelectBox(), Qt::LeftButton);
    QTest::mouseClick(Tabs()->AutoConnectBox(), Qt::LeftButton);
    QTest::mouseClick(Bootload()->m_pAutoClearLog, Qt::LeftButton);
    EXPECT_EQ(StoredSetting(kSettingAutoSelect), 0);
    EXPECT_EQ(StoredSetting(kSettingAutoConnect), 0);
    EXPECT_EQ(StoredSetting(kSettingAutoClearLog), 0);

    // The window and the application object are built anew on the same server, so the unchecked
    // boxes below can only come from the stored settings.
    OpenWindow();
    EXPECT_FALSE(Tabs()->AutoSelectBox()->isChecked());
    EXPECT_FALSE(Tabs()->AutoConnectBox()->isChecked());
    EXPECT_FALSE(Bootload()->m_pAutoClearLog->isChecked());
    EXPECT_FALSE(Tabs()->Page(0)->m_bAutoConnect);
    // Start-up still chooses the page of the attached boards.
    EXPECT_EQ(Tabs()->CurSel(), 0);
}

TEST_F(GuiTest, MissingLibraryWarnsBeforeTheMainWindow)
{
    const std::string folder = TempFolder();
    std::string text;
    // Starts as true so that the check below fails if the message box never comes up; the answer
    // resets it and then looks for a main window among the top-level widgets.
    bool mainWindowExisted = true;
    // Has to exist before the application object: the warning is answered while the constructor is
    // still running, which is why Seen() is checked straight after it.
    CModalAnswerer answer([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        text = box->text().toStdString();
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        mainWindowExisted = false;
        for (QWidget* w : QApplication::topLevelWidgets())
            mainWindowExisted = mainWindowExisted || qobject_cast<CFerrowDlg*>(w) != nullptr;
        box->button(QMessageBox::Ok)->click();
    });
    SFerrowAppOptions options;
    // A fresh folder holds no library, so loading fails, and the message must name the full path
    // inside this folder.
    options.strLibraryFolder = folder;
    m_pApp = std::make_unique<CFerrowApp>(options);
    ASSERT_TRUE(answer.Seen());
    EXPECT_EQ(text, "Failed to load:\n" + folder + "/libkorvaapi.so\n\nAll functionality will be disabled");
    EXPECT_FALSE(mainWindowExisted);

    m_pDlg = m_pApp->CreateMainWindow();
    m_pDlg->show();
    EXPECT_EQ(Status(), "  No Devices Attached");
    EXPECT_EQ(Tabs()->CurSel(), -1);
}

TEST_F(GuiTest, EnterAndEscapeDoNotCloseTheWindow)
{
    Start("");
    // The casts give the braced list one element type, without which the loop would not compile.
    for (QWidget* target : {static_cast<QWidget*>(m_pDlg->LogBox()),
                            static_cast<QWidget*>(Tabs()->TabStrip()),
                            static_cast<QWidget*>(m_pDlg->ClearLogButton())}) {
        target->setFocus();
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter})
            QTest::keyClick(target, key);
    }
    EXPECT_TRUE(m_pDlg->isVisible());
    // QDialog uses 0 for Rejected as well as for no result yet, so this rules out an accept by
    // Enter; a reject by Escape shows only in the visibility check above.
    EXPECT_EQ(m_pDlg->result(), 0);
}

TEST_F(GuiTest, ClearLogEmptiesTheLog)
{
    Start("");
    LogMessage("one");
    AppendLog("two");
    // The line break goes between entries, not after each one, so the first entry after clearing,
    // "three", has nothing in front of it.
    EXPECT_EQ(LogText(), "MESSAGE - one\r\ntwo");
    QTest::mouseClick(m_pDlg->ClearLogButton(), Qt::LeftButton);
    EXPECT_EQ(LogText(), "");
    AppendLog("three");
    EXPECT_EQ(LogText(), "three");
}

TEST_F(GuiTest, RunsTheWindowWithoutLockingOutOtherWindowsUntilClosed)
{
    VBOARDTESTOPTIONS options;
    options.boards = "boot";
    m_pServer = std::make_unique<CVBoardTestServer>(options);
    ASSERT_TRUE(m_pServer->IsRunning()) << m_pServer->Error();
    // Set before the application object is built; the last argument overwrites a socket path left
    // by an earlier test.
    setenv("KORVAAPI_VIRTUAL", m_pServer->SocketPath().c_str(), 1);
    m_pApp = std::make_unique<CFerrowApp>();

    bool sawWindow = false;
    // Starts as true, so the final check passes only if the timer really sampled a visible window.
    // The sample is taken before close(), while the window is still up.
    bool modal = true;
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dlg = qobject_cast<CFerrowDlg*>(w);
            if (dlg && dlg->isVisible()) {
                sawWindow = true;
                modal = QApplication::activeModalWidget() != nullptr;
                dlg->close();
            }
        }
    });
    // Started before InitInstance, which returns only once the window has closed; the timer fires
    // inside its event loop and closes the window from there.
    closer.start();
    EXPECT_EQ(m_pApp->InitInstance(), 0);
    EXPECT_TRUE(sawWindow);
    EXPECT_FALSE(modal);
}

TEST_F(GuiTest, ReportsAfterTheWindowHasGoneDoNothing)
{
    Start("");
    // The calls below have no window to write to; the test passes by getting through them.
    CloseWindow();
    SetStatusText("late");
    LogWarning("late");
    ClearLog();
}

// The watcher against a stand-in count: one call per change, none while nothing changes.
std::uint32_t g_boot = 0;
// Globals, because the library's count function is a plain function pointer and FakeCount cannot
// capture a test's locals.
std::uint32_t g_demo = 0;
std::uint32_t FakeCount(const char* pattern)
{
    return std::string(pattern) == "vid_04d8&pid_000b" ? g_boot : g_demo;
}

TEST(DeviceWatcher, CallsOncePerChangeOfEitherCount)
{
    CUsbApi api{std::string()};  // no library: nothing bound
    api.m_pfnGetDeviceCount = &FakeCount;
    // Set before Start, so that one boot board and no demo board are the starting point and not a
    // change: the 50 ms wait spans several 10 ms polls and expects no call.
    g_boot = 1;
    g_demo = 0;
    int changes = 0;
    CDeviceWatcher watcher(api, [&] { ++changes; });
    watcher.Start(10);

    QTest::qWait(50);
    EXPECT_EQ(changes, 0);
    g_demo = 1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes == 1; }, 2000));
    // No events are pumped between these two assignments, so one poll sees both counts change and
    // makes a single call: 2 in all, not 3. The wait that follows would catch a late extra one.
    g_boot = 0;
    g_demo = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes == 2; }, 2000));
    QTest::qWait(50);
    EXPECT_EQ(changes, 2);

    watcher.Stop();
    // A change after Stop must go unnoticed, so the count of calls stays at 2.
    g_boot = 3;
    QTest::qWait(50);
    EXPECT_EQ(changes, 2);
}

}  // namespace
