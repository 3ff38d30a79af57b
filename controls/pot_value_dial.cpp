#include "controls/pot_value_dial.h"

#include <QPainter>
#include <cmath>

#include "controls/pen_line.h"
#include "resources/resource_ids.h"

namespace {

constexpr double kDegToRad = 0.017453292519944444;
constexpr double kPivot = 65.5;

QPoint PointAt(double radians, double radius)
{
    return QPoint(static_cast<int>(std::trunc(std::cos(radians) * radius + kPivot)),
                  static_cast<int>(std::trunc(std::sin(radians) * radius + kPivot)));
}

} // namespace

CPotValueDial::CPotValueDial(QWidget* parent) : CBmpCtrl(IDB_POT_DIAL, parent)
{
    // The greyed face: the arc, scale numbers, legend and pivot ring in the dark shadow colour.
    const QRgb dark = palette().color(QPalette::Active, QPalette::Shadow).rgb();
    m_DisabledImage.Load(IDB_POT_DIAL);
    m_DisabledImage.ReplaceColor(qRgb(0, 255, 0), dark);
    m_DisabledImage.ReplaceColor(qRgb(0, 128, 0), dark);
    m_DisabledImage.ReplaceColor(qRgb(255, 0, 0), dark);
}

CPotValueDial::~CPotValueDial() = default;

CPotValueDial::SNeedle CPotValueDial::NeedlePoints(int value)
{
    // 0 ohms at -202 degrees, 10000 ohms at 21 degrees; angles run clockwise on screen.
    const double a = value / 10000.0 * 223 - 202;
    SNeedle n;
    n.p0 = PointAt((a - 30) * kDegToRad, 4);
    n.p1 = PointAt(a * kDegToRad, 4);
    n.p2 = PointAt((a * kDegToRad) + 0.5235987755983333, 4);
    n.tip = PointAt(a * kDegToRad, 48);
    return n;
}

void CPotValueDial::DrawForeground(QPainter& dc)
{
    if (!isEnabled() || m_nValue < 0)
        return;
    const SNeedle n = NeedlePoints(m_nValue);
    // A narrow wedge from the pivot to the tip, open at its base, with a centre line.
    CPenPath pen(dc, QColor(255, 0, 0));
    pen.MoveTo(n.p0);
    pen.LineTo(n.tip);
    pen.LineTo(n.p2);
    pen.MoveTo(n.p1);
    pen.LineTo(n.tip);
}

void CPotValueDial::OnEnable(bool bEnable)
{
    if (!bEnable)
        m_nValue = -1;
    update();
}
