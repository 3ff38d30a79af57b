// A report sink for tests: records every status line and log line as the front end would show
// them, and answers questions from a queue.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/report.h"

class CRecordingSink : public IReportSink {
public:
    void SetStatusLine(const std::string& line) override { statusLines.push_back(line); }
    void AppendLogLine(const std::string& line) override;
    void ClearLog() override;
    void PumpMessages() override;
    EAnswer AskYesNoCancel(const std::string& title, const std::string& text) override;
    void ShowWarningBox(const std::string& text) override { warningBoxes.push_back(text); }
    void Progress(const std::string& operation, std::uint64_t done, std::uint64_t total) override;
    void Trace(const std::string& line) override { traceLines.push_back(line); }

    // The log's text exactly as a log box would hold it (lines joined by CR LF).
    std::string LogText() const;
    // The log lines that are warnings ("WARNING - ..."), in order.
    std::vector<std::string> Warnings() const;
    std::string LastStatus() const { return statusLines.empty() ? std::string() : statusLines.back(); }

    std::vector<std::string> logLines;    // since the last ClearLog
    std::vector<std::string> statusLines; // every status line set
    std::vector<std::string> questions;   // the text of each question asked
    std::vector<std::string> warningBoxes;
    std::vector<std::string> traceLines;  // of the exchange trace, when it is on
    std::deque<EAnswer> answers;          // answers to give; Cancel when empty
    int pumps = 0;
    int clears = 0;
    int progressReports = 0;
    // Runs inside every PumpMessages: the place to press Abort from a test.
    std::function<void()> onPump;
};
