// The events that end `ferrow-vboard serve`, one file per system (vboard_stop_posix.cpp,
// vboard_stop_windows.cpp): SIGINT and SIGTERM on POSIX systems; Ctrl-C, Ctrl-Break and the
// closing of its console window (and a logoff or shutdown) on Windows. Each calls stop on a
// thread, never inside a signal handler, so that stop may do what it likes.
#pragma once

#include <functional>
#include <memory>

class CVBoardStopEvents {
public:
    explicit CVBoardStopEvents(std::function<void()> stop);
    ~CVBoardStopEvents();
    CVBoardStopEvents(const CVBoardStopEvents&) = delete;
    CVBoardStopEvents& operator=(const CVBoardStopEvents&) = delete;

    // The server has ended and saved its boards' states. Windows ends a program whose console
    // is closed as soon as the handler of that event returns: the handler waits for this.
    void Finished();

private:
    struct IMPL;
    std::unique_ptr<IMPL> m;
};
