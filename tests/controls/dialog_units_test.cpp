#include <QApplication>
#include <QFontInfo>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "controls/dialog_units.h"

TEST(DialogUnits, MulDivRoundsHalvesAwayFromZero)
{
    struct Case { int a, b, c, expected; };
    const Case cases[] = {
        {15, 6, 4, 23}, {1, 6, 4, 2}, {3, 13, 8, 5}, {4, 13, 8, 7}, {0, 6, 4, 0},
        {-15, 6, 4, -23}, {15, -6, 4, -23}, {15, 6, -4, -23}, {-15, -6, -4, -23},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
    // The product is formed in 64 bits.
    EXPECT_EQ(MulDiv(1000000000, 6, 4), 1500000000);
}

TEST(DialogUnits, RectanglesMapEachEdgeWithFixedBaseUnits)
{
    struct Case { int x, y, cx, cy; QRect expected; };
    const Case cases[] = {
        // Main window's tab control, log box, Clear Log button.
        {0, 1, 373, 159, QRect(0, 2, 560, 258)},
        {0, 160, 371, 113, QRect(0, 260, 557, 184)},
        {322, 274, 50, 12, QRect(483, 445, 75, 20)},
        // A bootload button: left 22.5 -> 23, right 150; top 58.5 -> 59, bottom 92.6 -> 93.
        {15, 36, 85, 21, QRect(23, 59, 127, 34)},
        // The dial's placeholder.
        {270, 74, 22, 20, QRect(405, 120, 33, 33)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DluRect(c.x, c.y, c.cx, c.cy), c.expected) << c.x << "," << c.y;
    EXPECT_EQ(DluSize(374, 286), QSize(561, 465));
}

TEST(DialogUnits, DialogFontsResolveToMetricTwins)
{
    // Without the substitutions both would fall back to a font of other metrics.
    const QFont dialog = DialogFont();
    EXPECT_EQ(dialog.pointSize(), 8);
    EXPECT_THAT(QFontInfo(dialog).family().toStdString(),
                testing::AnyOf("MS Shell Dlg", "Liberation Sans"));
    const QFont fixed = FixedPitchFont();
    EXPECT_EQ(fixed.pointSize(), 10);
    EXPECT_TRUE(QFontInfo(fixed).fixedPitch());
    EXPECT_THAT(QFontInfo(fixed).family().toStdString(),
                testing::AnyOf("Courier New", "Liberation Mono"));
    EXPECT_EQ(QApplication::font().family(), "MS Shell Dlg");
}

// The dialog font's metric twin keeps the fixed base units; a wider family that stands in for it
// where Liberation is missing gives its own, larger ones.
TEST(DialogUnits, BaseUnitsComeFromTheFontWhenItIsLarger)
{
    EXPECT_EQ(BaseUnitsOf(QFont(QStringLiteral("Liberation Sans"), 8)), QSize(6, 13));
    EXPECT_EQ(BaseUnitsOf(QFont(QStringLiteral("DejaVu Sans"), 8)), QSize(7, 13));
    EXPECT_EQ(DialogBaseUnits(), QSize(6, 13));
}
