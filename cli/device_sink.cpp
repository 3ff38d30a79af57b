#include "cli/device_sink.h"

#include <unistd.h>

#include <iostream>

namespace {
bool IsTerminal(std::FILE* file) { return isatty(fileno(file)) != 0; }
}  // namespace

CDeviceSink::CDeviceSink(bool quiet) : m_bQuiet(quiet), m_Progress(stderr, IsTerminal(stderr)) {}

bool CDeviceSink::CanAsk() { return IsTerminal(stdin) && IsTerminal(stderr); }

void CDeviceSink::SetStatusLine(const std::string& line) { (void)line; }

void CDeviceSink::AppendLogLine(const std::string& line)
{
    const bool warning = line.rfind("WARNING - ", 0) == 0;
    if (m_bQuiet && !warning)
        return;
    m_Progress.Interrupt();
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

EAnswer CDeviceSink::AskYesNoCancel(const std::string& title, const std::string& text)
{
    m_Progress.Interrupt();
    std::string plain;
    for (char c : text)
        if (c != '\r')
            plain += c;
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

void CDeviceSink::ShowWarningBox(const std::string& text) { Error(text); }

void CDeviceSink::Progress(const std::string& operation, std::uint64_t done, std::uint64_t total)
{
    if (!m_bQuiet)
        m_Progress.Update(operation, done, total);
}

void CDeviceSink::Error(const std::string& text)
{
    m_Progress.Interrupt();
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

void CDeviceSink::Result(const std::string& text)
{
    m_Progress.Interrupt();
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
}
