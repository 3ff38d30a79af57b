// The binding of the transport library: it is loaded at run time from the executable's own
// folder (no search path) and its exports are looked up by name: the seven of every library, and
// the optional instance-identifier query of newer ones. Every caller reads the entry point it
// needs at the moment of the call and tests it for null first; a library that is missing, or
// that cannot be this library (a damaged file, another library, one without the seven exports),
// is not bound at all and leaves every entry null.
#pragma once

#include <string>

#include "usblib/korvaapi.h"

class CUsbApi {
public:
    // Binds the library next to the running executable. A library that cannot be loaded is
    // reported once through ShowWarningBox ("Failed to load:\n<path>\n\nAll functionality will
    // be disabled", with the reason on a line after the path when the file is there: "The file
    // is cut short: ...", "The library does not export _KORVAOpen."); the program then runs on
    // without boards.
    CUsbApi();
    // Binds the library file in the given folder instead (tests, tools). Same reporting.
    explicit CUsbApi(const std::string& folder);
    // Releases the binding: the entry points become null first, then the library is unloaded.
    ~CUsbApi();

    CUsbApi(const CUsbApi&) = delete;
    CUsbApi& operator=(const CUsbApi&) = delete;

    // The library's file name on this platform ("libkorvaapi.so", "korvaapi.dll").
    static const char* LibraryFileName();

    bool IsLoaded() const { return m_hModule != nullptr; }
    // The full path that was tried.
    const std::string& LibraryPath() const { return m_strPath; }

    // Clears the entry points and unloads the library; called by the destructor, harmless twice.
    void Release();

    // The bound entry points, null when missing. Public so that each caller tests the one it
    // needs at the moment of the call.
    void* m_hModule = nullptr;
    PFN_KORVAGetDLLVersion m_pfnGetDLLVersion = nullptr;
    PFN_KORVAGetDeviceCount m_pfnGetDeviceCount = nullptr;
    PFN_KORVAOpen m_pfnOpen = nullptr;
    PFN_KORVARead m_pfnRead = nullptr;
    PFN_KORVAWrite m_pfnWrite = nullptr;
    PFN_KORVAReadInt m_pfnReadInt = nullptr;
    PFN_KORVAClose m_pfnClose = nullptr;
    // Optional: null with a library that predates it; the board list then finds its boards by
    // probing their pipes.
    PFN_KORVAGetInstanceId m_pfnGetInstanceId = nullptr;

private:
    void Bind(const std::string& folder);

    std::string m_strPath;
};
