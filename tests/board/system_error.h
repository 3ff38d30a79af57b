// How this system reports a transport library's cause (one file per system:
// system_error_posix.cpp, system_error_windows.cpp): the code that the board layer's warnings
// name for an errno of the library's table, and the warning line itself.
#pragma once

#include <cstdint>
#include <string>

#include "board/platform.h"

// The system's code for the library's errno code (itself on POSIX, GetLastError's on Windows).
std::uint32_t SystemErrorOf(int errnoCode);

// "error(N) msg(TEXT)" as the board layer's transport warnings end.
inline std::string TransportCause(int errnoCode)
{
    const std::uint32_t code = SystemErrorOf(errnoCode);
    return "error(" + std::to_string(code) + ") msg(" + platform::SystemErrorText(code) + ")";
}
