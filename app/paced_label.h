// A label repainted at the screen's pace: the status line. A long operation may change it many
// times between two frames, and painting each change costs far more than the change. A new text
// is always set at once (the label holds, and screen readers read, the newest one), but within
// the gap since the last repaint its repaint waits until the gap has passed: a burst of changes
// costs one repaint per gap, and the last text is always painted.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>

class CPacedLabel {
public:
    explicit CPacedLabel(std::chrono::milliseconds gap);
    ~CPacedLabel();
    CPacedLabel(const CPacedLabel&) = delete;
    CPacedLabel& operator=(const CPacedLabel&) = delete;

    // The label whose repaints are paced; null detaches (and lets it paint again).
    void Attach(QLabel* label);
    void SetText(const QString& text);

private:
    using Clock = std::chrono::steady_clock;

    void Release();

    std::chrono::milliseconds m_Gap;
    QPointer<QLabel> m_pLabel;
    QTimer m_Timer;
    Clock::time_point m_LastRepaint{};
};
