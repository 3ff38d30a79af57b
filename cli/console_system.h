// What ferrow-cli needs of the system's signals and console, with one file per system
// (console_posix.cpp, console_windows.cpp): the stop events that interrupt a command, and
// standard streams that a lost reader or a closed descriptor cannot turn into a crash.
#pragma once

namespace console_system {

// Routes the system's stop events to TakeStopEvent: SIGINT, SIGTERM and SIGHUP on POSIX systems;
// Ctrl-C, Ctrl-Break and the closing of the console window on Windows. An event the program was
// started with ignored stays ignored. When TakeStopEvent refuses an event (the second one), the
// program ends at once, as the system ends a program for that event.
void InstallStopHandlers();

// At the start of main: writes to a reader that has gone fail rather than end the program, and
// a standard stream that was closed when the program started stays unusable (no file opened
// later takes its place).
void PrepareStandardStreams();

// Lets this program's timed waits wake on time rather than up to the system's timer slack late
// (Linux; elsewhere nothing), for its threads to come too. Its waits are a board's answers,
// due a modelled time after their request: the transport library then need not set the slack
// around each of them and put it back, three system calls an exchange.
void WakeOnTime();

}  // namespace console_system

// Takes one stop event; defined by the command interrupt (interrupt.cpp) and safe to call in a
// signal handler. The first event of a command marks it interrupted and sets the abort flag
// bound at that moment, and returns true; every later one returns false.
bool TakeStopEvent();
