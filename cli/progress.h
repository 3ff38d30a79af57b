// Progress of long board operations on a terminal: one bar line redrawn in place on a TTY
// (operation, percent, bytes, rate), or a few plain lines when the output is not a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

class CProgressPrinter {
public:
    // out: where progress goes (stderr usually); tty: draw a bar in place.
    CProgressPrinter(std::FILE* out, bool tty);

    void Update(const std::string& operation, std::uint64_t done, std::uint64_t total);
    // Clears a bar that is on screen, so that another line can be printed; the next Update draws
    // it again.
    void Interrupt();
    // Ends the current operation's line.
    void Finish();

    // The bar line for these figures (exposed for tests): "<operation>  [####----]  42%
    // 12345/30720 bytes  8.1 KB/s".
    static std::string FormatBar(const std::string& operation, std::uint64_t done, std::uint64_t total,
                                 double seconds, int width = 24);

private:
    using Clock = std::chrono::steady_clock;

    std::FILE* m_pOut;
    bool m_bTty;
    std::string m_strOperation;
    Clock::time_point m_Start;
    Clock::time_point m_LastDraw;
    bool m_bOnScreen = false;
    int m_nLastQuarter = -1;
    std::uint64_t m_nDone = 0;
    std::uint64_t m_nTotal = 0;
};
