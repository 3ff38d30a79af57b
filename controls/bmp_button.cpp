#include "controls/bmp_button.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QtMath>
#include <algorithm>

#include "controls/control_id.h"

namespace {

constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kBrightGreen = 0xFF00FF00;

// Rectangles here follow the usual dialog convention: right and bottom are exclusive.
struct SRect {
    int left, top, right, bottom;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    void Deflate(int d) { left += d, top += d, right -= d, bottom -= d; }
    QRect ToQRect() const { return QRect(left, top, Width(), Height()); }
};

void FillSolid(QPainter& dc, int x, int y, int cx, int cy, const QColor& colour)
{
    if (cx < 0)
        x += cx, cx = -cx;
    if (cy < 0)
        y += cy, cy = -cy;
    if (cx > 0 && cy > 0)
        dc.fillRect(x, y, cx, cy, colour);
}

// The top and left edges in topLeft, the bottom and right edges in bottomRight; the corners
// top-right and bottom-left belong to the bottom and right edges.
void Draw3dRect(QPainter& dc, const SRect& r, const QColor& topLeft, const QColor& bottomRight)
{
    const int x = r.left, y = r.top, cx = r.Width(), cy = r.Height();
    FillSolid(dc, x, y, cx - 1, 1, topLeft);
    FillSolid(dc, x, y, 1, cy - 1, topLeft);
    FillSolid(dc, x + cx, y, -1, cy, bottomRight);
    FillSolid(dc, x, y + cy, cx, -1, bottomRight);
}

// The dotted focus rectangle: every other pixel along the rectangle's border inverted. The
// rectangle is in logical pixels; on a surface of a higher device pixel ratio each of them is the
// block of device pixels it covers.
void DrawFocusRect(QImage& surface, const SRect& r)
{
    const qreal dpr = surface.devicePixelRatio();
    auto invert = [&surface, dpr](int x, int y) {
        if ((x + y) & 1)
            return;
        const int x0 = qFloor(x * dpr), x1 = qFloor((x + 1) * dpr);
        const int y0 = qFloor(y * dpr), y1 = qFloor((y + 1) * dpr);
        for (int py = std::max(0, y0); py < std::min(y1, surface.height()); ++py)
            for (int px = std::max(0, x0); px < std::min(x1, surface.width()); ++px)
                surface.setPixel(px, py, surface.pixel(px, py) ^ 0x00FFFFFF);
    };
    if (r.Width() <= 0 || r.Height() <= 0)
        return;
    for (int x = r.left; x < r.right; ++x) {
        invert(x, r.top);
        if (r.bottom - 1 != r.top)
            invert(x, r.bottom - 1);
    }
    for (int y = r.top + 1; y < r.bottom - 1; ++y) {
        invert(r.left, y);
        if (r.right - 1 != r.left)
            invert(r.right - 1, y);
    }
}

// Black, white and bright green become the silhouette colour; everything else magenta.
void MakeSilhouette(CDisabledImage& image, QRgb colour)
{
    image.ReplaceColor(kWhite, kBlack);
    image.ReplaceColor(kBrightGreen, kBlack);
    image.MaskNonBlack();
    image.ReplaceColor(kBlack, colour);
}

} // namespace

CBmpButton::CBmpButton(int bitmapId, QWidget* parent) : QPushButton(parent)
{
    const QPalette pal = palette();
    m_Image = LoadBitmapResource(bitmapId);
    m_ShadowImage.Load(bitmapId);
    MakeSilhouette(m_ShadowImage, pal.color(QPalette::Active, QPalette::Dark).rgb());
    m_HighlightImage.Load(bitmapId);
    MakeSilhouette(m_HighlightImage, pal.color(QPalette::Active, QPalette::Light).rgb());

    m_IconArgb = WithTransparentColor(m_Image, kTransparentMagenta);
    m_ShadowArgb = WithTransparentColor(m_ShadowImage, kTransparentMagenta);
    m_HighlightArgb = WithTransparentColor(m_HighlightImage, kTransparentMagenta);
}

CBmpButton::~CBmpButton() = default;

void CBmpButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    DRAWITEM rec;
    rec.pPainter = &painter;
    rec.rcItem = rect();
    rec.nCtlID = ControlId(this);
    rec.bSelected = isDown();
    rec.bFocus = hasFocus();
    DrawItem(&rec);
}

void CBmpButton::DrawItem(const DRAWITEM* rec)
{
    if (!rec || !rec->pPainter || rec->nCtlID != ControlId(this))
        return;

    const bool enabled = isEnabled();
    const QRect client = rect();
    if (client.isEmpty())
        return;
    // The surface has the target's device pixel ratio, so that the caption is rendered at the
    // screen's resolution (not scaled up from a logical-size picture) and the frame lines stay
    // whole device pixels; all drawing below is in logical pixels.
    const QPaintDevice* target = rec->pPainter->device();
    const qreal dpr = std::max<qreal>(1.0, target ? target->devicePixelRatioF() : devicePixelRatioF());
    QImage surface(qCeil(client.width() * dpr), qCeil(client.height() * dpr), QImage::Format_RGB32);
    surface.setDevicePixelRatio(dpr);
    surface.fill(Qt::black);

    const QPalette pal = palette();
    const QColor face = pal.color(QPalette::Active, QPalette::Button);
    const QColor highlight = pal.color(QPalette::Active, QPalette::Light);
    const QColor shadow = pal.color(QPalette::Active, QPalette::Dark);
    const QColor dark = pal.color(QPalette::Active, QPalette::Shadow);
    const QColor text = pal.color(QPalette::Active, QPalette::ButtonText);

    SRect r{rec->rcItem.left(), rec->rcItem.top(), rec->rcItem.left() + rec->rcItem.width(),
            rec->rcItem.top() + rec->rcItem.height()};
    const bool pressed = rec->bSelected;
    const bool focused = rec->bFocus;
    SRect f = r;
    f.Deflate(4);

    {
        QPainter dc(&surface);
        dc.fillRect(r.ToQRect(), face);
        if (!pressed) {
            Draw3dRect(dc, r, face, dark);
            r.right -= 1;
            r.bottom -= 1;
        }
        if (focused) {
            Draw3dRect(dc, r, Qt::black, Qt::black);
            r.Deflate(1);
        }
        Draw3dRect(dc, r, pressed ? shadow : highlight, shadow);
    }
    if (focused)
        DrawFocusRect(surface, f);
    f.Deflate(2);

    QPainter dc(&surface);
    dc.setFont(rec->pPainter->font());
    dc.setBackgroundMode(Qt::TransparentMode);

    const int iconW = m_Image.width();
    const int iconH = m_Image.height();
    int x = f.left + 6;
    int y = f.top + (f.Height() - iconH) / 2;
    if (pressed)
        ++x, ++y;
    f.left = x;
    if (enabled) {
        dc.drawImage(x, y, m_IconArgb);
    } else {
        dc.drawImage(x + 1, y + 1, m_HighlightArgb);
        dc.drawImage(x, y, m_ShadowArgb);
    }

    f.left = x + iconW + 8;
    const QFontMetrics metrics(dc.font());
    f.top += (f.Height() - metrics.height()) / 2 + (pressed ? 1 : 0);

    const int mnemonic = style()->styleHint(QStyle::SH_UnderlineShortcut, nullptr, this)
                             ? Qt::TextShowMnemonic
                             : Qt::TextHideMnemonic;
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | mnemonic;
    if (!enabled) {
        SRect moved{f.left + 1, f.top + 1, f.right + 1, f.bottom + 1};
        dc.setPen(highlight);
        dc.drawText(moved.ToQRect(), flags, this->text());
        dc.setPen(shadow);
    } else {
        dc.setPen(text);
    }
    dc.drawText(f.ToQRect(), flags, this->text());
    dc.end();

    rec->pPainter->drawImage(client.topLeft(), surface);
}
