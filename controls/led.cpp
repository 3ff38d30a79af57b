#include "controls/led.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "controls/dialog_units.h"

CLed::CLed(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setFont(DialogFont());
}

CLed::~CLed() = default;

void CLed::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    const QPalette pal = palette();
    const QColor face = pal.color(QPalette::Active, QPalette::Button);
    const QRect client = rect();
    dc.fillRect(client, face);

    // A square of the label's height at its left end (the labels are wider than tall).
    const int side = std::min(client.width(), client.height());
    const QRect box(client.left(), client.top(), side, client.height());
    if (box.width() > 0 && box.height() > 0) {
        dc.fillRect(box, Qt::black);
        const QRect inside = box.adjusted(1, 1, -1, -1);
        QColor fill;
        if (!isEnabled())
            fill = pal.color(QPalette::Active, QPalette::Dark);
        else
            fill = QColor::fromRgb(m_bOn ? kOnColour : kOffColour);
        if (inside.isValid())
            dc.fillRect(inside, fill);
    }

    const QRect textRect(box.left() + box.width() + 2, client.top(),
                         client.right() + 1 - (box.left() + box.width() + 2), client.height());
    if (textRect.width() > 0) {
        dc.setFont(DialogFont());
        dc.setPen(pal.color(QPalette::Active, QPalette::WindowText));
        dc.setBackgroundMode(Qt::OpaqueMode);
        dc.setBackground(face);
        dc.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text());
    }
}

void CLed::OnClicked()
{
    m_bOn = !m_bOn;
    update();
    emit clicked(m_bOn);
}

void CLed::mousePressEvent(QMouseEvent* event)
{
    // Accepting the press makes the release (the click) come to this control.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

void CLed::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        OnClicked();
        event->accept();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void CLed::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        if (!isEnabled())
            m_bOn = false;
        update();
    }
}
