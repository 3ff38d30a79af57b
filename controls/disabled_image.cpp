#include "controls/disabled_image.h"

#include "resources/resource_ids.h"

QImage LoadBitmapResource(int id)
{
    const QString path = ResourcePath(id);
    if (path.isEmpty())
        return QImage();
    QImage image(path);
    if (image.isNull())
        return image;
    // 24-bit bitmaps come in as RGB32; palette bitmaps stay indexed with their palette. Make
    // sure no other format reaches the pixel operations.
    if (image.format() != QImage::Format_Indexed8 && image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    return image;
}

QImage WithTransparentColor(const QImage& image, QRgb key)
{
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb keyRgb = key & 0x00FFFFFF;
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            if ((line[x] & 0x00FFFFFF) == keyRgb)
                line[x] = 0;
        }
    }
    return out;
}

CDisabledImage::~CDisabledImage() = default;

bool CDisabledImage::Load(int id)
{
    QImage::operator=(LoadBitmapResource(id));
    return !isNull();
}

namespace {

// Nearest palette entry by squared RGB distance; the first of equals wins.
int NearestEntry(const QList<QRgb>& table, QRgb colour)
{
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < table.size(); ++i) {
        const long dr = qRed(table[i]) - qRed(colour);
        const long dg = qGreen(table[i]) - qGreen(colour);
        const long db = qBlue(table[i]) - qBlue(colour);
        const long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace

// The pixel operations run over whole lines: the buttons and the demo page's pictures are
// recoloured while the window is built, and a call per pixel made that a noticeable part of
// the program's start.
void CDisabledImage::Recolour(bool (*matches)(QRgb rgb, QRgb key), QRgb key, QRgb to)
{
    const QRgb toRgb = to & 0x00FFFFFF;
    if (format() == QImage::Format_Indexed8) {
        const QList<QRgb> table = colorTable();
        if (table.isEmpty())
            return;
        // An index past the palette reads as 0, as QImage::pixel has it.
        bool hit[256];
        for (int i = 0; i < 256; ++i)
            hit[i] = matches((i < table.size() ? table[i] : 0) & 0x00FFFFFF, key);
        const auto entry = static_cast<uchar>(NearestEntry(table, toRgb));
        for (int y = 0; y < height(); ++y) {
            uchar* line = scanLine(y);
            for (int x = 0; x < width(); ++x)
                if (hit[line[x]])
                    line[x] = entry;
        }
        return;
    }
    if (format() == QImage::Format_RGB32 || format() == QImage::Format_ARGB32) {
        for (int y = 0; y < height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(scanLine(y));
            for (int x = 0; x < width(); ++x)
                if (matches(line[x] & 0x00FFFFFF, key))
                    line[x] = 0xFF000000 | toRgb;
        }
        return;
    }
    for (int y = 0; y < height(); ++y)
        for (int x = 0; x < width(); ++x)
            if (matches(pixel(x, y) & 0x00FFFFFF, key))
                setPixel(x, y, 0xFF000000 | toRgb);
}

void CDisabledImage::ReplaceColor(QRgb from, QRgb to)
{
    Recolour([](QRgb rgb, QRgb key) { return rgb == key; }, from & 0x00FFFFFF, to);
}

void CDisabledImage::MaskNonBlack()
{
    Recolour([](QRgb rgb, QRgb) { return rgb != 0; }, 0, kTransparentMagenta);
}
