// What the terminal that progress is drawn on can take: whether a line may be redrawn in place,
// and how wide it is at this moment (it changes when the window is resized). One file per system
// (terminal_posix.cpp, terminal_windows.cpp).
#pragma once

#include <cstdio>

// True when the stream is a terminal (on Windows a console) that a user types at and reads.
bool IsTerminal(std::FILE* stream);

// True when the stream is a terminal that takes cursor control: not when TERM is "dumb", unset
// or empty (an editor's shell buffer, a log collector with a pseudo-terminal); on Windows a
// console that obeys escape sequences.
bool CanRedrawOn(std::FILE* stream);

// The terminal's width in columns, asked anew at each call; COLUMNS, else 80, when the stream is
// no terminal that tells.
int TerminalColumns(std::FILE* stream);
