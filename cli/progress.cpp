#include "cli/progress.h"

#include <cmath>

#include "app/format.h"

namespace {
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Before this much time an estimate of the time left says nothing.
constexpr double kEstimateAfterSeconds = 0.3;

std::uint64_t AtMost(std::uint64_t value, std::uint64_t limit) { return value > limit ? limit : value; }
}  // namespace

void CProgressTally::Begin(std::uint64_t total, const std::string& dataPrefix)
{
    *this = CProgressTally();
    m_nTotal = total;
    m_strDataPrefix = dataPrefix;
}

bool CProgressTally::Add(const std::string& phase, std::uint64_t done, std::uint64_t phaseTotal)
{
    m_bNewPhase = m_strPhase.empty() || phase != m_strPhase || phaseTotal != m_nPhaseTotal ||
                  done < m_nPhaseDone || m_bPhaseFinished;
    if (m_bNewPhase) {
        m_nFinished += m_nPhaseDone;
        if (IsData(m_strPhase))
            m_nDataFinished += m_nPhaseDone;
        m_strPhase = phase;
        m_nPhaseTotal = phaseTotal;
    }
    m_nPhaseDone = done;
    m_bPhaseFinished = phaseTotal != 0 && done >= phaseTotal;
    return m_bPhaseFinished;
}

std::uint64_t CProgressTally::Done() const { return AtMost(m_nFinished + m_nPhaseDone, m_nTotal); }

CProgressPrinter::CProgressPrinter(std::FILE* out, bool tty) : m_pOut(out), m_bTty(tty) {}

std::string CProgressPrinter::TimeLeft(std::uint64_t done, std::uint64_t total, double seconds)
{
    if (done == 0 || done >= total || seconds < kEstimateAfterSeconds)
        return "";
    const double left = seconds * static_cast<double>(total - done) / static_cast<double>(done);
    const long rounded = static_cast<long>(std::ceil(left));
    if (rounded < 60)
        return FormatString("%ld s left", rounded);
    return FormatString("%ld:%02ld left", rounded / 60, rounded % 60);
}

std::string CProgressPrinter::FormatBar(const std::string& operation, std::uint64_t done, std::uint64_t total,
                                        double seconds, int width)
{
    const double fraction = total ? static_cast<double>(AtMost(done, total)) / static_cast<double>(total) : 0.0;
    const int filled = static_cast<int>(fraction * width);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(width - filled), '-');
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    std::string line = FormatString("%s  [%s] %3d%%  %llu/%llu bytes  %.1f KB/s", operation.c_str(), bar.c_str(),
                                    static_cast<int>(fraction * 100), static_cast<unsigned long long>(done),
                                    static_cast<unsigned long long>(total), rate / 1024.0);
    const std::string left = TimeLeft(done, total, seconds);
    if (!left.empty())
        line += "  " + left;
    return line;
}

void CProgressPrinter::Restart(const std::string& operation, std::uint64_t total, const std::string& dataPrefix)
{
    Finish();
    m_strOperation = operation;
    m_Tally.Begin(total, dataPrefix);
    m_Start = Clock::now();
    m_LastDraw = Clock::time_point();
    m_nLastQuarter = 0;
}

void CProgressPrinter::Begin(const std::string& operation, std::uint64_t total, const std::string& dataPrefix)
{
    Restart(operation, total, dataPrefix);
    m_bBegun = true;
}

void CProgressPrinter::Update(const std::string& phase, std::uint64_t done, std::uint64_t phaseTotal)
{
    if (!m_bBegun && (phase != m_Tally.Phase() || done < m_Tally.Done() || phaseTotal != m_Tally.Total()))
        Restart(phase, phaseTotal, "");
    const bool blockEnd = m_Tally.Add(phase, done, phaseTotal);
    if (m_bHidden)
        return;
    const Clock::time_point now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - m_Start).count();
    const std::uint64_t total = m_Tally.Total();
    const bool complete = total != 0 && m_Tally.Done() >= total;

    if (m_bTty) {
        if (!complete && m_bOnScreen && now - m_LastDraw < kRedrawInterval)
            return;
        std::fprintf(m_pOut, "\r\033[K%s", FormatBar(m_strOperation, m_Tally.Done(), total, seconds).c_str());
        std::fflush(m_pOut);
        m_LastDraw = now;
        m_bOnScreen = true;
        if (complete)
            Finish();
        return;
    }

    // Plain lines: the end of every block, and every further quarter of the whole.
    const int quarter = total ? static_cast<int>(m_Tally.Done() * 4 / total) : 0;
    if (blockEnd) {
        m_nLastQuarter = quarter;
        PrintLine(m_bBegun ? phase + " done" : "", seconds);
    } else if (quarter > m_nLastQuarter) {
        m_nLastQuarter = quarter;
        PrintLine("", seconds);
    }
}

void CProgressPrinter::PrintLine(const std::string& note, double seconds)
{
    const std::uint64_t done = m_Tally.Done();
    const std::uint64_t total = m_Tally.Total();
    std::string line = FormatString("%s: %d%% (%llu/%llu bytes)", m_strOperation.c_str(),
                                    total ? static_cast<int>(done * 100 / total) : 0,
                                    static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
    if (!note.empty())
        line += ", " + note;
    const std::string left = TimeLeft(done, total, seconds);
    if (!left.empty())
        line += ", " + left;
    std::fprintf(m_pOut, "%s\n", line.c_str());
    std::fflush(m_pOut);
}

void CProgressPrinter::Interrupt()
{
    if (m_bTty && m_bOnScreen) {
        std::fputs("\r\033[K", m_pOut);
        std::fflush(m_pOut);
        m_bOnScreen = false;
        m_LastDraw = Clock::time_point();
    }
}

void CProgressPrinter::Finish()
{
    if (m_bTty && m_bOnScreen) {
        std::fputc('\n', m_pOut);
        std::fflush(m_pOut);
    }
    m_bOnScreen = false;
}

void CProgressPrinter::End()
{
    Finish();
    m_bBegun = false;
}
