// Progress of long board operations on a terminal. The core reports one phase at a time
// ("Erasing FLASH", then "Programming FLASH" once per block, ...); the tally adds the phases up
// into one operation ("Programming") whose whole total the command works out before it starts.
// The printer draws one bar line redrawn in place on a terminal (operation, percent, bytes, rate,
// time left), as wide as the terminal is at each redraw and never wider, or plain lines otherwise:
// one at the end of every block and one at every quarter.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// Adds the phase reports of one operation up.
class CProgressTally {
public:
    // dataPrefix: the phases whose bytes count as the operation's data ("Programming ", ...).
    void Begin(std::uint64_t total, const std::string& dataPrefix);
    // The whole total once the operation knows it better (what it found on the board decides
    // how much more it does).
    void SetTotal(std::uint64_t total) { m_nTotal = total; }

    // One report of a phase; a report under another name, with another total, going backwards or
    // following a finished phase starts a new phase (two blocks of one region report the same
    // name). Returns true when this report finishes its phase.
    bool Add(const std::string& phase, std::uint64_t done, std::uint64_t phaseTotal);

    // True when the last Add began a new phase.
    bool NewPhase() const { return m_bNewPhase; }
    const std::string& Phase() const { return m_strPhase; }
    // Bytes done over every phase so far, at most the total.
    std::uint64_t Done() const;
    std::uint64_t Total() const { return m_nTotal; }
    // Bytes done in the data phases.
    std::uint64_t DataBytes() const { return m_nDataFinished + (IsData(m_strPhase) ? m_nPhaseDone : 0); }

private:
    bool IsData(const std::string& phase) const
    {
        return !m_strDataPrefix.empty() && phase.rfind(m_strDataPrefix, 0) == 0;
    }

    std::uint64_t m_nTotal = 0;
    std::string m_strDataPrefix;
    std::string m_strPhase;
    std::uint64_t m_nPhaseDone = 0;
    std::uint64_t m_nPhaseTotal = 0;
    bool m_bPhaseFinished = false;
    bool m_bNewPhase = false;
    std::uint64_t m_nFinished = 0;      // bytes of the phases before the current one
    std::uint64_t m_nDataFinished = 0;  // of those, the data phases' bytes
};

class CProgressPrinter {
public:
    // The terminal's width now, in columns.
    using Columns = std::function<int()>;

    // out: where progress goes (stderr usually); tty: draw a bar in place; columns: the width to
    // fit it in (out's terminal's when not given).
    CProgressPrinter(std::FILE* out, bool tty, Columns columns = {});

    // Starts an operation with its whole total in bytes. Without it every phase is shown as an
    // operation of its own.
    void Begin(const std::string& operation, std::uint64_t total, const std::string& dataPrefix);
    void Update(const std::string& phase, std::uint64_t done, std::uint64_t phaseTotal);
    // The operation's whole total from now on (CProgressTally::SetTotal).
    void SetTotal(std::uint64_t total) { m_Tally.SetTotal(total); }
    // Clears a bar that is on screen, so that another line can be printed; the next Update draws
    // it again.
    void Interrupt();
    // Ends the current operation's line.
    void Finish();
    // Ends the operation begun; its tally stays readable until the next one starts.
    void End();

    const CProgressTally& Tally() const { return m_Tally; }
    // Hidden progress is still tallied, only not drawn.
    void SetHidden(bool hidden) { m_bHidden = hidden; }

    // The bar line for these figures, "<operation>  [####----]  42%  12345/30720 bytes  8.1 KB/s
    // 3 s left", fitted into a terminal of the given width: one column stays free, so the line
    // never wraps. Where it is too narrow the rate goes first, then the bytes, then the bar
    // shrinks, then the time left and the bar go, and at last the text is cut.
    static std::string FitBar(const std::string& operation, std::uint64_t done, std::uint64_t total, double seconds,
                              int columns);
    // "12 s left", "1:05 left", or empty while there is nothing to go by or nothing left.
    static std::string TimeLeft(std::uint64_t done, std::uint64_t total, double seconds);

private:
    using Clock = std::chrono::steady_clock;

    void Restart(const std::string& operation, std::uint64_t total, const std::string& dataPrefix);
    void PrintLine(const std::string& note, double seconds);

    std::FILE* m_pOut;
    bool m_bTty;
    Columns m_Columns;
    bool m_bHidden = false;
    bool m_bBegun = false;  // an operation with its whole total is running
    std::string m_strOperation;
    CProgressTally m_Tally;
    Clock::time_point m_Start;
    Clock::time_point m_LastDraw;
    bool m_bOnScreen = false;
    int m_nLastQuarter = 0;
};
