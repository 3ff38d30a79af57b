// Inside the transport library: what differs between the systems it runs on, one file per system
// (system_posix.cpp, system_windows.cpp). Nothing here is exported.
#pragma once

namespace korva {

// Leaves the cause of a failed export where this system's callers read it: errno everywhere,
// and on Windows also GetLastError, with the code of windows_error_codes.h.
void SetLastErrorCode(int err);

// Called each time libusb has made its context, which comes with a thread of libusb's own. On
// Windows the library then stays in memory until the process ends: its unloading must neither
// wait for that thread (the loader lock is held) nor unmap code the thread still runs.
void KeepLoadedWhileUsbRuns();

// Implemented by the exports, for an unload hook: closes every pipe still open (the main program
// may only have marked its handles closed; a transfer still running ends) and frees the handle
// registry. No export may be called after it.
void CloseRegistry();

} // namespace korva
