// The image class behind every greyed picture: QImage plus two pixel operations, and loading
// by bitmap resource ID.
#pragma once

#include <QImage>
#include <QRgb>

class QPainter;

// Loads a bitmap resource (resources/resource_ids.h) as it is stored: a 16-colour bitmap comes
// back as an indexed image with its palette, a 24-bit bitmap as a 32-bit RGB image. A null image
// when the ID is unknown.
QImage LoadBitmapResource(int id);

// A copy of image in ARGB32 in which every pixel of colour key is fully transparent.
QImage WithTransparentColor(const QImage& image, QRgb key);

constexpr QRgb kTransparentMagenta = 0xFFFF00FF; // RGB(255, 0, 255)

class CDisabledImage : public QImage {
public:
    CDisabledImage() = default;
    explicit CDisabledImage(const QImage& image) : QImage(image) {}
    virtual ~CDisabledImage();

    // Replaces the image by bitmap resource id; false (and a null image) when it is unknown.
    bool Load(int id);

    // Every pixel whose colour equals from exactly (alpha ignored) is set to to. On an indexed
    // image the pixel takes the palette entry nearest to to (least squared RGB distance, the
    // first of equals), as writing a pixel into a palette bitmap does.
    void ReplaceColor(QRgb from, QRgb to);
    // Every pixel that is not black RGB(0,0,0) becomes magenta RGB(255,0,255).
    void MaskNonBlack();

private:
    // Every pixel whose colour (alpha ignored) matches key takes colour to.
    void Recolour(bool (*matches)(QRgb rgb, QRgb key), QRgb key, QRgb to);
};
