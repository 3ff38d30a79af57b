#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QFontInfo>
#include <gtest/gtest.h>

#include "controls/dialog_units.h"
#include "controls/fixed_font_edit.h"
#include "controls/led.h"
#include "widget_test_util.h"

namespace {

// LED D3's label: 40 x 8 dialog units, 60 x 13 pixels; the box is 13 x 13.
struct LedFixture : testing::Test {
    void SetUp() override
    {
        PlaceDlu(&led, 273, 32, 40, 8);
        ASSERT_EQ(led.size(), QSize(60, 13));
        face = Rgb(led.palette().color(QPalette::Active, QPalette::Button));
    }
    QRgb Centre() { return Rgb(ShowAndGrab(led), 6, 6); }
    CLed led{"LED D3"};
    QRgb face = 0;
};

} // namespace

TEST_F(LedFixture, DrawsBoxOfLabelHeightAndTextRightOfIt)
{
    const QImage shot = ShowAndGrab(led);
    EXPECT_EQ(Rgb(shot, 0, 0), 0u);
    EXPECT_EQ(Rgb(shot, 12, 12), 0u);
    EXPECT_EQ(Rgb(shot, 12, 6), 0u);
    EXPECT_EQ(Rgb(shot, 6, 6), Rgb(0, 127, 0));
    EXPECT_EQ(Rgb(shot, 13, 6), face);
    EXPECT_EQ(Rgb(shot, 14, 6), face);
    int ink = 0;
    for (int y = 0; y < 13; ++y)
        for (int x = 15; x < 60; ++x)
            ink += Rgb(shot, x, y) != face;
    EXPECT_GT(ink, 20); // the label's text
}

TEST_F(LedFixture, ClicksToggleAndDisablingTurnsOff)
{
    QSignalSpy spy(&led, &CLed::clicked);
    EXPECT_FALSE(led.m_bOn);
    QTest::mouseClick(&led, Qt::LeftButton);
    EXPECT_TRUE(led.m_bOn);
    EXPECT_EQ(Centre(), Rgb(0, 255, 0));
    QTest::mouseClick(&led, Qt::LeftButton);
    EXPECT_FALSE(led.m_bOn); // two clicks: back to the first state
    EXPECT_EQ(Centre(), Rgb(0, 127, 0));
    ASSERT_EQ(spy.size(), 2);
    EXPECT_EQ(spy[0][0].toBool(), true);
    EXPECT_EQ(spy[1][0].toBool(), false);

    QTest::mouseClick(&led, Qt::LeftButton);
    led.setEnabled(false);
    EXPECT_FALSE(led.m_bOn);
    EXPECT_EQ(Centre(), Rgb(led.palette().color(QPalette::Active, QPalette::Dark)));
    QTest::mouseClick(&led, Qt::LeftButton); // a disabled LED ignores clicks
    EXPECT_FALSE(led.m_bOn);
    led.setEnabled(true);
    EXPECT_FALSE(led.m_bOn);
    EXPECT_EQ(Centre(), Rgb(0, 127, 0));
}

// A tab stop that Space toggles as a click does; to assistive technology a check box named by
// its label whose checked state follows the LED, also when disabling turns it off.
TEST_F(LedFixture, SpaceTogglesAndScreenReadersSeeACheckBox)
{
    EXPECT_TRUE(led.focusPolicy() & Qt::TabFocus);
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(&led);
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->role(), QAccessible::CheckBox);
    EXPECT_EQ(access->text(QAccessible::Name), "LED D3");
    EXPECT_TRUE(access->state().checkable);
    EXPECT_FALSE(access->state().checked);

    QSignalSpy spy(&led, &CLed::clicked);
    QTest::keyClick(&led, Qt::Key_Space);
    EXPECT_TRUE(led.m_bOn);
    EXPECT_EQ(Centre(), Rgb(0, 255, 0));
    EXPECT_TRUE(access->state().checked);
    QTest::keyClick(&led, Qt::Key_Space, Qt::NoModifier);
    EXPECT_FALSE(led.m_bOn);
    // Held down, the key toggles once.
    QTest::keyPress(&led, Qt::Key_Space);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QApplication::sendEvent(&led, &repeat);
    QTest::keyRelease(&led, Qt::Key_Space);
    EXPECT_TRUE(led.m_bOn);
    EXPECT_EQ(spy.size(), 3);

    // The screen reader's toggle action is a click too.
    QAccessibleActionInterface* actions = access->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    actions->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(led.m_bOn);
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(access->state().checked);
    led.setEnabled(false);
    EXPECT_FALSE(access->state().checked);
    actions->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(led.m_bOn);
}

TEST(FixedFontEdit, UsesTheFixedPitchFont)
{
    CFixedFontEdit edit;
    CFixedFontLogEdit log;
    for (const QFont& f : {edit.font(), log.font()}) {
        EXPECT_EQ(f.family(), "Courier New");
        EXPECT_EQ(f.pointSize(), 10);
        EXPECT_TRUE(QFontInfo(f).fixedPitch());
    }
}

TEST(FixedFontLogEdit, AppendsLinesLikeTheLog)
{
    CFixedFontLogEdit log;
    log.AppendLine("");
    EXPECT_EQ(log.Text(), ""); // empty line into an empty log: nothing
    log.AppendLine("first");
    EXPECT_EQ(log.Text(), "first");
    log.AppendLine("");
    log.AppendLine("third");
    EXPECT_EQ(log.Text(), "first\r\n\r\nthird");
    EXPECT_EQ(log.textCursor().position(), log.document()->characterCount() - 1); // caret at end
    log.ClearText();
    EXPECT_EQ(log.Text(), "");
    log.AppendLine("again");
    EXPECT_EQ(log.Text(), "again");
}
