// An operation owns its board: what happens in the window while Program Device runs (boards
// plugged and unplugged, a tab clicked, the board list opened) waits for its end, the board is
// programmed all the same, and the window then catches up with the state of that moment.
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QTest>
#include <algorithm>

#include "app/device_watcher.h"
#include "board/boardlist.h"
#include "board/platform.h"
#include "board/usbapi.h"
#include "controls/bmp_button.h"
#include "bootload/device_ops.h"
#include "gui_fixture.h"
#include "image/hexfile.h"

namespace {

enum class EDuring { PlugBoard, UnplugOtherBoard, ClickDemoTab, CtrlTabKey, OpenBoardList };

struct DURINGCASE {
    EDuring what;
    const char* name;
};

void PrintTo(const DURINGCASE& c, std::ostream* os) { *os << c.name; }

class OperationTest : public GuiTest {
protected:
    // A program-memory image long enough that the actions below land inside the operation.
    std::string AppFile()
    {
        HEXMEMIMAGE image;
        std::vector<std::uint8_t> bytes(0x2000);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
        CByteBuf data;
        data.SetData(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        image.FindRegion(kRegionProgram)->AddBlock(0x0800, data);
        const std::string path = TempFolder() + "/app.hex";
        std::string error;
        EXPECT_TRUE(SaveHexFile(image, path, &error)) << error;
        return path;
    }

    void Load(const std::string& path)
    {
        Bootload()->SetFileChooser([path](QWidget*, bool open) { return open ? path : std::string(); });
        QTest::mouseClick(Bootload()->m_pLoad, Qt::LeftButton);
    }

    // Clicks Program Device and runs action once, inside the operation, as soon as the first
    // program-memory packets are on their way.
    void ProgramWhile(const std::function<void()>& action)
    {
        bool done = false;
        QTimer poll;
        poll.setInterval(0);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!done && Status().rfind("  Write 0x", 0) == 0) {
                done = true;
                ASSERT_TRUE(m_pApp->BoardList().Operation().IsRunning());
                action();
            }
        });
        poll.start();
        QTest::mouseClick(Bootload()->m_pProgram, Qt::LeftButton);
        poll.stop();
        ASSERT_TRUE(done);
    }

    // The boot board at location ("vboard:N"), checked against the file through a board list
    // of its own.
    EVerifyResult VerifyBootBoard(const std::string& path, const std::string& location)
    {
        HEXMEMIMAGE image;
        EXPECT_TRUE(LoadHexFile(image, path));
        CUsbApi api(platform::ExecutableFolder());
        CDemoBoardList list(api);
        list.SwitchMode(kModeBoot);
        for (const auto& board : list.m_Boards) {
            if (board->m_strLocation == location) {
                const std::string name = board->m_strName;  // selecting deletes the board
                EXPECT_TRUE(list.SelectByName(name));
                break;
            }
        }
        EXPECT_NE(list.m_pSelected, nullptr) << "no boot board at " << location;
        return VerifyDevice(list, image);
    }

    // The selected board, the combo box's current item and its tooltip agree.
    void ExpectSelected(const char* name, const char* location)
    {
        const CDemoBoard* selected = m_pApp->BoardList().m_pSelected;
        ASSERT_NE(selected, nullptr);
        EXPECT_EQ(selected->m_strLocation, location);
        EXPECT_EQ(Bootload()->m_pBoardCombo->currentText().toStdString(), name);
        EXPECT_EQ(Bootload()->m_pBoardCombo->toolTip().toStdString(), location);
    }

    std::vector<std::string> Warnings() const
    {
        std::vector<std::string> warnings;
        for (const std::string& line : LogLines())
            if (line.rfind("WARNING - ", 0) == 0)
                warnings.push_back(line);
        return warnings;
    }
};

class DuringProgram : public OperationTest, public testing::WithParamInterface<DURINGCASE> {};

TEST_P(DuringProgram, WaitsForTheEndAndTheBoardIsProgrammed)
{
    Start("boot,boot");  // AutoConnect picks the board listed first: TESMAR FS USB 1, board 2
    ASSERT_EQ(Bootload()->m_pBoardCombo->currentText().toStdString(), "TESMAR FS USB 1 (Boot)");
    const std::string path = AppFile();
    Load(path);

    std::uint32_t plugged = 0;
    ProgramWhile([&] {
        switch (GetParam().what) {
        case EDuring::PlugBoard:
            ASSERT_EQ(Control().Plug(EFirmware::Demo, &plugged), 0);
            m_pDlg->Watcher()->Poll();
            break;
        case EDuring::UnplugOtherBoard:
            ASSERT_EQ(Control().Unplug(1), 0);
            m_pDlg->Watcher()->Poll();
            break;
        case EDuring::ClickDemoTab:
            QTest::mouseClick(Tabs()->TabStrip(), Qt::LeftButton, {}, Tabs()->TabStrip()->tabRect(1).center());
            EXPECT_TRUE(Bootload()->isVisible()) << "the page stays until the operation ends";
            break;
        case EDuring::CtrlTabKey:
            QTest::keyClick(m_pDlg->LogBox(), Qt::Key_Tab, Qt::ControlModifier);
            EXPECT_EQ(Tabs()->CurSel(), 1) << "the tab shows at once";
            EXPECT_TRUE(Bootload()->isVisible()) << "the page stays until the operation ends";
            break;
        case EDuring::OpenBoardList:
            Bootload()->m_pBoardCombo->showPopup();
            Bootload()->m_pBoardCombo->hidePopup();
            EXPECT_NE(m_pApp->BoardList().m_pSelected, nullptr) << "the list keeps its boards";
            break;
        }
    });
    EXPECT_NE(LogText().find("MESSAGE - Programming successful!"), std::string::npos) << LogText();
    EXPECT_TRUE(Warnings().empty()) << LogText();
    EXPECT_FALSE(m_pApp->BoardList().Operation().IsRunning());

    // What waited has run once the operation ended; the board stays selected throughout.
    switch (GetParam().what) {
    case EDuring::PlugBoard:
        EXPECT_EQ(Status(), "  Ready") << "the bootload page was activated again";
        EXPECT_TRUE(Bootload()->isVisible());
        ExpectSelected("TESMAR FS USB 1 (Boot)", "vboard:2");
        break;
    case EDuring::UnplugOtherBoard:
        EXPECT_EQ(Status(), "  Ready") << "the bootload page was activated again";
        EXPECT_TRUE(Bootload()->isVisible());
        ExpectSelected("TESMAR FS USB 0 (Boot)", "vboard:2");  // named by its new place
        break;
    case EDuring::ClickDemoTab:
    case EDuring::CtrlTabKey:
        EXPECT_EQ(Tabs()->CurSel(), 1);
        EXPECT_TRUE(Tabs()->Page(1)->isVisible());
        EXPECT_FALSE(Bootload()->isVisible());
        break;
    case EDuring::OpenBoardList:
        ExpectSelected("TESMAR FS USB 1 (Boot)", "vboard:2");
        break;
    }
    EXPECT_EQ(VerifyBootBoard(path, "vboard:2"), EVerifyResult::Same) << LogText();
}

INSTANTIATE_TEST_SUITE_P(Actions, DuringProgram,
                         testing::Values(DURINGCASE{EDuring::PlugBoard, "PlugBoard"},
                                         DURINGCASE{EDuring::UnplugOtherBoard, "UnplugOtherBoard"},
                                         DURINGCASE{EDuring::ClickDemoTab, "ClickDemoTab"},
                                         DURINGCASE{EDuring::CtrlTabKey, "CtrlTabKey"},
                                         DURINGCASE{EDuring::OpenBoardList, "OpenBoardList"}),
                         [](const testing::TestParamInfo<DURINGCASE>& info) { return info.param.name; });

// The board plugged in comes first in the combo box (it takes the higher number), yet the next
// operation works on the board that was programmed.
TEST_F(OperationTest, BoardPluggedDuringProgramLeavesTheNextOperationOnTheFirstBoard)
{
    Start("boot");
    const std::string path = AppFile();
    Load(path);
    ProgramWhile([&] {
        ASSERT_EQ(Control().Plug(EFirmware::Bootloader), 0);
        m_pDlg->Watcher()->Poll();
    });
    EXPECT_NE(LogText().find("MESSAGE - Programming successful!"), std::string::npos) << LogText();
    ASSERT_EQ(Bootload()->m_pBoardCombo->count(), 2);
    EXPECT_EQ(Bootload()->m_pBoardCombo->itemText(0).toStdString(), "TESMAR FS USB 1 (Boot)");
    ExpectSelected("TESMAR FS USB 0 (Boot)", "vboard:1");

    QTest::mouseClick(Bootload()->m_pErase, Qt::LeftButton);
    EXPECT_NE(LogText().find("MESSAGE - Erase Completed and Verified."), std::string::npos) << LogText();
    EXPECT_EQ(VerifyBootBoard(path, "vboard:1"), EVerifyResult::Differs) << "the first board was erased";
}

// By keyboard: Space on Program Device puts the focus on Abort (a second Space aborts, rather
// than walking on to Auto Clear Log and flipping it), and the focus comes back at the end.
TEST_F(OperationTest, FocusRestsOnAbortWhileProgrammingAndComesBack)
{
    Start("boot");
    Load(AppFile());
    m_pDlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_pDlg.get()));
    const bool autoClear = Bootload()->m_pAutoClearLog->isChecked();
    auto focused = [](QWidget* w) { return QAccessible::queryAccessibleInterface(w)->state().focused; };
    // Space on Program Device, and action at the operation's first pump once it owns the board.
    auto programWhile = [&](const std::function<void()>& action) {
        bool done = false;
        QTimer poll;
        poll.setInterval(0);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!done && Bootload()->m_bBusy && m_pApp->BoardList().Operation().IsRunning()) {
                done = true;
                action();
            }
        });
        poll.start();
        Bootload()->m_pProgram->setFocus(Qt::TabFocusReason);
        QTest::keyClick(Bootload()->m_pProgram, Qt::Key_Space);
        EXPECT_TRUE(done);
    };

    bool onAbort = false;
    programWhile([&] {
        onAbort = focused(Bootload()->m_pAbort);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    });
    EXPECT_TRUE(onAbort);
    EXPECT_NE(LogText().find("MESSAGE - Operation Aborted."), std::string::npos) << LogText();
    EXPECT_TRUE(focused(Bootload()->m_pProgram));
    EXPECT_EQ(Bootload()->m_pAutoClearLog->isChecked(), autoClear);

    // Moved away by the user meanwhile, the focus stays where the user put it.
    programWhile([&] {
        m_pDlg->LogBox()->setFocus(Qt::TabFocusReason);
        m_pApp->BoardList().m_bAbort = true;
    });
    EXPECT_TRUE(focused(m_pDlg->LogBox()));
}

TEST_F(OperationTest, LastBoardUnpluggedDuringProgramEndsWithNoDevicesAttached)
{
    Start("boot");
    Load(AppFile());
    ProgramWhile([&] {
        ASSERT_EQ(Control().Unplug(1), 0);
        m_pDlg->Watcher()->Poll();
    });
    EXPECT_EQ(LogText().find("MESSAGE - Programming successful!"), std::string::npos);
    EXPECT_FALSE(Warnings().empty());
    EXPECT_EQ(Status(), "  No Devices Attached");
    EXPECT_EQ(Tabs()->CurSel(), -1);
    EXPECT_FALSE(Bootload()->isVisible());
}

}  // namespace
