#include "app/report.h"

#include <atomic>

namespace {
std::atomic<IReportSink*> g_sink{nullptr};

std::string OrEmpty(const char* text) { return text ? std::string(text) : std::string(); }
}  // namespace

IReportSink* InstallReportSink(IReportSink* sink) { return g_sink.exchange(sink); }
IReportSink* InstalledReportSink() { return g_sink.load(); }

void SetStatusText(const std::string& text)
{
    IReportSink* sink = g_sink.load();
    if (!sink)
        return;
    sink->SetStatusLine("  " + text);
    sink->PumpMessages();
}
void SetStatusText(const char* text) { SetStatusText(OrEmpty(text)); }

void AppendLog(const std::string& text)
{
    if (IReportSink* sink = g_sink.load())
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
    if (IReportSink* sink = g_sink.load())
        sink->ClearLog();
}

void PumpMessages()
{
    if (IReportSink* sink = g_sink.load())
        sink->PumpMessages();
}

EAnswer AskYesNoCancel(const std::string& title, const std::string& text)
{
    IReportSink* sink = g_sink.load();
    return sink ? sink->AskYesNoCancel(title, text) : EAnswer::Yes;
}

void ShowWarningBox(const std::string& text)
{
    if (IReportSink* sink = g_sink.load())
        sink->ShowWarningBox(text);
}

void ReportProgress(const std::string& operation, std::uint64_t done, std::uint64_t total)
{
    if (IReportSink* sink = g_sink.load())
        sink->Progress(operation, done, total);
}
