// The report sink of the device commands: the console sink's log lines on stdout, plus progress
// on stderr (a bar on a terminal, plain lines otherwise) and questions asked on the terminal.
#pragma once

#include <cstdio>
#include <string>

#include "cli/console_sink.h"
#include "cli/progress.h"

class CDeviceSink : public CConsoleSink {
public:
    // quiet: only warnings and "Operation Aborted." reach the log output, and no progress is shown.
    explicit CDeviceSink(bool quiet);

    void AppendLogLine(const std::string& line) override;
    void ShowWarningBox(const std::string& text) override;
    void Progress(const std::string& operation, std::uint64_t done, std::uint64_t total) override;

    // Ends a progress line that is on screen.
    void EndProgress() { m_Progress.Finish(); }
    // An error of the command itself on stderr, "ferrow-cli: " in front.
    void Error(const std::string& text);
    // A plain line on stderr (lists that go with an error).
    void Note(const std::string& text);
    // A result line with the log lines (stdout unless moved), shown even when quiet.
    void Result(const std::string& text);

    // True when both stdin and stderr are terminals, so that a question can be asked.
    static bool CanAsk();
    // Asks a Yes/No/Cancel question on the terminal; end of input answers Cancel.
    static EAnswer AskOnTerminal(const std::string& title, const std::string& text);

private:
    bool m_bQuiet;
    CProgressPrinter m_Progress;
};
