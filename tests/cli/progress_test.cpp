// The progress line on a terminal: as wide as the terminal at each redraw and never wider, from
// 40 to 300 columns, shortened rather than wrapped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <iterator>
#include <string>
#include <vector>

#include "cli/progress.h"

namespace {

// The lines a terminal shows for what was written: the text between carriage returns and line
// ends, without the escape that clears the rest of the line.
std::vector<std::string> ScreenLines(const std::string& written)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < written.size(); ++i) {
        if (written.compare(i, 3, "\033[K") == 0) {
            i += 2;
        } else if (written[i] == '\r' || written[i] == '\n') {
            if (!line.empty())
                lines.push_back(line);
            line.clear();
        } else {
            line += written[i];
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

TEST(ProgressBar, FitsEveryWidthAndKeepsWhatMattersMost)
{
    const struct {
        int columns;
        std::string operation;
        std::uint64_t done, total;
        double seconds;
        std::string shows;  // a part the line keeps at this width
    } cases[] = {
        {300, "Programming", 15000, 31004, 1.5, "9.8 KB/s"},
        {80, "Programming", 30720, 31004, 2.0, "30720/31004 bytes"},
        {80, "Verifying", 1, 4294967296ull, 1.0, "[----"},
        {60, "Programming", 15000, 31004, 1.5, "[####"},
        {40, "Programming", 15000, 31004, 1.5, "[####-"},
        {40, "Erasing", 61440, 61440, 3.0, "100%"},
        {40, "An operation with a name far longer than forty columns", 5, 10, 1.0, "An operation"},
        {12, "Programming", 5, 10, 1.0, "Programming"},
    };
    for (const auto& c : cases) {
        const std::string line = CProgressPrinter::FitBar(c.operation, c.done, c.total, c.seconds, c.columns);
        SCOPED_TRACE(std::to_string(c.columns) + ": " + line);
        EXPECT_LE(line.size(), static_cast<size_t>(c.columns - 1));
        EXPECT_NE(line.find(c.shows), std::string::npos);
    }
    // Wide enough, nothing is left out.
    EXPECT_EQ(CProgressPrinter::FitBar("Programming", 15000, 31004, 1.5, 300),
              "Programming  [###########-------------]  48%  15000/31004 bytes  9.8 KB/s  2 s left");
}

TEST(ProgressBar, FollowsAResizeAtTheNextRedraw)
{
    // The printer's stream is a file of the test's, read back once the printer is done.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("ferrow-progress-" + std::to_string(std::random_device{}()) + ".txt");
    std::FILE* out = std::fopen(path.string().c_str(), "w+b");
    ASSERT_NE(out, nullptr);
    int columns = 300;
    std::vector<int> widths;  // the width in force at each redraw
    {
        CProgressPrinter printer(out, true, [&] { return columns; });
        printer.Begin("Programming", 100000, "Programming ");
        for (int step : {80, 40, 300, 45}) {
            columns = step;
            widths.push_back(step);
            // A line printed between redraws lets the next update redraw at once.
            printer.Interrupt();
            printer.Update("Programming FLASH", static_cast<std::uint64_t>(step) * 100, 100000);
        }
        printer.End();
    }
    std::fclose(out);
    std::ifstream in(path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::filesystem::remove(path);
    const std::vector<std::string> lines = ScreenLines(written);
    ASSERT_EQ(lines.size(), widths.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), static_cast<size_t>(widths[i] - 1)) << lines[i];
        // Each redraw takes the room it has: a wider terminal gets a longer line.
        if (i > 0 && widths[i] > widths[i - 1]) {
            EXPECT_GT(lines[i].size(), lines[i - 1].size()) << lines[i];
        }
    }
}

}  // namespace
