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

void CDisabledImage::SetPixelRgb(int x, int y, QRgb colour)
{
    if (format() != QImage::Format_Indexed8) {
        setPixel(x, y, 0xFF000000 | colour);
        return;
    }
    // Nearest palette entry by squared RGB distance; the first of equals wins.
    const QList<QRgb> table = colorTable();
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
    setPixel(x, y, static_cast<uint>(best));
}

void CDisabledImage::ReplaceColor(QRgb from, QRgb to)
{
    const QRgb fromRgb = from & 0x00FFFFFF;
    for (int y = 0; y < height(); ++y) {
        for (int x = 0; x < width(); ++x) {
            if ((pixel(x, y) & 0x00FFFFFF) == fromRgb)
                SetPixelRgb(x, y, to & 0x00FFFFFF);
        }
    }
}

void CDisabledImage::MaskNonBlack()
{
    for (int y = 0; y < height(); ++y) {
        for (int x = 0; x < width(); ++x) {
            if ((pixel(x, y) & 0x00FFFFFF) != 0)
                SetPixelRgb(x, y, kTransparentMagenta & 0x00FFFFFF);
        }
    }
}
