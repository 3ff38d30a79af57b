// The transport library on Windows: errors in errno and GetLastError, and no work at unload.
// Unloading runs under the loader lock, where libusb_exit would wait for libusb's thread
// forever; so the library keeps itself loaded once libusb runs and leaves the USB context and
// any pipe still open to the end of the process.
#include <windows.h>

#include <cerrno>

#include "usblib/system.h"
#include "usblib/windows_error_codes.h"

namespace korva {

void SetLastErrorCode(int err)
{
    errno = err;
    SetLastError(WindowsErrorOf(err));
}

void KeepLoadedWhileUsbRuns()
{
    HMODULE self = nullptr;
    // Any address inside the library names it; a pinned module is never unloaded.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&KeepLoadedWhileUsbRuns), &self);
}

} // namespace korva
