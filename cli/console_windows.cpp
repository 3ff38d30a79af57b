// The console on Windows. Ctrl-C, Ctrl-Break and the closing of the console window (and a
// logoff or shutdown) reach a console program as console control events, on a thread the
// system starts for each; the first stops the command, the next ends the program at once. That
// one-shot rule is kept here rather than left to the C runtime, whose SIGINT handler stays
// installed under wine where Windows resets it.
//
// A program started in a new process group, or by a parent that ignores Ctrl-C, inherits that
// Ctrl-C is ignored: the system then hands the event to no handler, so it stays ignored.
#include <windows.h>

#include <cstdlib>
#include <mutex>

#include "cli/console_system.h"

namespace {

// The system ends the program as soon as the handler of a close event returns, and at the
// latest 5 s after the event: the handler waits so that the command can stop between two
// packets and end by itself meanwhile.
constexpr DWORD kCloseGraceMs = 4500;

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    if (!TakeStopEvent())
        TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        Sleep(kCloseGraceMs);
    return TRUE;
}

UINT g_nOutputCodePage = 0;

void RestoreOutputCodePage()
{
    if (g_nOutputCodePage != 0)
        SetConsoleOutputCP(g_nOutputCodePage);
}

}  // namespace

namespace console_system {

void InstallStopHandlers()
{
    // Once per process: a handler added twice would take every event twice.
    static std::once_flag installed;
    std::call_once(installed, [] { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); });
}

void PrepareStandardStreams()
{
    // Writes to a pipe whose reader has gone fail with an error; there is no signal to ignore,
    // and the C runtime keeps descriptors 0 to 2 for the standard streams even when they were
    // closed at the start. What a console needs: the log's UTF-8 text ("+23.5°C", file names)
    // shown as UTF-8 while the program runs, and the progress lines' escape sequences obeyed.
    const UINT codePage = GetConsoleOutputCP();
    if (codePage != 0 && codePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        g_nOutputCodePage = codePage;
        std::atexit(RestoreOutputCodePage);
    }
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = GetStdHandle(which);
        DWORD mode = 0;
        if (handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode))
            SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

// Windows gives timed waits no slack of their own to take away.
void WakeOnTime() {}

}  // namespace console_system
