// Ctrl-C, SIGTERM and SIGHUP for the device commands (on Windows: Ctrl-C, Ctrl-Break and the
// closing of the console window). One handler covers the whole of a command, from before its
// board is looked for to its last line: the first of these events marks the command interrupted
// and sets the abort flag of the operation running at that moment, which stops between two
// packets or cuts its wait for an answer short. A second one, of any of them, ends the program
// at once, as the system ends it for that event (on POSIX systems by that signal).
//
// An event that the program was started with ignored (a script's `ferrow-cli ... &` leaves
// SIGINT ignored, nohup SIGHUP; on Windows a new process group starts with Ctrl-C ignored) stays
// ignored. The system's part is in console_posix.cpp and console_windows.cpp.
#pragma once

#include <atomic>

// Installs the handler for a command. It stays installed while the program ends, so that a
// signal that comes only after the command's work is done does not end the program by the
// signal; the abort flag bound meanwhile is let go with the command.
class CCommandInterrupt {
public:
    CCommandInterrupt();
    ~CCommandInterrupt();

    CCommandInterrupt(const CCommandInterrupt&) = delete;
    CCommandInterrupt& operator=(const CCommandInterrupt&) = delete;
};

// True once Ctrl-C (or another stop event) came during the current command.
bool CommandInterrupted();
// Forgets a signal that ended the command normally (the end of a watch).
void ForgetCommandInterrupt();

// While it lives, the signal also sets this abort flag; one that came before sets it at once.
class CAbortBinding {
public:
    explicit CAbortBinding(std::atomic<bool>& flag);
    ~CAbortBinding();

    CAbortBinding(const CAbortBinding&) = delete;
    CAbortBinding& operator=(const CAbortBinding&) = delete;

private:
    std::atomic<bool>* m_pPrevious;
};
