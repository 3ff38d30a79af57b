// Lines drawn the way a pen moves from point to point: each segment includes its start pixel and
// leaves out its end pixel, so a polyline sets every pixel once and its last point stays open.
// The pixels follow Bresenham's rule, independent of the paint engine's own line rasteriser.
#pragma once

#include <QColor>
#include <QPoint>

class QPainter;

class CPenPath {
public:
    CPenPath(QPainter& dc, const QColor& colour) : m_dc(dc), m_colour(colour) {}
    void MoveTo(QPoint p) { m_pos = p; }
    void LineTo(QPoint p);

private:
    QPainter& m_dc;
    QColor m_colour;
    QPoint m_pos;
};
