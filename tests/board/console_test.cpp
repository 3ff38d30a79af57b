// The stop events of a command, in this process: the first (Ctrl-C; on POSIX systems SIGINT)
// marks the command interrupted and sets the bound abort flag; the next one ends the program at
// once, as the system ends a program for that event; Ctrl-C ignored when the command started
// stays ignored. (ferrow-cli's own tests show the rest of the whole program on POSIX systems;
// wine generates neither Ctrl-Break nor a console close.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "cli/interrupt.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#endif

namespace {

using namespace std::chrono_literals;

// How the system delivers the events, and how it ends a program for a second one.
#if defined(_WIN32)
// Every process of the console gets the event, on a thread the system starts for it.
void PressCtrlC() { GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0); }
void IgnoreCtrlCFromTheStart() { SetConsoleCtrlHandler(nullptr, TRUE); }
void StopIgnoringCtrlC() { SetConsoleCtrlHandler(nullptr, FALSE); }
const auto kEndedByCtrlC = testing::ExitedWithCode(static_cast<int>(STATUS_CONTROL_C_EXIT));

// Keeps the process that runs a death test alive while its child presses Ctrl-C on their
// shared console: the handler taken last is asked first.
BOOL WINAPI TakeAndIgnore(DWORD) { return TRUE; }
struct CParentStaysAlive {
    CParentStaysAlive() { SetConsoleCtrlHandler(TakeAndIgnore, TRUE); }
    ~CParentStaysAlive() { SetConsoleCtrlHandler(TakeAndIgnore, FALSE); }
};
#else
void PressCtrlC() { raise(SIGINT); }
void IgnoreCtrlCFromTheStart() { std::signal(SIGINT, SIG_IGN); }
void StopIgnoringCtrlC() { std::signal(SIGINT, SIG_DFL); }
const auto kEndedByCtrlC = testing::KilledBySignal(SIGINT);
struct CParentStaysAlive {};
#endif

// Waits up to a second for the flag (a console event comes on a thread of its own).
bool Raised(const std::atomic<bool>& flag)
{
    const auto until = std::chrono::steady_clock::now() + 1s;
    while (!flag && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    return flag;
}

TEST(CommandInterrupt, TheFirstStopEventAbortsTheRunningOperation)
{
    CCommandInterrupt interrupt;
    std::atomic<bool> abort{false};
    {
        CAbortBinding bound(abort);
        EXPECT_FALSE(CommandInterrupted());
        PressCtrlC();
        EXPECT_TRUE(Raised(abort));
        EXPECT_TRUE(CommandInterrupted());
    }
    // A flag bound after the event is set at once; a forgotten event sets none.
    std::atomic<bool> later{false};
    {
        CAbortBinding bound(later);
    }
    EXPECT_TRUE(later);
    ForgetCommandInterrupt();
    EXPECT_FALSE(CommandInterrupted());
}

TEST(CommandInterrupt, TheNextStopEventEndsTheProgramAtOnce)
{
    [[maybe_unused]] CParentStaysAlive parent;
    EXPECT_EXIT(
        {
            CCommandInterrupt interrupt;
            std::atomic<bool> abort{false};
            CAbortBinding bound(abort);
            PressCtrlC();
            if (!Raised(abort))
                std::exit(3);
            PressCtrlC();
            std::this_thread::sleep_for(5s);
            std::exit(4);
        },
        kEndedByCtrlC, "");
}

TEST(CommandInterrupt, AnEventIgnoredFromTheStartStaysIgnored)
{
    IgnoreCtrlCFromTheStart();
    {
        CCommandInterrupt interrupt;
        std::atomic<bool> abort{false};
        CAbortBinding bound(abort);
        PressCtrlC();
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(abort);
        EXPECT_FALSE(CommandInterrupted());
    }
    StopIgnoringCtrlC();
}

}  // namespace
