// The events that end `ferrow-vboard serve` on Windows: console control events, which the
// system hands to a thread it starts for each. Ctrl-C and Ctrl-Break stop the server; the
// closing of the console window, a logoff or a shutdown stop it too, and their handler waits
// until the states are saved, since the system ends the program once it returns (and at the
// latest 5 s after the event).
#include <windows.h>

#include <mutex>

#include "sim/vboard_stop.h"

namespace {

constexpr DWORD kCloseGraceMs = 4500;

std::mutex g_lock;
std::function<void()> g_stop;
HANDLE g_finished = nullptr;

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
    HANDLE finished = nullptr;
    {
        std::lock_guard lock(g_lock);
        if (g_stop)
            g_stop();
        finished = g_finished;
    }
    if (finished && event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        WaitForSingleObject(finished, kCloseGraceMs);
    return TRUE;
}

} // namespace

struct CVBoardStopEvents::IMPL {
    HANDLE finished = nullptr;
};

CVBoardStopEvents::CVBoardStopEvents(std::function<void()> stop) : m(std::make_unique<IMPL>())
{
    m->finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        std::lock_guard lock(g_lock);
        g_stop = std::move(stop);
        g_finished = m->finished;
    }
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

CVBoardStopEvents::~CVBoardStopEvents()
{
    Finished();
    {
        // An event that comes now finds nothing to stop, and does not wait.
        std::lock_guard lock(g_lock);
        g_stop = nullptr;
        g_finished = nullptr;
    }
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    // A handler still about to wait finds the handle closed and returns at once.
    if (m->finished)
        CloseHandle(m->finished);
}

void CVBoardStopEvents::Finished()
{
    if (m->finished)
        SetEvent(m->finished);
}
