// The platform calls of board access on Windows: the W functions with UTF-16 paths, the library
// loaded by its full path with its dependencies from its own folder and the system folder only
// (after the PE look of library_file_windows.cpp), and GetLastError, whose codes the transport
// library sets from one table (usblib/windows_error_codes.h).
#include "board/platform.h"

#include <windows.h>

#include "app/wide_text.h"
#include "usblib/windows_error_codes.h"

namespace platform {

namespace {

std::string WithoutTrailingBreaks(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The full path of a file, for loading by path alone.
std::wstring FullPath(const std::wstring& path)
{
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0)
            return path;
        if (n < full.size()) {
            full.resize(n);
            return full;
        }
        full.resize(n);
    }
}

}  // namespace

std::string ExecutableFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::string() : Utf8FromWide(path.substr(0, slash + 1));
}

void* LoadLibraryAt(const std::string& path, std::string* why)
{
    const std::optional<std::wstring> wide = WideFromUtf8(path);
    if (!wide) {
        if (why)
            *why = "The path is not valid UTF-8.";
        return nullptr;
    }
    const std::wstring full = FullPath(*wide);
    if (GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return nullptr;  // no file: said by the caller as it is
    }
    std::string problem = LibraryFileProblem(path);
    if (problem.empty()) {
        // Its own folder and the system's for the libraries it needs (libusb-1.0.dll beside it),
        // never the current folder or PATH.
        const HMODULE module =
            LoadLibraryExW(full.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module)
            return reinterpret_cast<void*>(module);
        const DWORD code = GetLastError();
        problem = SystemErrorText(code);
        if (problem.empty())
            problem = "The loader refused it (error " + std::to_string(code) + ").";
    }
    if (why)
        *why = problem;
    return nullptr;
}

void* FindExport(void* module, const char* name)
{
    return module ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name)) : nullptr;
}

void FreeLibraryModule(void* module)
{
    if (module)
        FreeLibrary(static_cast<HMODULE>(module));
}

std::uint32_t LastSystemError() { return GetLastError(); }
void ClearLastSystemError() { SetLastError(0); }

std::string SystemErrorText(std::uint32_t code)
{
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                   reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    const std::string text = (n && buffer) ? Utf8FromWide(std::wstring(buffer, n)) : std::string();
    if (buffer)
        LocalFree(buffer);
    return WithoutTrailingBreaks(text);
}

bool IsHandleGoneError(std::uint32_t code)
{
    return code == korva::WindowsErrorOf(ENODEV) || code == korva::WindowsErrorOf(EBADF);
}

bool IsBusyError(std::uint32_t code) { return code == korva::WindowsErrorOf(EBUSY); }

bool IsPermissionError(std::uint32_t code)
{
    return code == korva::WindowsErrorOf(EACCES) || code == korva::WindowsErrorOf(EPERM);
}

bool IsNotAttachedError(std::uint32_t code)
{
    return code == korva::WindowsErrorOf(ENODEV) || code == korva::WindowsErrorOf(ENOENT);
}

bool IsTimeoutError(std::uint32_t code) { return code == korva::WindowsErrorOf(ETIMEDOUT) || code == WAIT_TIMEOUT; }

std::uint32_t TimeoutErrorCode() { return korva::WindowsErrorOf(ETIMEDOUT); }

// The library answers ENODEV's code, and only that, when no present board at the position matches.
bool IsOpenRefusedByPresentBoard(std::uint32_t code) { return code != korva::WindowsErrorOf(ENODEV); }

}  // namespace platform
