// Every caption of the main window is shown whole: button, check box, radio button, label, group
// box title and tab, on both pages, whatever application font a desktop theme sets. The ctest
// run "gui_captions_dejavu" runs these tests again with Liberation hidden from fontconfig.
#include <QAbstractButton>
#include <QCheckBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTest>
#include <cstdlib>
#include <string>
#include <vector>

#include "controls/bmp_button.h"
#include "controls/dialog_units.h"
#include "controls/led.h"
#include "gui_fixture.h"

namespace {

// The caption as drawn: "&" marks the mnemonic, "&&" is one ampersand.
QString Shown(QString text)
{
    text.replace(QLatin1String("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

struct SCaption {
    QString text;
    QSize need; // what the caption takes in the control's font
    QSize room; // what the control gives it
};

QSize SingleLine(const QWidget* w, const QString& text)
{
    const QFontMetrics metrics(w->font());
    return QSize(metrics.horizontalAdvance(text), metrics.height());
}

QStyleOptionButton ButtonOption(const QAbstractButton* button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    return option;
}

// The caption of one control and the room for it, from the control's actual font and the
// style's own rectangles; false for a control without a caption.
bool CaptionOf(const QWidget* w, SCaption* caption)
{
    QStyle* style = w->style();
    if (auto* led = qobject_cast<const CLed*>(w)) {
        // The text stands right of a square of the label's height, 2 pixels apart.
        caption->text = led->text();
        caption->need = SingleLine(w, caption->text);
        caption->room = QSize(w->width() - w->height() - 2, w->height());
    } else if (auto* bmp = qobject_cast<const CBmpButton*>(w)) {
        // Frame and focus (4 + 2), 6 pixels, the 16-pixel icon and 8 pixels before the text;
        // the frame and the focus rectangle (4 + 2) after it.
        caption->text = Shown(bmp->text());
        caption->need = SingleLine(w, caption->text);
        caption->room = QSize(w->width() - 36 - 6, w->height() - 12);
    } else if (auto* button = qobject_cast<const QAbstractButton*>(w)) {
        const QStyle::SubElement contents = qobject_cast<const QCheckBox*>(w)      ? QStyle::SE_CheckBoxContents
                                            : qobject_cast<const QRadioButton*>(w) ? QStyle::SE_RadioButtonContents
                                                                                   : QStyle::SE_PushButtonContents;
        const QStyleOptionButton option = ButtonOption(button);
        caption->text = Shown(button->text());
        caption->need = SingleLine(w, caption->text);
        caption->room = style->subElementRect(contents, &option, w).size();
    } else if (auto* group = qobject_cast<const QGroupBox*>(w)) {
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.textAlignment = group->alignment();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        option.lineWidth = 1;
        const QRect label = style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, w);
        // The title is drawn in its label rectangle, which must lie inside the box.
        caption->text = Shown(group->title());
        caption->need = QSize(label.right() + 1, SingleLine(w, caption->text).height());
        caption->room = QSize(w->width(), label.height());
    } else if (auto* label = qobject_cast<const QLabel*>(w)) {
        if (label->text().isEmpty() || label->wordWrap())
            return false;
        const QFontMetrics metrics(w->font());
        const QStringList lines = label->text().split(QLatin1Char('\n'));
        int widest = 0;
        for (const QString& line : lines)
            widest = std::max(widest, metrics.horizontalAdvance(line));
        // A label with a frame and no indent of its own indents its text by half an "x".
        const int indent = label->indent() >= 0  ? label->indent()
                           : label->frameWidth() > 0 ? metrics.horizontalAdvance(QLatin1Char('x')) / 2
                                                     : 0;
        caption->text = label->text();
        caption->need = QSize(widest + indent + 2 * label->margin(),
                              metrics.height() + int(lines.size() - 1) * metrics.lineSpacing());
        caption->room = label->contentsRect().size();
    } else {
        return false;
    }
    return !caption->text.isEmpty();
}

// Every tab's text inside the tab, and every tab inside the strip (none scrolled away).
std::vector<std::string> ClippedTabs(const QTabBar* bar)
{
    std::vector<std::string> clipped;
    for (int i = 0; i < bar->count(); ++i) {
        QStyleOptionTab option;
        option.initFrom(bar);
        option.rect = bar->tabRect(i);
        option.text = bar->tabText(i);
        option.shape = bar->shape();
        const QRect text = bar->style()->subElementRect(QStyle::SE_TabBarTabText, &option, bar);
        const int need = QFontMetrics(bar->font()).horizontalAdvance(Shown(bar->tabText(i)));
        if (need > text.width() || !bar->rect().contains(option.rect))
            clipped.push_back("tab \"" + bar->tabText(i).toStdString() + "\": needs " + std::to_string(need) +
                              " pixels, has " + std::to_string(text.width()));
    }
    return clipped;
}

std::vector<std::string> ClippedCaptions(const QWidget* window)
{
    std::vector<std::string> clipped;
    for (const QWidget* w : window->findChildren<QWidget*>()) {
        if (auto* bar = qobject_cast<const QTabBar*>(w)) {
            const std::vector<std::string> tabs = ClippedTabs(bar);
            clipped.insert(clipped.end(), tabs.begin(), tabs.end());
            continue;
        }
        SCaption c;
        if (!CaptionOf(w, &c))
            continue;
        if (c.need.width() > c.room.width() || c.need.height() > c.room.height())
            clipped.push_back(std::string(w->metaObject()->className()) + " \"" + c.text.toStdString() +
                              "\" in " + QFontInfo(w->font()).family().toStdString() + " " +
                              std::to_string(w->font().pointSize()) + " pt: needs " +
                              std::to_string(c.need.width()) + "x" + std::to_string(c.need.height()) +
                              ", has " + std::to_string(c.room.width()) + "x" + std::to_string(c.room.height()));
    }
    return clipped;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += "\n  " + line;
    return text;
}

// How a desktop theme sets its application font of 11 points (qt6ct does so once the program
// runs; others set it per widget class at start-up).
enum class EThemeFont { None, BeforeTheWindow, AfterTheWindow, PerWidgetClass };

class Captions : public GuiTest, public testing::WithParamInterface<EThemeFont> {
protected:
    void TearDown() override
    {
        GuiTest::TearDown();
        // The next test of this process starts with the program's own fonts again.
        for (const char* name : kClasses)
            QApplication::setFont(DialogFont(), name);
        QApplication::setFont(DialogFont());
    }

    static void SetThemeFont(bool perClass)
    {
        const QFont theme(QStringLiteral("DejaVu Sans"), 11);
        if (!perClass) {
            QApplication::setFont(theme);
            return;
        }
        for (const char* name : kClasses)
            QApplication::setFont(theme, name);
    }

    static constexpr const char* kClasses[] = {"QAbstractButton", "QLabel", "QGroupBox", "QTabBar", "QComboBox"};
};

TEST_P(Captions, AreShownWholeOnBothPages)
{
    // The ctest run with Liberation hidden says which family the dialog font must come out as,
    // so that a run which still finds Liberation cannot pass for one without it.
    if (const char* family = std::getenv("FERROW_EXPECT_DIALOG_FAMILY")) {
        ASSERT_EQ(QFontInfo(DialogFont()).family().toStdString(), family);
    }

    const EThemeFont theme = GetParam();
    if (theme == EThemeFont::BeforeTheWindow || theme == EThemeFont::PerWidgetClass)
        SetThemeFont(theme == EThemeFont::PerWidgetClass);
    Start("boot,demo");
    if (theme == EThemeFont::AfterTheWindow) {
        SetThemeFont(false);
        QApplication::processEvents();
    }

    ASSERT_EQ(Tabs()->CurSel(), 0);
    EXPECT_EQ(Joined(ClippedCaptions(m_pDlg.get())), "") << "bootload page";
    Tabs()->SelectPage(1, true);
    ASSERT_TRUE(Tabs()->Page(1)->isVisible());
    QApplication::processEvents();
    EXPECT_EQ(Joined(ClippedCaptions(m_pDlg.get())), "") << "demo page";
    // The controls keep the dialog font whatever the theme says.
    EXPECT_EQ(Tabs()->AutoSelectBox()->font().pointSize(), 8);
    EXPECT_EQ(Bootload()->m_pProgram->font().pointSize(), 8);
}

INSTANTIATE_TEST_SUITE_P(Theme, Captions,
                         testing::Values(EThemeFont::None, EThemeFont::BeforeTheWindow, EThemeFont::AfterTheWindow,
                                         EThemeFont::PerWidgetClass),
                         [](const testing::TestParamInfo<EThemeFont>& info) {
                             switch (info.param) {
                             case EThemeFont::None: return std::string("NoThemeFont");
                             case EThemeFont::BeforeTheWindow: return std::string("ThemeFontBeforeTheWindow");
                             case EThemeFont::AfterTheWindow: return std::string("ThemeFontAfterTheWindow");
                             case EThemeFont::PerWidgetClass: return std::string("ThemeFontPerWidgetClass");
                             }
                             return std::string();
                         });

} // namespace
