/*
 * Forwards reports to a sink that is looked up anew on each call, so a newly installed one takes
 * effect at the next report. The char pointer overloads only convert their text and hand it to the
 * string overloads. Nothing here locks around a sink's methods: one shared by several threads must
 * do that itself, and must outlive the calls in progress.
 */
#include "app/report.h"

#include <atomic>

namespace {
std::atomic<IReportSink*> g_sink{nullptr};
thread_local IReportSink* t_sink = nullptr;

// The sink of the calling thread's reports.
IReportSink* Sink() { return t_sink ? t_sink : g_sink.load(); }

// A std::string must not be built from null. Returning std::string also makes the callers pick the
// string overload instead of calling themselves.
std::string OrEmpty(const char* text) { return text ? std::string(text) : std::string(); }
}  // namespace

// The exchange is atomic, so two threads installing at once cannot both get the same previous
// sink.
IReportSink* InstallReportSink(IReportSink* sink) { return g_sink.exchange(sink); }
IReportSink* InstalledReportSink() { return Sink(); }

IReportSink* InstallThreadReportSink(IReportSink* sink)
{
    IReportSink* previous = t_sink;
    t_sink = sink;
    return previous;
}

void SetStatusText(const std::string& text)
{
    // Looked up once, so the line and the pump reach the same sink.
    IReportSink* sink = Sink();
    if (!sink)
        return;
    sink->SetStatusLine("  " + text);
    sink->PumpMessages();
}
void SetStatusText(const char* text) { SetStatusText(OrEmpty(text)); }

void AppendLog(const std::string& text)
{
    if (IReportSink* sink = Sink())
        sink->AppendLogLine(text);
}
void AppendLog(const char* text) { AppendLog(OrEmpty(text)); }

void LogWarning(const std::string& text)
{
    AppendLog("WARNING - " + text);
    PumpMessages();
}
void LogWarning(const char* text) { LogWarning(OrEmpty(text)); }

void LogMessage(const std::string& text)
{
    AppendLog("MESSAGE - " + text);
    PumpMessages();
}
void LogMessage(const char* text) { LogMessage(OrEmpty(text)); }

void ClearLog()
{
    if (IReportSink* sink = Sink())
        sink->ClearLog();
}

void PumpMessages()
{
    if (IReportSink* sink = Sink())
        sink->PumpMessages();
}

EAnswer AskYesNoCancel(const std::string& title, const std::string& text)
{
    IReportSink* sink = Sink();
    return sink ? sink->AskYesNoCancel(title, text) : EAnswer::Yes;
}

void ShowWarningBox(const std::string& text)
{
    if (IReportSink* sink = Sink())
        sink->ShowWarningBox(text);
}

void ReportProgress(const std::string& operation, std::uint64_t done, std::uint64_t total)
{
    if (IReportSink* sink = Sink())
        sink->Progress(operation, done, total);
}

void ReportTrace(const std::string& line)
{
    if (IReportSink* sink = Sink())
        sink->Trace(line);
}
