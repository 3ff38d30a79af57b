// The system's text for the error code of a file operation (errno on POSIX systems, GetLastError
// on Windows), as the system part of file access gives it: one line, no closing full stop.
#pragma once

#include <string>

std::string FileErrorText(int code);
