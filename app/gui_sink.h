// The desktop program's report sink: the status line and the activity log of the main window,
// the message pump, and the message boxes. Until the main window has attached its status line
// and log box (and after it has gone) status and log reports do nothing.
#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <string>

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
    // Handles every pending event of this thread, then sleeps 1 ms.
    void PumpMessages() override;
    // A warning box with Yes, No and Cancel; Cancel is the default (and the answer to closing
    // the box).
    EAnswer AskYesNoCancel(const std::string& title, const std::string& text) override;
    // A warning box with a single OK button.
    void ShowWarningBox(const std::string& text) override;

private:
    QPointer<QLabel> m_pStatus;
    QPointer<CFixedFontLogEdit> m_pLog;
};

// The core's texts are UTF-8 (paths included).
QString ToQString(const std::string& text);
