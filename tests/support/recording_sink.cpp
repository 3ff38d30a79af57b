/*
 * Keeps reports in public vectors and counters that a test reads afterwards. ClearLog empties only
 * the log lines; the other records go on growing.
 */
#include "recording_sink.h"

void CRecordingSink::AppendLogLine(const std::string& line)
{
    // An empty line added to an empty log leaves it empty, as in the log box.
    if (logLines.empty() && line.empty())
        return;
    logLines.push_back(line);
}

void CRecordingSink::ClearLog()
{
    logLines.clear();
    ++clears;
}

void CRecordingSink::PumpMessages()
{
    // Counted before the hook runs, so onPump sees the number of its own call.
    ++pumps;
    if (onPump)
        onPump();
}

EAnswer CRecordingSink::AskYesNoCancel(const std::string& title, const std::string& text)
{
    questions.push_back(title + "\n" + text);
    if (answers.empty())
        return EAnswer::Cancel;
    EAnswer answer = answers.front();
    answers.pop_front();
    return answer;
}

void CRecordingSink::Progress(const std::string&, std::uint64_t, std::uint64_t) { ++progressReports; }

std::vector<std::string> CRecordingSink::Warnings() const
{
    std::vector<std::string> lines;
    for (const std::string& line : logLines)
        if (line.rfind("WARNING - ", 0) == 0)
            lines.push_back(line);
    return lines;
}

std::string CRecordingSink::LogText() const
{
    std::string text;
    for (const std::string& line : logLines) {
        // Comparing addresses keeps the break after an empty first line: "" and "a" give "\r\na".
        if (!text.empty() || &line != &logLines.front())
            text += "\r\n";
        text += line;
    }
    return text;
}
