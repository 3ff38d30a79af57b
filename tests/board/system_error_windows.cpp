/*
 * Translates the errno to a Windows code through the korva helper.
 */
#include "system_error.h"

#include "usblib/windows_error_codes.h"

std::uint32_t SystemErrorOf(int errnoCode) { return korva::WindowsErrorOf(errnoCode); }
