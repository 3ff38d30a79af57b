#pragma once

#include <string>

// printf-style formatting into a new string, of any length.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
