/*
 * Draws the temperature trace over one of four grid images loaded at construction. GetImage()
 * picks the image by unit and enabled state, while DrawForeground() maps m_Temps through YPos()
 * and joins the points. Temperatures stay in Celsius throughout; only the mapping depends on the
 * grid.
 */
#include "controls/temp_graph.h"

#include <QPainter>
#include <cmath>

#include "controls/pen_line.h"
#include "resources/resource_ids.h"

CTempGraph::CTempGraph(QWidget* parent) : CBmpCtrl(0, parent)
{
    m_CelsiusGrid = LoadBitmapResource(IDB_GRID_CELSIUS);
    m_FahrenheitGrid = LoadBitmapResource(IDB_GRID_FAHRENHEIT);
    const QRgb dark = palette().color(QPalette::Active, QPalette::Shadow).rgb();
    for (auto [disabled, id] : {std::pair{&m_DisabledCelsiusGrid, IDB_GRID_CELSIUS},
                                std::pair{&m_DisabledFahrenheitGrid, IDB_GRID_FAHRENHEIT}}) {
        disabled->Load(id);
        disabled->ReplaceColor(qRgb(0, 255, 0), dark);
        disabled->ReplaceColor(qRgb(0, 128, 0), dark);
    }
    // Opaque painting promises Qt that every pixel gets covered, so it is claimed only when the
    // grid bitmap loaded.
    setAttribute(Qt::WA_OpaquePaintEvent, !m_CelsiusGrid.isNull());
    if (!m_CelsiusGrid.isNull())
        resize(m_CelsiusGrid.size());
}

CTempGraph::~CTempGraph() = default;

QSize CTempGraph::AttachSize() const
{
    return m_CelsiusGrid.isNull() ? QSize() : m_CelsiusGrid.size();
}

const QImage& CTempGraph::GetImage() const
{
    if (isEnabled())
        return m_bCelsius ? m_CelsiusGrid : m_FahrenheitGrid;
    return m_bCelsius ? m_DisabledCelsiusGrid : m_DisabledFahrenheitGrid;
}

int CTempGraph::YPos(double celsius, bool onCelsiusGrid)
{
    double v = celsius;
    if (!onCelsiusGrid) {
        // The Fahrenheit value placed on the Celsius scale of the same bitmap layout.
        v = ((celsius * 9 / 5 + 32 - 67) / 1.11 + 67 - 32) * 0.5555555555555556;
    }
    // Seven pixels per degree, with 36 at y = 12: 25 C gives 89 on the Celsius grid, and 92 on the
    // Fahrenheit one, where v is about 24.45.
    return 12 - static_cast<int>(std::trunc((36 - v) * -7));
}

void CTempGraph::DrawForeground(QPainter& dc)
{
    const QColor colour = isEnabled() ? QColor(255, 0, 0)
                                      : palette().color(QPalette::Active, QPalette::Dark);
    CPenPath pen(dc, colour);

    // Newest value at the right; each older one four pixels further left, never left of x = 9.
    int x = 190;
    pen.MoveTo(QPoint(x, YPos(m_Temps[0], m_bCelsius)));
    for (int i = 1; i < kValues; ++i) {
        // The first empty entry ends the line; a single value draws nothing, since it only places
        // the pen.
        if (m_Temps[i] == 0.0)
            break;
        x -= 4;
        // Index 45 lands on x = 10, so indices 46 to 49 share x = 9.
        if (x <= 9)
            x = 9;
        pen.LineTo(QPoint(x, YPos(m_Temps[i], m_bCelsius)));
    }
}
