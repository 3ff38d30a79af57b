/*
 * Draws and operates the LED and presents it to assistive technology. A mouse release, Space and
 * an accessibility action all end in Toggle(), which flips m_bOn, schedules a repaint, reports the
 * change and then emits clicked(). Disabling goes another way: changeEvent() clears m_bOn and
 * reports it without emitting clicked(). Painting and the accessible interface read m_bOn afresh
 * each time, so neither holds a copy that could go stale.
 */
#include "controls/led.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <algorithm>

#include "controls/dialog_units.h"

namespace {

// An LED as assistive technology sees it: a check box named by its label, checked while lit,
// toggled by its press and toggle actions.
class CLedAccessible : public QAccessibleWidget {
public:
    explicit CLedAccessible(CLed* led) : QAccessibleWidget(led, QAccessible::CheckBox) {}

    QString text(QAccessible::Text t) const override
    {
        // A name set on the widget itself wins; the label text only fills in when there is none.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return Led()->text();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = Led()->m_bOn;
        return state;
    }

    QStringList actionNames() const override
    {
        return QStringList{toggleAction(), pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override
    {
        if (name != toggleAction() && name != pressAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        // Toggle() does not check the enabled state itself, so without this test an action could
        // light a disabled LED.
        if (widget()->isEnabled())
            Led()->Toggle();
    }

private:
    // The cast holds because the constructor takes nothing but a CLed.
    CLed* Led() const { return static_cast<CLed*>(widget()); }
};

QAccessibleInterface* LedAccessible(const QString& key, QObject* object)
{
    // Qt passes the class name as the key; a null result leaves other classes to the remaining
    // factories.
    if (key == QLatin1String("CLed") && object && object->isWidgetType())
        return new CLedAccessible(static_cast<CLed*>(object));
    return nullptr;
}

} // namespace

CLed::CLed(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    // The comma expression gives the static a value, so the factory is installed once, when the
    // first CLed is built.
    static const bool factoryInstalled = (QAccessible::installFactory(LedAccessible), true);
    (void)factoryInstalled;
    setFont(DialogFont());
    setFocusPolicy(Qt::TabFocus);
}

CLed::~CLed() = default;

void CLed::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    const QPalette pal = palette();
    // Colours come from the Active group whatever the widget's state, so a disabled LED differs
    // only in its fill.
    const QColor face = pal.color(QPalette::Active, QPalette::Button);
    const QRect client = rect();
    dc.fillRect(client, face);

    // A square of the label's height at its left end (the labels are wider than tall).
    const int side = std::min(client.width(), client.height());
    const QRect box(client.left(), client.top(), side, client.height());
    if (box.width() > 0 && box.height() > 0) {
        dc.fillRect(box, Qt::black);
        // One pixel on each side stays black as the frame. A box 2 pixels wide leaves nothing
        // inside, hence the validity test before filling.
        const QRect inside = box.adjusted(1, 1, -1, -1);
        QColor fill;
        if (!isEnabled())
            fill = pal.color(QPalette::Active, QPalette::Dark);
        else
            fill = QColor::fromRgb(m_bOn ? kOnColour : kOffColour);
        if (inside.isValid())
            dc.fillRect(inside, fill);
    }

    // QRect::right() is the last column inside, hence the + 1. In a 65 by 13 control the text
    // starts at x = 15 and has 50 pixels.
    const QRect textRect(box.left() + box.width() + 2, client.top(),
                         client.right() + 1 - (box.left() + box.width() + 2), client.height());
    if (textRect.width() > 0) {
        dc.setFont(DialogFont());
        dc.setPen(pal.color(QPalette::Active, QPalette::WindowText));
        dc.setBackgroundMode(Qt::OpaqueMode);
        dc.setBackground(face);
        dc.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text());
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = textRect.intersected(dc.boundingRect(textRect, Qt::AlignLeft | Qt::AlignTop, text()));
            focus.backgroundColor = face;
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &dc, this);
        }
    }
}

void CLed::Toggle()
{
    m_bOn = !m_bOn;
    update();
    NotifyState();
    emit clicked(m_bOn);
}

void CLed::NotifyState()
{
    QAccessible::State changed;
    // The event carries a mask of the flags that changed, not their new values, so checked is set
    // here even when the LED goes dark.
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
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
    // Releasing outside the control abandons the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Toggle();
        event->accept();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void CLed::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        // Held down, Space toggles once.
        if (!event->isAutoRepeat())
            Toggle();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void CLed::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // Enabling the control again does not bring the lit state back.
        if (!isEnabled() && m_bOn) {
            m_bOn = false;
            NotifyState();
        }
        update();
    }
}
