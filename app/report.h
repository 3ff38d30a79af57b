// The report functions through which every operation of the core talks to the user: the status
// line, the activity log, the message pump and the few questions the operations ask. Each front
// end (desktop program, command line, tests) installs one sink; with none installed every report
// does nothing and every question gets its neutral answer.
#pragma once

#include <cstdint>
#include <string>

enum class EAnswer { Yes, No, Cancel };

class IReportSink {
public:
    virtual ~IReportSink() = default;

    // The status line as shown, already with its two leading blanks.
    virtual void SetStatusLine(const std::string& line) = 0;
    // One new last line of the activity log (the log joins lines with CR LF; an empty line
    // added to an empty log changes nothing).
    virtual void AppendLogLine(const std::string& line) = 0;
    virtual void ClearLog() = 0;
    // Keeps the front end alive during long operations (the place where Abort gets pressed).
    virtual void PumpMessages() = 0;
    // A warning box with a Yes, a No and a Cancel button; Cancel is the default.
    virtual EAnswer AskYesNoCancel(const std::string& title, const std::string& text) = 0;
    // A warning box with a single OK button.
    virtual void ShowWarningBox(const std::string& text) { (void)text; }
    // Progress of a long operation, for front ends that draw a bar. total is 0 when unknown.
    virtual void Progress(const std::string& operation, std::uint64_t done, std::uint64_t total)
    {
        (void)operation, (void)done, (void)total;
    }
    // One line of the exchange trace (board/trace.h), for front ends that show it.
    virtual void Trace(const std::string& line) { (void)line; }
};

// Installs the sink that the report functions forward to (null removes it) and returns the
// previous one. The sink is not owned.
IReportSink* InstallReportSink(IReportSink* sink);
// The sink that reports of the calling thread reach: its own thread sink when it has one,
// otherwise the process-wide one.
IReportSink* InstalledReportSink();
// Installs a sink for the calling thread only (null removes it) and returns the thread's previous
// one. While a thread has its own sink, its reports go there and nowhere else, so that threads
// working side by side (one per board) each report through their own sink.
IReportSink* InstallThreadReportSink(IReportSink* sink);

// Status line: "  " + text, then PumpMessages. Null text means empty.
void SetStatusText(const char* text);
void SetStatusText(const std::string& text);
// A new log line; does not pump.
void AppendLog(const char* text);
void AppendLog(const std::string& text);
// AppendLog("WARNING - " + text), then PumpMessages.
void LogWarning(const char* text);
void LogWarning(const std::string& text);
// AppendLog("MESSAGE - " + text), then PumpMessages.
void LogMessage(const char* text);
void LogMessage(const std::string& text);
void ClearLog();
void PumpMessages();
// Without a sink the answer is Yes: the caller keeps what it has.
EAnswer AskYesNoCancel(const std::string& title, const std::string& text);
void ShowWarningBox(const std::string& text);
void ReportProgress(const std::string& operation, std::uint64_t done, std::uint64_t total);
void ReportTrace(const std::string& line);

// Installs a sink for the lifetime of a scope and puts the previous one back afterwards.
class CScopedReportSink {
public:
    explicit CScopedReportSink(IReportSink* sink) : m_pPrevious(InstallReportSink(sink)) {}
    ~CScopedReportSink() { InstallReportSink(m_pPrevious); }
    CScopedReportSink(const CScopedReportSink&) = delete;
    CScopedReportSink& operator=(const CScopedReportSink&) = delete;

private:
    IReportSink* m_pPrevious;
};

// The same for the calling thread's own sink.
class CScopedThreadReportSink {
public:
    explicit CScopedThreadReportSink(IReportSink* sink) : m_pPrevious(InstallThreadReportSink(sink)) {}
    ~CScopedThreadReportSink() { InstallThreadReportSink(m_pPrevious); }
    CScopedThreadReportSink(const CScopedThreadReportSink&) = delete;
    CScopedThreadReportSink& operator=(const CScopedThreadReportSink&) = delete;

private:
    IReportSink* m_pPrevious;
};
