/*
 * Converts dialog units to pixels by way of one shared pair of base units, and sets up the fonts
 * those units are measured from. Every conversion goes through MulDiv and reads the pair at the
 * time of the call. InitDialogFonts replaces the pair, so rectangles computed before it keep the
 * fixed figures and do not follow later.
 */
#include "controls/dialog_units.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QWidget>
#include <algorithm>
#include <cstdint>

int MulDiv(int a, int b, int c)
{
    // The product is formed in 64 bits, since a * b can exceed an int.
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    const std::int64_t half = (c < 0 ? -c : c) / 2;
    const bool negative = (product < 0) != (c < 0);
    // Rounds the magnitude and puts the sign back afterwards: 15 * 6 / 4 gives (90 + 2) / 4 = 23,
    // and -15 gives -23.
    const std::int64_t magnitude = ((product < 0 ? -product : product) + half) / (c < 0 ? -c : c);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

namespace {
QSize s_BaseUnits(kDialogBaseUnitX, kDialogBaseUnitY);
} // namespace

QSize BaseUnitsOf(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int alphabet =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Adding 26, half of the 52 letters, rounds the average: 338 pixels give 364 / 52 = 7, 337
    // give 6.
    return QSize(std::max(kDialogBaseUnitX, (alphabet + 26) / 52), std::max(kDialogBaseUnitY, metrics.height()));
}

QSize DialogBaseUnits() { return s_BaseUnits; }

int DluToPixelsX(int x) { return MulDiv(x, s_BaseUnits.width(), 4); }
int DluToPixelsY(int y) { return MulDiv(y, s_BaseUnits.height(), 8); }

int ScaledPixelsX(int pixels) { return MulDiv(pixels, s_BaseUnits.width(), kDialogBaseUnitX); }
int ScaledPixelsY(int pixels) { return MulDiv(pixels, s_BaseUnits.height(), kDialogBaseUnitY); }

QRect DluRect(int x, int y, int cx, int cy)
{
    const int left = DluToPixelsX(x);
    const int top = DluToPixelsY(y);
    // Maps the far edge, not the width: at base width 6, x 15 and cx 85 give edges 23 and 150, so
    // 127 pixels, where 85 alone would give 128.
    const int right = DluToPixelsX(x + cx);
    const int bottom = DluToPixelsY(y + cy);
    return QRect(left, top, right - left, bottom - top);
}

QSize DluSize(int cx, int cy) { return QSize(DluToPixelsX(cx), DluToPixelsY(cy)); }

void PlaceDlu(QWidget* widget, int x, int y, int cx, int cy)
{
    if (widget)
        widget->setGeometry(DluRect(x, y, cx, cy));
}

namespace {

const char kDialogFace[] = "MS Shell Dlg";
const char kFixedFace[] = "Courier New";

// Adds substitutes only where the named family is missing, so that a system that has the
// family keeps it. The first substitute that exists is used: the metric twin first, then the
// families that stand for it elsewhere.
void SubstituteWhenMissing(const QString& family, const QStringList& substitutes)
{
    if (!QFontDatabase::hasFamily(family))
        QFont::insertSubstitutions(family, substitutes);
}

} // namespace

void InitDialogFonts()
{
    SubstituteWhenMissing(QString::fromLatin1(kDialogFace),
                          {QStringLiteral("Liberation Sans"), QStringLiteral("Microsoft Sans Serif"),
                           QStringLiteral("Tahoma"), QStringLiteral("Arial")});
    SubstituteWhenMissing(QString::fromLatin1(kFixedFace),
                          {QStringLiteral("Liberation Mono"), QStringLiteral("Cousine")});
    if (qApp)
        QApplication::setFont(DialogFont());
    // Measured last, because the substitutions above decide which family the dialog font resolves
    // to.
    s_BaseUnits = BaseUnitsOf(DialogFont());
}

void UseDialogFont(QWidget* root)
{
    const QFont font = DialogFont();
    // The search is recursive but leaves out root itself, which must not be null.
    for (QWidget* widget : root->findChildren<QWidget*>())
        if (!widget->testAttribute(Qt::WA_SetFont))
            widget->setFont(font);
}

QFont DialogFont() { return QFont(QString::fromLatin1(kDialogFace), 8); }

QFont FixedPitchFont()
{
    QFont font(QString::fromLatin1(kFixedFace), 10);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}
