/*
 * Moves a window's keyboard focus to a holder and later back, acting only while that holder still
 * has it.
 */
#include "app/parked_focus.h"

namespace {

bool CanTakeFocus(const QWidget* widget)
{
    return widget && widget->isEnabled() && widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus);
}

} // namespace

void CParkedFocus::Park(QWidget* holder)
{
    // Read before setFocus, which would make holder itself the remembered widget.
    m_pBefore = holder->window()->focusWidget();
    m_pHolder = holder;
    holder->setFocus(Qt::OtherFocusReason);
}

bool CParkedFocus::IsParked() const { return m_pHolder && m_pHolder->window()->focusWidget() == m_pHolder; }

void CParkedFocus::Hold(QWidget* holder)
{
    if (!IsParked())
        return;
    m_pHolder = holder;
    holder->setFocus(Qt::OtherFocusReason);
}

void CParkedFocus::Return(QWidget* fallback)
{
    if (IsParked()) {
        // A deleted widget reads as null here, so fallback is tried.
        QWidget* target = CanTakeFocus(m_pBefore) ? m_pBefore.data() : fallback;
        if (CanTakeFocus(target))
            target->setFocus(Qt::OtherFocusReason);
    }
    m_pBefore = nullptr;
    m_pHolder = nullptr;
}
