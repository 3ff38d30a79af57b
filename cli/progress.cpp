/*
 * Adds phase reports up into one operation and shows them as a bar redrawn in place or as plain
 * lines. Each Update first feeds the tally, then decides from its totals and the clock whether
 * anything is drawn. Begin groups the phases that follow under one total until End; without it
 * Update restarts the tally for each phase. On a terminal, the flag for a bar on screen tells
 * Interrupt and Finish whether there is a line to clear or to end.
 */
#include "cli/progress.h"

#include <cmath>

#include "app/format.h"
#include "cli/terminal.h"

namespace {
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Before this much time an estimate of the time left says nothing.
constexpr double kEstimateAfterSeconds = 0.3;
// The bar's width in characters between its brackets, and the least it shrinks to.
constexpr int kBarWidth = 24;
constexpr int kNarrowestBar = 8;

std::uint64_t AtMost(std::uint64_t value, std::uint64_t limit) { return value > limit ? limit : value; }

// The parts that are there, two blanks between them.
std::string Join(std::initializer_list<std::string> parts)
{
    std::string line;
    for (const std::string& part : parts)
        if (!part.empty())
            line += (line.empty() ? "" : "  ") + part;
    return line;
}
}  // namespace

void CProgressTally::Begin(std::uint64_t total, const std::string& dataPrefix)
{
    *this = CProgressTally();
    m_nTotal = total;
    m_strDataPrefix = dataPrefix;
}

// The finished flag separates two blocks that report the same name and size. After 128 of 128
// bytes, another report of 128 of 128 starts a new phase, the first 128 move to the finished bytes
// and the sum is 256.
bool CProgressTally::Add(const std::string& phase, std::uint64_t done, std::uint64_t phaseTotal)
{
    m_bNewPhase = m_strPhase.empty() || phase != m_strPhase || phaseTotal != m_nPhaseTotal ||
                  done < m_nPhaseDone || m_bPhaseFinished;
    if (m_bNewPhase) {
        m_nFinished += m_nPhaseDone;
        // This tests the phase that just ended, so it must run before the name is replaced.
        if (IsData(m_strPhase))
            m_nDataFinished += m_nPhaseDone;
        m_strPhase = phase;
        m_nPhaseTotal = phaseTotal;
    }
    m_nPhaseDone = done;
    // A phase with a total of 0 never counts as finished.
    m_bPhaseFinished = phaseTotal != 0 && done >= phaseTotal;
    return m_bPhaseFinished;
}

std::uint64_t CProgressTally::Done() const { return AtMost(m_nFinished + m_nPhaseDone, m_nTotal); }

CProgressPrinter::CProgressPrinter(std::FILE* out, bool tty, Columns columns)
    : m_pOut(out), m_bTty(tty), m_Columns(std::move(columns))
{
    if (!m_Columns)
        m_Columns = [out] { return TerminalColumns(out); };
}

// Assumes that the average rate so far holds: 4096 of 16384 bytes in 2 seconds leave 6 seconds.
// Rounding up keeps the estimate from reading 0 while bytes remain.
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

// Tries ever shorter lines and returns the first that fits. Lengths are counted in bytes, one
// column for each.
std::string CProgressPrinter::FitBar(const std::string& operation, std::uint64_t done, std::uint64_t total,
                                     double seconds, int columns)
{
    // A width of 1 or less leaves no room, and the result is then an empty line.
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
    const double fraction = total ? static_cast<double>(AtMost(done, total)) / static_cast<double>(total) : 0.0;
    const std::string percent = FormatString("%3d%%", static_cast<int>(fraction * 100));
    const std::string bytes = FormatString("%llu/%llu bytes", static_cast<unsigned long long>(done),
                                           static_cast<unsigned long long>(total));
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    const std::string speed = FormatString("%.1f KB/s", rate / 1024.0);
    const std::string left = TimeLeft(done, total, seconds);
    const auto bar = [&](int width) {
        const int filled = static_cast<int>(fraction * width);
        return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '-') +
               "] " + percent;
    };

    for (const std::string& line : {Join({operation, bar(kBarWidth), bytes, speed, left}),
                                    Join({operation, bar(kBarWidth), bytes, left})})
        if (line.size() <= room)
            return line;
    // With the time left kept, the bar shrinks from 24 to 8 characters; only then is the time
    // dropped and the bar tried from 24 again.
    for (const std::string& tail : {left, std::string()})
        for (int width = kBarWidth; width >= kNarrowestBar; --width) {
            const std::string line = Join({operation, bar(width), tail});
            if (line.size() <= room)
                return line;
        }
    const std::string line = Join({operation, percent, left});
    if (line.size() <= room)
        return line;
    return Join({operation, percent}).substr(0, room);
}

void CProgressPrinter::Restart(const std::string& operation, std::uint64_t total, const std::string& dataPrefix)
{
    // Ends the old bar's line first, so that the new operation does not draw over it.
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
    // Without Begin the tally holds a single phase, so another name, another total or a count
    // going backwards means a new operation.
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
        // Limits redraws to one in 100 ms. The first draw and the completing one are exempt, so
        // the bar appears at once and ends on its final figures.
        if (!complete && m_bOnScreen && now - m_LastDraw < kRedrawInterval)
            return;
        const std::string line = FitBar(m_strOperation, m_Tally.Done(), total, seconds, m_Columns());
        // Returns to the line's start and erases it, so a shorter line leaves no remains of a
        // longer one.
        std::fprintf(m_pOut, "\r\033[K%s", line.c_str());
        std::fflush(m_pOut);
        m_LastDraw = now;
        m_bOnScreen = true;
        if (complete)
            Finish();
        return;
    }

    // Plain lines: the end of every block, and every further quarter of the whole.
    const int quarter = total ? static_cast<int>(m_Tally.Done() * 4 / total) : 0;
    // A block's end also takes over the current quarter, so a quarter crossed by the same report
    // prints no second line. With 30720 bytes in all, the first quarter is reached at 7680.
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

// With the on-screen flag cleared, the next Update draws without waiting for the redraw interval.
void CProgressPrinter::Interrupt()
{
    if (m_bTty && m_bOnScreen) {
        std::fputs("\r\033[K", m_pOut);
        std::fflush(m_pOut);
        m_bOnScreen = false;
        m_LastDraw = Clock::time_point();
    }
}

// Clearing the flag makes a second call print nothing, so Restart and End can call this after a
// completed bar.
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
