/*
 * Passes the errno through unchanged, as POSIX reports errors by errno.
 */
#include "system_error.h"

std::uint32_t SystemErrorOf(int errnoCode) { return static_cast<std::uint32_t>(errnoCode); }
