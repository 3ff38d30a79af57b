/*
 * Checks how a bitmap control replaces a placeholder on a page and how it paints itself. Page
 * supplies the placeholder between two buttons, so that position, enabled state, tab order and
 * stacking order can be compared after CreateFromDlgItem. CHookCtrl logs its paint hooks and fills
 * known colours, which lets the grabbed pixels show which layer ended on top.
 */
#include <QFrame>
#include <QPainter>
#include <QPushButton>
#include <gtest/gtest.h>

#include "controls/bmp_ctrl.h"
#include "controls/control_id.h"
#include "controls/dialog_units.h"
#include "controls/pot_value_dial.h"
#include "controls/temp_graph.h"
#include "resources/resource_ids.h"
#include "widget_test_util.h"

namespace {

// A page with a button, a placeholder frame and another button, in that order.
struct Page {
    // Creation order matters: Qt appends each new child to the parent's child list and to the
    // focus chain, and the tests expect before, placeholder, after.
    Page(int id, int x, int y, int cx, int cy, bool enabled = true)
    {
        page.resize(600, 300);
        before = new QPushButton("before", &page);
        placeholder = new QFrame(&page);
        placeholder->setFrameShape(QFrame::Box);
        SetControlId(placeholder, id);
        PlaceDlu(placeholder, x, y, cx, cy);
        placeholder->setEnabled(enabled);
        after = new QPushButton("after", &page);
    }
    QWidget page;
    QPushButton* before;
    // Dangles once CreateFromDlgItem succeeds, since the frame is then gone; only the test of a
    // missing id reads it afterwards.
    QFrame* placeholder;
    QPushButton* after;
};

// Records the order in which the hooks run.
class CHookCtrl : public CBmpCtrl {
public:
    using CBmpCtrl::CBmpCtrl;
    // Mutable because GetImage is const and still has to log its call.
    mutable QStringList calls;

protected:
    void DrawBackground(QPainter& dc) override
    {
        calls << "background";
        dc.fillRect(rect(), QColor(10, 20, 30));
    }
    const QImage& GetImage() const override
    {
        calls << "image";
        return CBmpCtrl::GetImage();
    }
    void DrawForeground(QPainter& dc) override
    {
        calls << "foreground";
        // Covers a single pixel, so the rest of the image stays visible for comparison.
        dc.fillRect(0, 0, 1, 1, QColor(200, 100, 50));
    }
};

} // namespace

TEST(CreateFromDlgItem, TakesPlaceholderPlaceWithBitmapSize)
{
    Page p(1009, 270, 74, 22, 20, /*enabled=*/false);
    const QPoint origin = DluRect(270, 74, 22, 20).topLeft();
    // Declared after the page so that it is destroyed first and leaves its parent; in the other
    // order the page would delete a child living on the stack.
    CPotValueDial dial;
    EXPECT_EQ(dial.CreateFromDlgItem(&p.page, 1009), &dial);
    EXPECT_EQ(dial.parentWidget(), &p.page);
    // Only the corner comes from the placeholder; its 22 x 20 dialog units give way to the
    // bitmap's 138 x 97 pixels.
    EXPECT_EQ(dial.geometry(), QRect(origin, QSize(138, 97)));
    EXPECT_FALSE(dial.isEnabled());
    EXPECT_EQ(FindControl(&p.page, 1009), &dial);
    EXPECT_EQ(dial.objectName(), "CBmpCtrl_1009");
    // The placeholder is gone; the tab chain and the stacking order are as before.
    EXPECT_EQ(p.page.findChildren<QFrame*>().size(), 0);
    EXPECT_EQ(p.before->nextInFocusChain(), &dial);
    EXPECT_EQ(dial.nextInFocusChain(), p.after);
    const QObjectList& kids = p.page.children();
    EXPECT_EQ(kids.indexOf(&dial), kids.indexOf(p.before) + 1);
    EXPECT_EQ(kids.indexOf(p.after), kids.indexOf(&dial) + 1);
}

TEST(CreateFromDlgItem, SizesPerControlKind)
{
    {
        Page p(1015, 105, 29, 17, 14);
        CTempGraph graph;
        ASSERT_EQ(graph.CreateFromDlgItem(&p.page, 1015), &graph);
        EXPECT_EQ(graph.geometry(), QRect(DluRect(105, 29, 17, 14).topLeft(), QSize(229, 165)));
        EXPECT_TRUE(graph.isEnabled());
    }
    {
        // No bitmap: the placeholder's rectangle, one pixel wider and two taller.
        Page p(1024, 235, 25, 87, 20);
        const QRect r = DluRect(235, 25, 87, 20);
        // Resource id 0 gives a control without a bitmap.
        CBmpCtrl blank(0);
        ASSERT_EQ(blank.CreateFromDlgItem(&p.page, 1024), &blank);
        EXPECT_EQ(blank.geometry(), QRect(r.topLeft(), r.size() + QSize(1, 2)));
    }
    {
        Page p(1024, 235, 25, 87, 20);
        // Same placeholder as in the block above, but now the bitmap decides the size.
        CBmpCtrl logo(IDB_LOGO);
        ASSERT_EQ(logo.CreateFromDlgItem(&p.page, 1024), &logo);
        EXPECT_EQ(logo.size(), QSize(152, 42));
    }
}

TEST(CreateFromDlgItem, MissingIdCreatesNothing)
{
    Page p(1009, 270, 74, 22, 20);
    CPotValueDial dial;
    EXPECT_EQ(dial.CreateFromDlgItem(&p.page, 4242), nullptr);
    EXPECT_EQ(dial.parentWidget(), nullptr);
    // A failed call must leave the placeholder in place and findable by its id.
    EXPECT_EQ(FindControl(&p.page, 1009), p.placeholder);
    EXPECT_EQ(dial.CreateFromDlgItem(nullptr, 1009), nullptr);
}

TEST(BmpCtrl, PaintsHooksAroundTheImage)
{
    CHookCtrl blank(0);
    blank.resize(20, 10);
    const QImage shot = ShowAndGrab(blank);
    // Only the first three calls are compared, as a widget may be painted more than once.
    EXPECT_EQ(blank.calls.mid(0, 3), (QStringList{"background", "image", "foreground"}));
    // With no image only the hooks paint.
    EXPECT_EQ(Rgb(shot, 10, 5), Rgb(10, 20, 30));
    EXPECT_EQ(Rgb(shot, 0, 0), Rgb(200, 100, 50));

    CHookCtrl logo(IDB_LOGO);
    EXPECT_EQ(logo.size(), QSize(152, 42));
    const QImage painted = ShowAndGrab(logo);
    EXPECT_EQ(Rgb(painted, 0, 0), Rgb(200, 100, 50)); // foreground over the image
    // Pixel (0, 0) belongs to the foreground hook, so sampling starts at (1, 1) and ends at the
    // last pixel of 152 x 42.
    for (auto [x, y] : {std::pair{1, 1}, {75, 20}, {151, 41}})
        EXPECT_EQ(Rgb(painted, x, y), Rgb(logo.m_Image.pixel(x, y))) << x << "," << y;
}

TEST(BmpCtrl, DisabledWithoutDisabledImageKeepsShowingImage)
{
    CBmpCtrl logo(IDB_LOGO);
    logo.setEnabled(false);
    const QImage shot = ShowAndGrab(logo);
    // QImage equality also depends on the pixel format, hence the conversion before comparing.
    EXPECT_EQ(shot.copy(0, 0, 152, 42), logo.m_Image.convertToFormat(QImage::Format_RGB32));
}
