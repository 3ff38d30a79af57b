/*
 * Steps from the current position to the target with integer arithmetic, then keeps the target as
 * the next start.
 */
#include "controls/pen_line.h"

#include <QPainter>
#include <cstdlib>

void CPenPath::LineTo(QPoint to)
{
    int x = m_pos.x(), y = m_pos.y();
    const int dx = std::abs(to.x() - x), dy = -std::abs(to.y() - y);
    const int sx = x < to.x() ? 1 : -1, sy = y < to.y() ? 1 : -1;
    int err = dx + dy;
    while (x != to.x() || y != to.y()) {
        m_dc.fillRect(x, y, 1, 1, m_colour);
        // Both tests may pass, giving a diagonal step.
        const int e2 = 2 * err;
        if (e2 >= dy)
            err += dy, x += sx;
        if (e2 <= dx)
            err += dx, y += sy;
    }
    m_pos = to;
}
