// Ctrl-C for the device commands. One handler covers the whole of a command, from before its
// board is looked for to its last line: the first Ctrl-C marks the command interrupted and sets
// the abort flag of the operation running at that moment, which stops between two packets. The
// handler resets itself, so a second Ctrl-C ends the program at once.
#pragma once

#include <atomic>

// Installs the handler for a command. It stays installed while the program ends, so that a
// Ctrl-C that comes only after the command's work is done does not end the program by the
// signal; the abort flag bound meanwhile is let go with the command.
class CCommandInterrupt {
public:
    CCommandInterrupt();
    ~CCommandInterrupt();

    CCommandInterrupt(const CCommandInterrupt&) = delete;
    CCommandInterrupt& operator=(const CCommandInterrupt&) = delete;
};

// True once Ctrl-C was pressed during the current command.
bool CommandInterrupted();
// Forgets a Ctrl-C that ended the command normally (the end of a watch).
void ForgetCommandInterrupt();

// While it lives, Ctrl-C also sets this abort flag; a Ctrl-C that came before sets it at once.
class CAbortBinding {
public:
    explicit CAbortBinding(std::atomic<bool>& flag);
    ~CAbortBinding();

    CAbortBinding(const CAbortBinding&) = delete;
    CAbortBinding& operator=(const CAbortBinding&) = delete;

private:
    std::atomic<bool>* m_pPrevious;
};
