/*
 * Loads the transport library at run time and looks up its entry points by name. Both constructors
 * settle on a folder and pass it to Bind, which fills the pointers only after the loaded module
 * has proved to have every required export. Otherwise the handle and all pointers stay null and
 * one warning is shown. Release undoes a binding, and Bind also uses it to reject a library.
 */
#include "board/usbapi.h"

#include "app/format.h"
#include "app/report.h"
#include "board/platform.h"

const char* CUsbApi::LibraryFileName()
{
#if defined(_WIN32)
    return "korvaapi.dll";
#else
    return "libkorvaapi.so";
#endif
}

CUsbApi::CUsbApi() { Bind(platform::ExecutableFolder()); }

CUsbApi::CUsbApi(const std::string& folder)
{
    std::string dir = folder;
    // "lib" becomes "lib/", while "lib/" stays as it is. An empty folder stays empty rather than
    // becoming the root "/", and Bind then loads nothing.
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\')
        dir += '/';
    Bind(dir);
}

CUsbApi::~CUsbApi() { Release(); }

namespace {

// The seven exports every transport library has.
constexpr const char* kRequiredExports[] = {"_KORVAGetDLLVersion", "_KORVAGetDeviceCount", "_KORVAOpen",
                                            "_KORVARead", "_KORVAWrite", "_KORVAReadInt", "_KORVAClose"};

// "The library does not export _KORVAOpen, _KORVARead.", or empty when it has them all.
std::string MissingExports(void* module)
{
    std::string missing;
    for (const char* name : kRequiredExports)
        if (!platform::FindExport(module, name))
            missing += (missing.empty() ? "" : ", ") + std::string(name);
    return missing.empty() ? missing : "The library does not export " + missing + ".";
}

}  // namespace

void CUsbApi::Bind(const std::string& folder)
{
    m_strPath = folder + LibraryFileName();
    std::string why;
    m_hModule = folder.empty() ? nullptr : platform::LoadLibraryAt(m_strPath, &why);
    // A rejected module goes through Release, which nulls m_hModule, so the test below reports it
    // just like a failed load.
    if (m_hModule) {
        // Another library under this name would look like one that finds no boards.
        why = MissingExports(m_hModule);
        if (!why.empty())
            Release();
    }
    if (!m_hModule) {
        // With no reason the message keeps one blank line after the path; a reason takes its own
        // line before that blank one.
        const std::string reason = why.empty() ? why : why + "\n";
        ShowWarningBox(FormatString("Failed to load:\n%s\n%s\nAll functionality will be disabled", m_strPath.c_str(),
                                    reason.c_str()));
        return;
    }
    m_pfnGetDLLVersion =
        reinterpret_cast<PFN_KORVAGetDLLVersion>(platform::FindExport(m_hModule, "_KORVAGetDLLVersion"));
    m_pfnGetDeviceCount =
        reinterpret_cast<PFN_KORVAGetDeviceCount>(platform::FindExport(m_hModule, "_KORVAGetDeviceCount"));
    m_pfnOpen = reinterpret_cast<PFN_KORVAOpen>(platform::FindExport(m_hModule, "_KORVAOpen"));
    m_pfnRead = reinterpret_cast<PFN_KORVARead>(platform::FindExport(m_hModule, "_KORVARead"));
    m_pfnWrite = reinterpret_cast<PFN_KORVAWrite>(platform::FindExport(m_hModule, "_KORVAWrite"));
    m_pfnReadInt = reinterpret_cast<PFN_KORVAReadInt>(platform::FindExport(m_hModule, "_KORVAReadInt"));
    m_pfnClose = reinterpret_cast<PFN_KORVAClose>(platform::FindExport(m_hModule, "_KORVAClose"));
    // Not among the required names, so this may be null even while IsLoaded is true.
    m_pfnGetInstanceId =
        reinterpret_cast<PFN_KORVAGetInstanceId>(platform::FindExport(m_hModule, "_KORVAGetInstanceId"));
}

void CUsbApi::Release()
{
    // Pointers are cleared before the unload, so none is left pointing into unmapped code.
    m_pfnGetDLLVersion = nullptr;
    m_pfnGetDeviceCount = nullptr;
    m_pfnOpen = nullptr;
    m_pfnRead = nullptr;
    m_pfnWrite = nullptr;
    m_pfnReadInt = nullptr;
    m_pfnClose = nullptr;
    m_pfnGetInstanceId = nullptr;
    platform::FreeLibraryModule(m_hModule);
    m_hModule = nullptr;
}
