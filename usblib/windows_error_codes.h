// The Windows system error codes that stand for the transport library's own (errno) codes: the
// library leaves them in GetLastError, and whoever reads GetLastError after a call of the library
// on Windows compares against them. Plain constants, so any part of the program can use them.
#pragma once

#include <cerrno>
#include <cstdint>

namespace korva {

struct SWindowsErrorCode {
    int errnoCode;
    std::uint32_t windowsCode;
};

inline constexpr SWindowsErrorCode kWindowsErrorCodes[] = {
    {ETIMEDOUT, 121},    // ERROR_SEM_TIMEOUT
    {ENODEV, 1167},      // ERROR_DEVICE_NOT_CONNECTED
    {EBADF, 6},          // ERROR_INVALID_HANDLE
    {EBUSY, 32},         // ERROR_SHARING_VIOLATION
    {EFAULT, 998},       // ERROR_NOACCESS
    {EINVAL, 87},        // ERROR_INVALID_PARAMETER
    {ENOENT, 2},         // ERROR_FILE_NOT_FOUND
    {ENAMETOOLONG, 206}, // ERROR_FILENAME_EXCED_RANGE
    {EACCES, 5},         // ERROR_ACCESS_DENIED
    {EPERM, 5},          // ERROR_ACCESS_DENIED
    {ENOMEM, 8},         // ERROR_NOT_ENOUGH_MEMORY
    {ERANGE, 122},       // ERROR_INSUFFICIENT_BUFFER
    {EIO, 31},           // ERROR_GEN_FAILURE
};

// The Windows code for one of the library's codes; a code the table does not know is a general
// failure, as EIO is.
constexpr std::uint32_t WindowsErrorOf(int errnoCode)
{
    for (const SWindowsErrorCode& entry : kWindowsErrorCodes)
        if (entry.errnoCode == errnoCode)
            return entry.windowsCode;
    return 31;
}

// The codes after which a handle is of no further use, as the public header tells them.
static_assert(WindowsErrorOf(EBADF) == 6 && WindowsErrorOf(ENODEV) == 1167);

} // namespace korva
