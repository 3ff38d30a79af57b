// The main window by keyboard: the keys that switch pages, and where the focus rests while an
// operation runs and after it.
#include <QAccessible>
#include <QComboBox>
#include <QTest>

#include "controls/bmp_button.h"
#include "gui_fixture.h"

namespace {

struct SPageKey {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* name;
};

// From no page at all, forward and back round the ends, with the focus in the log (which takes
// Page Down for itself otherwise), on the tab strip and in a page's board list.
TEST_F(GuiTest, CtrlTabAndCtrlPageKeysSwitchPagesAsAClickDoes)
{
    Start("");
    ASSERT_EQ(Tabs()->CurSel(), -1);
    m_pDlg->activateWindow();
    const struct {
        SPageKey key;
        int page;
    } steps[] = {
        {{Qt::Key_Tab, Qt::ControlModifier, "Ctrl+Tab"}, 0},
        {{Qt::Key_Tab, Qt::ControlModifier, "Ctrl+Tab"}, 1},
        {{Qt::Key_Tab, Qt::ControlModifier, "Ctrl+Tab"}, 0},
        {{Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, "Ctrl+Shift+Tab"}, 1},
        {{Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier, "Ctrl+Shift+Tab (as a test sends it)"}, 0},
        {{Qt::Key_PageUp, Qt::ControlModifier, "Ctrl+PgUp"}, 1},
        {{Qt::Key_PageDown, Qt::ControlModifier, "Ctrl+PgDn"}, 0},
        {{Qt::Key_PageDown, Qt::ControlModifier | Qt::KeypadModifier, "Ctrl+PgDn on the keypad"}, 1},
    };
    QWidget* focus[] = {m_pDlg->LogBox(), Tabs()->TabStrip(), Bootload()->m_pBoardCombo};
    int n = 0;
    for (const auto& step : steps) {
        QWidget* target = focus[n++ % 3];
        target->setFocus();
        QTest::keyClick(target, step.key.key, step.key.modifiers);
        EXPECT_EQ(Tabs()->CurSel(), step.page) << step.key.name;
        EXPECT_TRUE(Tabs()->Page(step.page)->isVisible()) << step.key.name;
        EXPECT_FALSE(Tabs()->Page(1 - step.page)->isVisible()) << step.key.name;
        // To a screen reader the tab is the current one (Qt marks its tab as focused).
        QAccessibleInterface* strip = QAccessible::queryAccessibleInterface(Tabs()->TabStrip());
        ASSERT_GE(strip->childCount(), 2);
        EXPECT_TRUE(strip->child(step.page)->state().focused) << step.key.name;
        EXPECT_FALSE(strip->child(1 - step.page)->state().focused) << step.key.name;
    }

    // Plain Page Down and Tab are left to the widgets.
    Tabs()->SelectPage(0, true);
    QTest::keyClick(m_pDlg->LogBox(), Qt::Key_PageDown);
    QTest::keyClick(m_pDlg->LogBox(), Qt::Key_Tab);
    EXPECT_EQ(Tabs()->CurSel(), 0);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(m_pDlg->LogBox())->text(QAccessible::Name), "Activity log");
}

} // namespace
