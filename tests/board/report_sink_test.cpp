// A thread's own report sink: threads that work side by side each report through their own, and
// a thread without one reaches the process-wide sink.
#include <gtest/gtest.h>

#include <thread>

#include "app/report.h"
#include "support/recording_sink.h"

namespace {

TEST(ThreadReportSink, EachThreadReportsThroughItsOwnSink)
{
    CRecordingSink global;
    CScopedReportSink scoped(&global);
    CRecordingSink first, second;
    auto work = [](CRecordingSink* own, const char* name) {
        CScopedThreadReportSink mine(own);
        for (int i = 0; i < 1000; ++i)
            LogMessage(name);
        ReportProgress(name, 1, 2);
    };
    std::thread a(work, &first, "a"), b(work, &second, "b");
    std::thread plain([] { LogWarning("plain"); });
    a.join();
    b.join();
    plain.join();

    EXPECT_EQ(first.logLines, std::vector<std::string>(1000, "MESSAGE - a"));
    EXPECT_EQ(second.logLines, std::vector<std::string>(1000, "MESSAGE - b"));
    EXPECT_EQ(first.progressReports, 1);
    EXPECT_EQ(global.logLines, (std::vector<std::string>{"WARNING - plain"}));

    // The thread's own sink is gone with its scope.
    {
        CScopedThreadReportSink mine(&first);
        EXPECT_EQ(InstalledReportSink(), &first);
    }
    EXPECT_EQ(InstalledReportSink(), &global);
}

}  // namespace
