// The desktop program's report sink: the status line and the activity log of the main window,
// the message pump, and the message boxes. Until the main window has attached its status line
// and log box (and after it has gone) status and log reports do nothing.
#pragma once

#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <string>

#include "app/paced_label.h"
#include "app/report.h"

class QLabel;
class CFixedFontLogEdit;

class CGuiReportSink : public IReportSink {
public:
    CGuiReportSink();
    ~CGuiReportSink() override;

    // The widgets reports go to; null detaches. Widgets that are destroyed detach themselves.
    void AttachStatusLine(QLabel* status);
    void AttachLog(CFixedFontLogEdit* log);

    void SetStatusLine(const std::string& line) override;
    void AppendLogLine(const std::string& line) override;
    void ClearLog() override;
    // Handles every event waiting in this thread's queue and returns; with none waiting it returns
    // at once.
    void PumpMessages() override;
    // Pumps when kProgressPumpGap has passed since the last pump: a long operation reports its
    // progress after every packet, and a status update may be many packets away.
    void Progress(const std::string& operation, std::uint64_t done, std::uint64_t total) override;
    // A warning box with Yes, No and Cancel; Cancel is the default (and the answer to closing
    // the box).
    EAnswer AskYesNoCancel(const std::string& title, const std::string& text) override;
    // A warning box with a single OK button.
    void ShowWarningBox(const std::string& text) override;

    static constexpr std::chrono::milliseconds kProgressPumpGap{10};
    // The status line is repainted at most this often (the newest text always shows).
    static constexpr std::chrono::milliseconds kStatusRepaintGap{33};

private:
    CPacedLabel m_StatusLine{kStatusRepaintGap};
    QPointer<CFixedFontLogEdit> m_pLog;
    std::chrono::steady_clock::time_point m_LastPump{};
};

// The core's texts are UTF-8 (paths included).
QString ToQString(const std::string& text);
