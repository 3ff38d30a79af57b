// The report sink of the device commands: the console sink's log lines on stdout (on stderr
// under --json, where stdout holds only the JSON document), progress on stderr (a bar on a
// terminal, plain lines otherwise) and questions asked on the terminal. It keeps the warnings
// it printed, so that a command can tell whether its failure was already said.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/console_sink.h"
#include "cli/progress.h"

class CDeviceSink : public CConsoleSink {
public:
    // quiet: only warnings and "Operation Aborted." reach the log output, and no progress is shown.
    // json: log lines go to stderr.
    explicit CDeviceSink(bool quiet, bool json = false);

    // Status lines (with -v) and trace lines (with --trace) go to stderr, between progress redraws.
    void SetStatusLine(const std::string& line) override;
    void AppendLogLine(const std::string& line) override;
    void ShowWarningBox(const std::string& text) override;
    void Progress(const std::string& operation, std::uint64_t done, std::uint64_t total) override;
    void Trace(const std::string& line) override;

    // Starts one operation's progress with its whole total (see CProgressPrinter::Begin).
    void BeginProgress(const std::string& operation, std::uint64_t total, const std::string& dataPrefix)
    {
        m_Progress.Begin(operation, total, dataPrefix);
    }
    // The whole total of the operation begun, once it knows it better.
    void SetProgressTotal(std::uint64_t total) { m_Progress.SetTotal(total); }
    // Ends a progress line that is on screen, and the operation begun.
    void EndProgress() { m_Progress.End(); }
    // The bytes of the data phases of the last operation begun.
    std::uint64_t DataBytes() const { return m_Progress.Tally().DataBytes(); }

    // An error of the command itself on stderr, "ferrow-cli: " in front.
    void Error(const std::string& text);
    // A plain line on stderr (lists that go with an error).
    void Note(const std::string& text);
    // A result line with the log lines (stdout; stderr under --json or when stdout carries a
    // file), shown even when quiet.
    void Result(const std::string& text);
    // The one JSON document of a --json command, on stdout.
    void Json(const std::string& document);

    bool IsJson() const { return m_bJson; }
    // The warnings printed so far, without their "WARNING - ", and the errors.
    const std::vector<std::string>& Warnings() const { return m_Warnings; }
    size_t ErrorCount() const { return m_nErrors; }
    // True once a warning, an error, a note or "Operation Aborted." went out: the user has been
    // told why the command ends.
    bool SaidAnything() const { return SaidCount() != 0; }
    // True once "Operation Aborted." went out.
    bool SaidAborted() const { return m_bAborted; }
    // How many such lines went out so far.
    size_t SaidCount() const { return m_Warnings.size() + m_nErrors + m_nNotes + (m_bAborted ? 1 : 0); }
    // The last warning or error said, for a result's error field; empty when none.
    const std::string& LastProblem() const { return m_strLastProblem; }

    // True when both stdin and stderr are terminals, so that a question can be asked.
    static bool CanAsk();
    // Asks a Yes/No/Cancel question on the terminal; end of input answers Cancel.
    static EAnswer AskOnTerminal(const std::string& title, const std::string& text);

private:
    bool m_bQuiet;
    bool m_bJson;
    CProgressPrinter m_Progress;
    std::vector<std::string> m_Warnings;
    size_t m_nErrors = 0;
    size_t m_nNotes = 0;
    bool m_bAborted = false;
    std::string m_strLastProblem;
};
