/*
 * Writes an operation's reports to two C streams, log lines to one and verbose status lines,
 * warnings and errors to the other.
 */
#include "cli/console_sink.h"

#include "cli/output.h"

void CConsoleSink::SetStatusLine(const std::string& line)
{
    if (!m_bVerbose)
        return;
    std::fprintf(m_pErrors, "%s\n", line.c_str());
}

void CConsoleSink::AppendLogLine(const std::string& line)
{
    std::string text;
    text.reserve(line.size() + 1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Drops only a CR directly before an LF: "a\r\nb" becomes "a\nb", while a lone CR stays.
        if (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n')
            continue;
        text += line[i];
    }
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), m_pLog);
}

EAnswer CConsoleSink::AskYesNoCancel(const std::string& title, const std::string& text)
{
    return m_Question ? m_Question(title, text) : EAnswer::Yes;
}

void CConsoleSink::ShowWarningBox(const std::string& text) { Error(text); }

void CConsoleSink::Error(const std::string& text)
{
    // Buffered log lines go out first, so the error follows them where both streams share a
    // terminal.
    FlushStream(m_pLog);
    std::fprintf(m_pErrors, "ferrow-cli: %s\n", text.c_str());
}
