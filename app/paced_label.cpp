#include "app/paced_label.h"

CPacedLabel::CPacedLabel(std::chrono::milliseconds gap) : m_Gap(gap)
{
    m_Timer.setSingleShot(true);
    m_Timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_Timer, &QTimer::timeout, [this] { Release(); });
}

CPacedLabel::~CPacedLabel() { Attach(nullptr); }

void CPacedLabel::Attach(QLabel* label)
{
    if (m_pLabel == label)
        return;
    if (m_Timer.isActive()) {
        m_Timer.stop();
        Release();
    }
    m_pLabel = label;
    m_LastRepaint = Clock::time_point{};
}

void CPacedLabel::SetText(const QString& text)
{
    if (!m_pLabel || text == m_pLabel->text())
        return;
    if (!m_Timer.isActive()) {
        const Clock::time_point now = Clock::now();
        const auto since = now - m_LastRepaint;
        if (since >= m_Gap) {
            m_LastRepaint = now;
        } else {
            // With updates off the label drops the repaint that setText asks for.
            m_pLabel->setUpdatesEnabled(false);
            m_Timer.start(std::chrono::ceil<std::chrono::milliseconds>(m_Gap - since));
        }
    }
    m_pLabel->setText(text);
}

// Updates come back on as setUpdatesEnabled(true) would have them (the label has no children),
// but only the text is repainted: setUpdatesEnabled would repaint the whole label, and its
// sunken frame costs more to draw than the text.
void CPacedLabel::Release()
{
    m_LastRepaint = Clock::now();
    if (!m_pLabel || m_pLabel->updatesEnabled())
        return;
    m_pLabel->setAttribute(Qt::WA_ForceUpdatesDisabled, false);
    m_pLabel->setAttribute(Qt::WA_UpdatesDisabled, false);
    m_pLabel->update(m_pLabel->contentsRect());
}
