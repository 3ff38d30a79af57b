#include "cli/progress.h"

#include "app/format.h"

namespace {
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
}  // namespace

CProgressPrinter::CProgressPrinter(std::FILE* out, bool tty) : m_pOut(out), m_bTty(tty) {}

std::string CProgressPrinter::FormatBar(const std::string& operation, std::uint64_t done, std::uint64_t total,
                                        double seconds, int width)
{
    const double fraction = total ? static_cast<double>(done > total ? total : done) / static_cast<double>(total) : 0.0;
    const int filled = static_cast<int>(fraction * width);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(width - filled), '-');
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    return FormatString("%s  [%s] %3d%%  %llu/%llu bytes  %.1f KB/s", operation.c_str(), bar.c_str(),
                        static_cast<int>(fraction * 100), static_cast<unsigned long long>(done),
                        static_cast<unsigned long long>(total), rate / 1024.0);
}

void CProgressPrinter::Update(const std::string& operation, std::uint64_t done, std::uint64_t total)
{
    const Clock::time_point now = Clock::now();
    // A new operation, or the same one starting over on its next block.
    if (operation != m_strOperation || done < m_nDone || total != m_nTotal) {
        Finish();
        m_strOperation = operation;
        m_Start = now;
        m_LastDraw = Clock::time_point();
        m_nLastQuarter = -1;
    }
    m_nDone = done;
    m_nTotal = total;
    const bool complete = total != 0 && done >= total;
    const double seconds = std::chrono::duration<double>(now - m_Start).count();

    if (m_bTty) {
        if (!complete && m_bOnScreen && now - m_LastDraw < kRedrawInterval)
            return;
        std::fprintf(m_pOut, "\r\033[K%s", FormatBar(operation, done, total, seconds).c_str());
        std::fflush(m_pOut);
        m_LastDraw = now;
        m_bOnScreen = true;
        if (complete)
            Finish();
        return;
    }

    // Plain lines: at the start and at every further quarter.
    const int quarter = total ? static_cast<int>((done > total ? total : done) * 4 / total) : 0;
    if (quarter == m_nLastQuarter)
        return;
    m_nLastQuarter = quarter;
    std::fprintf(m_pOut, "%s: %d%% (%llu/%llu bytes)\n", operation.c_str(), quarter * 25,
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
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
    m_strOperation.clear();
}
