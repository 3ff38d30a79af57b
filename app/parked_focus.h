// Keeps the keyboard focus from walking while an operation greys out the control that has it.
// Qt moves the focus of a widget that is disabled to the next one in the chain, and on through
// every control that goes grey after it, so that it lands on whatever stays enabled (a check
// box that Space would then flip). Parked on a control of its own choosing, the focus rests
// there while the operation runs and goes back to the control that had it at the end.
//
//     m_Focus.Park(m_pAbort);           // the operation starts: the focus rests on Abort
//     ... the buttons go grey, the operation runs ...
//     m_Focus.Hold(this);               // Abort goes grey next: the page holds the focus
//     ... the buttons get their states back ...
//     m_Focus.Return(m_pLoad);          // back to the button that started it (else Load)
#pragma once

#include <QPointer>
#include <QWidget>

class CParkedFocus {
public:
    // Remembers the control of holder's window that has the focus and gives it to holder.
    void Park(QWidget* holder);
    // Moves the parked focus on to another holder; nothing when the user has moved it since.
    void Hold(QWidget* holder);
    // Gives the parked focus back to the control that had it, or to fallback when that one
    // cannot take it now; nothing when the user has moved it since.
    void Return(QWidget* fallback);

private:
    bool IsParked() const;

    QPointer<QWidget> m_pBefore;
    QPointer<QWidget> m_pHolder;
};
