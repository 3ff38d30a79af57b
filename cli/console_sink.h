// A plain report sink for ferrow-cli: log lines go to stdout one per line, status lines go
// nowhere (or to stderr when verbose), and questions are answered by a callback, so a command
// decides itself whether to ask the user or to answer for them.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "app/report.h"

class CConsoleSink : public IReportSink {
public:
    using QuestionHandler = std::function<EAnswer(const std::string& title, const std::string& text)>;

    explicit CConsoleSink(std::FILE* log = stdout, std::FILE* errors = stderr) : m_pLog(log), m_pErrors(errors) {}

    void SetVerbose(bool verbose) { m_bVerbose = verbose; }
    bool IsVerbose() const { return m_bVerbose; }
    // Where log lines go (stdout unless told otherwise: stderr when stdout carries a file).
    void SetLogStream(std::FILE* log) { m_pLog = log; }
    std::FILE* LogStream() const { return m_pLog; }
    // Without a handler every question is answered Yes: keep what is there.
    void SetQuestionHandler(QuestionHandler handler) { m_Question = std::move(handler); }

    void SetStatusLine(const std::string& line) override;
    // A log line may hold several lines joined by CR LF (a region's listing); each is printed
    // with a plain line end.
    void AppendLogLine(const std::string& line) override;
    void ClearLog() override {}
    void PumpMessages() override {}
    EAnswer AskYesNoCancel(const std::string& title, const std::string& text) override;
    void ShowWarningBox(const std::string& text) override;

    // An error of the command itself, on stderr: "ferrow-cli: " + text.
    void Error(const std::string& text);

private:
    std::FILE* m_pLog;
    std::FILE* m_pErrors;
    bool m_bVerbose = false;
    QuestionHandler m_Question;
};
