#include <QPainter>
#include <gtest/gtest.h>

#include "controls/bmp_button.h"
#include "controls/control_id.h"
#include "controls/dialog_units.h"
#include "resources/resource_ids.h"
#include "widget_test_util.h"

namespace {

// A bootload button, 85 x 21 dialog units: 127 x 34 pixels. F = the item shrunk by 6 is
// (6, 6)-(121, 28), so the icon stands at x = 6 + 6 = 12, y = 6 + (22 - 16) / 2 = 9.
constexpr int kW = 127, kH = 34, kIconX = 12, kIconY = 9;

struct Colours {
    QRgb face, highlight, shadow, dark;
};

Colours Palette(const QWidget& w)
{
    const QPalette p = w.palette();
    return {Rgb(p.color(QPalette::Active, QPalette::Button)),
            Rgb(p.color(QPalette::Active, QPalette::Light)),
            Rgb(p.color(QPalette::Active, QPalette::Dark)),
            Rgb(p.color(QPalette::Active, QPalette::Shadow))};
}

bool KeptBySilhouette(QRgb c)
{
    c &= 0x00FFFFFF;
    return c == 0x000000 || c == 0xFFFFFF || c == 0x00FF00;
}

// Draws into a target of the given device pixel ratio (logical size kW x kH).
QImage Draw(CBmpButton& button, bool selected, bool focus, int id, int dpr = 1)
{
    QImage target(kW * dpr, kH * dpr, QImage::Format_RGB32);
    target.setDevicePixelRatio(dpr);
    target.fill(qRgb(1, 2, 3));
    QPainter painter(&target);
    painter.setFont(button.font());
    DRAWITEM rec;
    rec.pPainter = &painter;
    rec.rcItem = QRect(0, 0, kW, kH);
    rec.nCtlID = id;
    rec.bSelected = selected;
    rec.bFocus = focus;
    button.DrawItem(&rec);
    painter.end();
    return target;
}

struct ButtonFixture : testing::Test {
    void SetUp() override
    {
        button.setText("&Abort Operation");
        SetControlId(&button, 1011);
        button.resize(kW, kH);
        ASSERT_EQ(button.m_Image.size(), QSize(16, 16));
        colours = Palette(button);
    }
    CBmpButton button{IDB_ABORT};
    Colours colours{};
};

} // namespace

TEST_F(ButtonFixture, DisabledButtonShowsEngravedSilhouetteOnly)
{
    button.setEnabled(false);
    const QImage shot = ShowAndGrab(button);
    const QImage& icon = button.m_Image;
    int shadowPixels = 0, highlightPixels = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const QRgb got = Rgb(shot, kIconX + x, kIconY + y);
            if (KeptBySilhouette(icon.pixel(x, y))) {
                EXPECT_EQ(got, colours.shadow) << x << "," << y;
                ++shadowPixels;
            } else if (x > 0 && y > 0 && KeptBySilhouette(icon.pixel(x - 1, y - 1))) {
                EXPECT_EQ(got, colours.highlight) << x << "," << y;
                ++highlightPixels;
            } else {
                EXPECT_EQ(got, colours.face) << x << "," << y;
            }
        }
    }
    EXPECT_GT(shadowPixels, 20);
    EXPECT_GT(highlightPixels, 5);
    // None of the icon's own colours shows anywhere (the red of the circle, for one).
    const QRgb red = Rgb(icon.pixel(6, 3));
    ASSERT_FALSE(KeptBySilhouette(red));
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            ASSERT_NE(Rgb(shot, x, y), red) << x << "," << y;
    // The caption is engraved too: shadow text with a highlight copy one pixel down-right.
    bool captionShadow = false;
    for (int y = 0; y < kH; ++y)
        for (int x = kIconX + 16 + 8; x < kW - 6; ++x)
            captionShadow |= Rgb(shot, x, y) == colours.shadow;
    EXPECT_TRUE(captionShadow);
}

TEST_F(ButtonFixture, EnabledIconIsDrawnWithMagentaTransparent)
{
    const QImage shot = Draw(button, false, false, 1011);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const QRgb src = Rgb(button.m_Image.pixel(x, y));
            const QRgb expected = src == 0xFF00FF ? colours.face : src;
            EXPECT_EQ(Rgb(shot, kIconX + x, kIconY + y), expected) << x << "," << y;
        }
    }
}

TEST_F(ButtonFixture, PressedShiftsIconAndFlattensFrame)
{
    const QImage up = Draw(button, false, false, 1011);
    const QImage down = Draw(button, true, false, 1011);
    // Raised frame: highlight top-left inside a face/dark outer frame; shadow inner bottom-right.
    EXPECT_EQ(Rgb(up, 0, 0), colours.highlight);
    EXPECT_EQ(Rgb(up, kW - 1, kH - 1), colours.dark);
    EXPECT_EQ(Rgb(up, kW - 2, kH - 2), colours.shadow);
    // Pressed: one shadow outline on all sides.
    for (auto [x, y] : {std::pair{0, 0}, {kW - 1, 0}, {0, kH - 1}, {kW - 1, kH - 1}, {kW / 2, 0}})
        EXPECT_EQ(Rgb(down, x, y), colours.shadow) << x << "," << y;
    EXPECT_EQ(Rgb(down, kW - 2, kH - 2), colours.face);
    // The icon moved one pixel right and down.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(Rgb(down, kIconX + 1 + x, kIconY + 1 + y), Rgb(up, kIconX + x, kIconY + y));
    // And the caption with it: compare the caption areas.
    const QRect caption(kIconX + 24, 6, 60, 22);
    EXPECT_EQ(down.copy(caption.translated(1, 1)), up.copy(caption));
}

TEST_F(ButtonFixture, FocusedHasBlackOutlineAndDottedRectangle)
{
    const QImage shot = Draw(button, false, true, 1011);
    // Outer frame face/dark, then the black outline, then highlight/shadow.
    EXPECT_EQ(Rgb(shot, 0, 0), 0x000000u);
    EXPECT_EQ(Rgb(shot, kW - 2, kH - 2), 0x000000u);
    EXPECT_EQ(Rgb(shot, kW - 1, kH - 1), colours.dark);
    EXPECT_EQ(Rgb(shot, 1, 1), colours.highlight);
    EXPECT_EQ(Rgb(shot, kW - 3, kH - 3), colours.shadow);
    // The dotted rectangle runs along the item rectangle shrunk by 4: every other pixel.
    const QRgb dot = colours.face ^ 0xFFFFFF;
    EXPECT_EQ(Rgb(shot, 4, 4), dot);
    EXPECT_EQ(Rgb(shot, 5, 4), colours.face);
    EXPECT_EQ(Rgb(shot, 6, 4), dot);
    EXPECT_EQ(Rgb(shot, 4, 6), dot);
    EXPECT_EQ(Rgb(shot, kW - 5, kH - 5), ((kW - 5 + kH - 5) % 2 == 0) ? dot : colours.face);
    // Not focused: no dots.
    const QImage plain = Draw(button, false, false, 1011);
    EXPECT_EQ(Rgb(plain, 4, 4), colours.face);
    EXPECT_EQ(Rgb(plain, 0, 0), colours.highlight);
}

TEST_F(ButtonFixture, RequestForAnotherControlLeavesTargetUntouched)
{
    const QImage shot = Draw(button, false, false, 1006);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            ASSERT_EQ(Rgb(shot, x, y), Rgb(1, 2, 3));
    button.DrawItem(nullptr); // no record: nothing happens
}

// At a device pixel ratio of 2 the button is composed on a surface of twice the size: frame,
// focus dots and icon are those of ratio 1 with every pixel doubled, and the caption is rendered
// at device resolution (a caption scaled up from ratio 1 would be made of uniform 2 x 2 blocks).
TEST_F(ButtonFixture, AtPixelRatioTwoCaptionIsDrawnAtDeviceResolution)
{
    const QImage one = Draw(button, false, true, 1011);
    const QImage two = Draw(button, false, true, 1011, 2);
    ASSERT_EQ(two.size(), QSize(2 * kW, 2 * kH));
    const QRect caption(kIconX + 16 + 8, 6, kW - 6 - (kIconX + 16 + 8), kH - 12);
    int sharpBlocks = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const QRgb block[4] = {Rgb(two, 2 * x, 2 * y), Rgb(two, 2 * x + 1, 2 * y),
                                   Rgb(two, 2 * x, 2 * y + 1), Rgb(two, 2 * x + 1, 2 * y + 1)};
            const bool uniform = block[0] == block[1] && block[0] == block[2] && block[0] == block[3];
            if (caption.contains(x, y)) {
                sharpBlocks += uniform ? 0 : 1;
                continue;
            }
            ASSERT_TRUE(uniform) << x << "," << y;
            ASSERT_EQ(block[0], Rgb(one, x, y)) << x << "," << y;
        }
    }
    EXPECT_GT(sharpBlocks, 30);
}

TEST(BmpButtonSilhouette, OnlyBlackWhiteAndBrightGreenSurvive)
{
    CBmpButton button(IDB_EXECUTE);
    const QRgb shadow = Rgb(button.palette().color(QPalette::Active, QPalette::Dark));
    const QRgb highlight = Rgb(button.palette().color(QPalette::Active, QPalette::Light));
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool kept = KeptBySilhouette(button.m_Image.pixel(x, y));
            EXPECT_EQ(Rgb(button.m_ShadowImage.pixel(x, y)), kept ? shadow : 0xFF00FFu);
            EXPECT_EQ(Rgb(button.m_HighlightImage.pixel(x, y)), kept ? highlight : 0xFF00FFu);
        }
    }
}
