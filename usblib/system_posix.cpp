// The transport library on POSIX systems: errors in errno, and a clean-up when it is unloaded.
#include <cerrno>

#include "usblib/backend.h"
#include "usblib/system.h"

namespace korva {

void SetLastErrorCode(int err)
{
    errno = err;
}

// Nothing holds the library: dlclose unloads it, and the hook below ends libusb first.
void KeepLoadedWhileUsbRuns() {}

namespace {

// At dlclose (and at exit) every pipe still open is closed, then the USB context, whose end
// joins libusb's threads; none of them waits for a lock that dlclose holds.
struct CUnloadHook {
    ~CUnloadHook()
    {
        CloseRegistry();
        ShutdownUsb();
    }
} unloadHook;

} // namespace

} // namespace korva
