/*
 * Prints a device command's messages around a live progress display and remembers which problems
 * were reported. Methods that write text interrupt m_Progress first, so that output does not land
 * in a half-drawn progress line. Warnings, errors, notes and an abort also update the state behind
 * SaidCount and LastProblem, which a command can read afterwards.
 */
#include "cli/device_sink.h"

#include <iostream>

#include "cli/output.h"
#include "cli/terminal.h"

namespace {
}  // namespace

CDeviceSink::CDeviceSink(bool quiet, bool json)
    : CConsoleSink(json ? stderr : stdout, stderr),
      m_bQuiet(quiet),
      m_bJson(json),
      m_Progress(stderr, CanRedrawOn(stderr))
{
    m_Progress.SetHidden(quiet);
    // AskOnTerminal is static and cannot reach m_Progress, so the handler interrupts the progress
    // line first; a direct call does not.
    SetQuestionHandler([this](const std::string& title, const std::string& text) {
        m_Progress.Interrupt();
        return AskOnTerminal(title, text);
    });
}

// The prompt is written to stderr, so stdout may be redirected and a question can still be asked.
bool CDeviceSink::CanAsk() { return IsTerminal(stdin) && IsTerminal(stderr); }

EAnswer CDeviceSink::AskOnTerminal(const std::string& title, const std::string& text)
{
    std::string plain;
    for (char c : text)
        if (c != '\r')
            plain += c;
    FlushStream(stdout);
    std::fprintf(stderr, "%s\n%s", title.c_str(), plain.c_str());
    // Any other reply, an empty line included, asks again.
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

void CDeviceSink::SetStatusLine(const std::string& line)
{
    if (!IsVerbose())
        return;
    m_Progress.Interrupt();
    FlushStream(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void CDeviceSink::Trace(const std::string& line)
{
    m_Progress.Interrupt();
    FlushStream(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void CDeviceSink::AppendLogLine(const std::string& line)
{
    // Quiet still tells why the command failed.
    const bool warning = line.rfind("WARNING - ", 0) == 0;
    if (warning) {
        // 10 is the length of "WARNING - ": "WARNING - Failed to open device" is kept as "Failed
        // to open device".
        m_Warnings.push_back(line.substr(10));
        m_strLastProblem = m_Warnings.back();
    }
    const bool aborted = line == "MESSAGE - Operation Aborted.";
    // The flag stays set once raised, so a repeated abort line adds only one to SaidCount.
    m_bAborted = m_bAborted || aborted;
    const bool shown = warning || aborted;
    if (m_bQuiet && !shown)
        return;
    m_Progress.Interrupt();
    CConsoleSink::AppendLogLine(line);
    FlushStream(LogStream());
}

// A warning box counts as an error and is not added to m_Warnings.
void CDeviceSink::ShowWarningBox(const std::string& text) { Error(text); }

void CDeviceSink::Progress(const std::string& operation, std::uint64_t done, std::uint64_t total)
{
    m_Progress.Update(operation, done, total);
}

void CDeviceSink::Error(const std::string& text)
{
    ++m_nErrors;
    m_strLastProblem = text;
    m_Progress.Interrupt();
    CConsoleSink::Error(text);
    std::fflush(stderr);
}

// A note raises SaidCount but leaves LastProblem as it was.
void CDeviceSink::Note(const std::string& text)
{
    ++m_nNotes;
    m_Progress.Interrupt();
    FlushStream(stdout);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

void CDeviceSink::Result(const std::string& text)
{
    m_Progress.Interrupt();
    // Results go with the log lines: stderr under --json, or when stdout carries a file.
    FlushStream(stdout);
    std::fprintf(LogStream(), "%s\n", text.c_str());
    FlushStream(LogStream());
}

void CDeviceSink::Json(const std::string& document)
{
    m_Progress.Interrupt();
    // Flushing stderr first puts pending messages ahead of the document when both streams reach
    // the same terminal.
    std::fflush(stderr);
    std::fprintf(stdout, "%s\n", document.c_str());
    FlushStream(stdout);
}
