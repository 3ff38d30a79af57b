// The report sink of the device commands: log lines on stdout, progress on stderr (a bar on a
// terminal, plain lines otherwise), questions asked on the terminal.
#pragma once

#include <cstdio>
#include <string>

#include "app/report.h"
#include "cli/progress.h"

class CDeviceSink : public IReportSink {
public:
    // quiet: only warnings reach the log output, and no progress is shown.
    explicit CDeviceSink(bool quiet);

    void SetStatusLine(const std::string& line) override;
    void AppendLogLine(const std::string& line) override;
    void ClearLog() override {}
    void PumpMessages() override {}
    EAnswer AskYesNoCancel(const std::string& title, const std::string& text) override;
    void ShowWarningBox(const std::string& text) override;
    void Progress(const std::string& operation, std::uint64_t done, std::uint64_t total) override;

    // Ends a progress line that is on screen.
    void EndProgress() { m_Progress.Finish(); }
    // A line for the user on stderr (errors of the command itself).
    void Error(const std::string& text);
    // A result line on stdout, shown even when quiet.
    void Result(const std::string& text);

    // True when both stdin and stderr are terminals, so that a question can be asked.
    static bool CanAsk();

private:
    bool m_bQuiet;
    CProgressPrinter m_Progress;
};
