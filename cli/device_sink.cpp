#include "cli/device_sink.h"

#include <unistd.h>

#include <iostream>

namespace {
bool IsTerminal(std::FILE* file) { return isatty(fileno(file)) != 0; }
}  // namespace

CDeviceSink::CDeviceSink(bool quiet) : m_bQuiet(quiet), m_Progress(stderr, IsTerminal(stderr))
{
    SetQuestionHandler([this](const std::string& title, const std::string& text) {
        m_Progress.Interrupt();
        return AskOnTerminal(title, text);
    });
}

bool CDeviceSink::CanAsk() { return IsTerminal(stdin) && IsTerminal(stderr); }

EAnswer CDeviceSink::AskOnTerminal(const std::string& title, const std::string& text)
{
    std::string plain;
    for (char c : text)
        if (c != '\r')
            plain += c;
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n%s", title.c_str(), plain.c_str());
    for (;;) {
        std::fputs("Answer [y]es / [n]o / [c]ancel: ", stderr);
        std::fflush(stderr);
        std::string answer;
        if (!std::getline(std::cin, answer))
            return EAnswer::Cancel;
        if (answer == "y" || answer == "Y" || answer == "yes")
            return EAnswer::Yes;
        if (answer == "n" || answer == "N" || answer == "no")
            return EAnswer::No;
        if (answer == "c" || answer == "C" || answer == "cancel")
            return EAnswer::Cancel;
    }
}

void CDeviceSink::AppendLogLine(const std::string& line)
{
    // Quiet still tells why the command failed.
    const bool shown = line.rfind("WARNING - ", 0) == 0 || line == "MESSAGE - Operation Aborted.";
    if (m_bQuiet && !shown)
        return;
    m_Progress.Interrupt();
    CConsoleSink::AppendLogLine(line);
    std::fflush(LogStream());
}

void CDeviceSink::ShowWarningBox(const std::string& text) { Error(text); }

void CDeviceSink::Progress(const std::string& operation, std::uint64_t done, std::uint64_t total)
{
    if (!m_bQuiet)
        m_Progress.Update(operation, done, total);
}

void CDeviceSink::Error(const std::string& text)
{
    m_Progress.Interrupt();
    CConsoleSink::Error(text);
    std::fflush(stderr);
}

void CDeviceSink::Note(const std::string& text)
{
    m_Progress.Interrupt();
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

void CDeviceSink::Result(const std::string& text)
{
    m_Progress.Interrupt();
    std::fprintf(LogStream(), "%s\n", text.c_str());
    std::fflush(LogStream());
}
