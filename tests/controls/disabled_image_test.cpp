/*
 * Checks colour replacement, masking and loading of images that can be drawn greyed. The colour
 * tests build tiny images pixel by pixel, run one operation on them and read back every pixel.
 * True-colour images are compared by colour, the palette image by index, because there a
 * replacement can only pick an existing entry. The last test loads pictures by resource id and
 * checks their size and storage format.
 */
#include <gtest/gtest.h>

#include "controls/disabled_image.h"
#include "resources/resource_ids.h"

namespace {

QImage Rgb32(std::initializer_list<QRgb> pixels, int width)
{
    // The pixel count must be a multiple of a non-zero width: the division drops a partial last
    // row, and its pixels would then be set outside the image.
    const int height = static_cast<int>(pixels.size()) / width;
    QImage image(width, height, QImage::Format_RGB32);
    int i = 0;
    for (QRgb p : pixels) {
        // Pixels are given row by row: with width 2, pixel 2 lands at (0, 1).
        image.setPixel(i % width, i / width, p);
        ++i;
    }
    return image;
}

} // namespace

TEST(DisabledImage, ReplaceColorOnTrueColourIsExact)
{
    CDisabledImage image(Rgb32({qRgb(0, 255, 0), qRgb(0, 254, 0), qRgb(0, 255, 0), qRgb(1, 2, 3)}, 2));
    image.ReplaceColor(qRgb(0, 255, 0), qRgb(10, 20, 30));
    EXPECT_EQ(image.pixel(0, 0), qRgb(10, 20, 30));
    EXPECT_EQ(image.pixel(1, 0), qRgb(0, 254, 0)); // near but not equal: untouched
    EXPECT_EQ(image.pixel(0, 1), qRgb(10, 20, 30));
    EXPECT_EQ(image.pixel(1, 1), qRgb(1, 2, 3));
}

TEST(DisabledImage, ReplaceColorOnPaletteImageTakesNearestEntry)
{
    QImage indexed(3, 1, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(0, 0, 0), qRgb(0, 128, 0), qRgb(128, 128, 128), qRgb(192, 192, 192),
                           qRgb(0, 255, 0)});
    indexed.setPixel(0, 0, 1);
    indexed.setPixel(1, 0, 4);
    indexed.setPixel(2, 0, 0);
    CDisabledImage image(indexed);
    image.ReplaceColor(qRgb(0, 128, 0), qRgb(118, 118, 118)); // not in the palette: grey
    // Per channel, 170 is 22 away from entry 3 (192) but 42 from entry 2 (128).
    image.ReplaceColor(qRgb(0, 255, 0), qRgb(170, 170, 170)); // nearer to silver than grey
    EXPECT_EQ(image.format(), QImage::Format_Indexed8);
    EXPECT_EQ(image.pixelIndex(0, 0), 2);
    EXPECT_EQ(image.pixelIndex(1, 0), 3);
    EXPECT_EQ(image.pixelIndex(2, 0), 0);
}

TEST(DisabledImage, MaskNonBlackLeavesOnlyBlack)
{
    CDisabledImage image(Rgb32({qRgb(0, 0, 0), qRgb(1, 0, 0), qRgb(255, 255, 255), qRgb(0, 0, 0)}, 4));
    image.MaskNonBlack();
    EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 0));
    // A single step of red already counts as non-black, so the mask has no tolerance.
    EXPECT_EQ(image.pixel(1, 0), qRgb(255, 0, 255));
    EXPECT_EQ(image.pixel(2, 0), qRgb(255, 0, 255));
    EXPECT_EQ(image.pixel(3, 0), qRgb(0, 0, 0));
}

TEST(DisabledImage, LoadsTheArtworkInItsStoredFormats)
{
    struct Case { int id; QSize size; bool indexed; };
    const Case cases[] = {
        {IDB_POT_DIAL, {138, 97}, true},     {IDB_GRID_CELSIUS, {229, 165}, true},
        {IDB_GRID_FAHRENHEIT, {229, 165}, true}, {IDB_LOGO, {152, 42}, false},
        {IDB_LOAD_HEX, {16, 16}, false},     {IDB_SAVE_HEX, {16, 16}, false},
        {IDB_PROGRAM, {16, 16}, false},      {IDB_EXECUTE, {16, 16}, false},
        {IDB_READ, {16, 16}, false},         {IDB_ERASE, {16, 16}, false},
        {IDB_ABORT, {16, 16}, false},
    };
    for (const Case& c : cases) {
        CDisabledImage image;
        // Stops the test on failure, since the checks below need a loaded image.
        ASSERT_TRUE(image.Load(c.id)) << c.id;
        EXPECT_EQ(image.size(), c.size) << c.id;
        EXPECT_EQ(image.format() == QImage::Format_Indexed8, c.indexed) << c.id;
        if (c.indexed) {
            EXPECT_EQ(image.colorCount(), 16) << c.id;
        }
    }
    CDisabledImage unknown;
    EXPECT_FALSE(unknown.Load(129));
    EXPECT_TRUE(unknown.isNull());
    // An unreadable file gives a null image of size 0 x 0, so the size check also proves that the
    // icon was found and decoded.
    const QImage icon(ResourcePath(IDR_MAINFRAME));
    EXPECT_EQ(icon.size(), QSize(32, 32));
    EXPECT_EQ(QImage(ProgramIconPngPath()).size(), QSize(32, 32));
}
