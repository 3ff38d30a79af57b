// Whether a virtual board server takes a connection at an address, for the lines of the board
// search (board_search.h) on every system.
#pragma once

#include <string>

// "Virtual board: a server answers at WHERE" or "Virtual board: nothing answers at WHERE (why)"
// for a Unix socket's path or tcp:127.0.0.1:PORT; where is how the line names the address
// ("KORVAAPI_VIRTUAL=..."). Waits at most a second for a server that does not accept.
std::string ProbeVirtualBoard(const std::string& address, const std::string& where);
