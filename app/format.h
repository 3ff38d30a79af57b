#pragma once

#include <string>

// mingw-w64 formats with its own C99 printf (so %zu works) and names that style here.
#if defined(__MINGW_PRINTF_FORMAT)
#define FERROW_PRINTF_STYLE __MINGW_PRINTF_FORMAT
#else
#define FERROW_PRINTF_STYLE printf
#endif

// printf-style formatting into a new string, of any length.
std::string FormatString(const char* format, ...) __attribute__((format(FERROW_PRINTF_STYLE, 1, 2)));
