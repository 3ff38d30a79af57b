// The platform calls of board access on POSIX systems: the executable's folder from /proc, the
// library through dlopen (after the ELF look of library_file_posix.cpp), and errno.
#include "board/platform.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "usblib/korvaapi.h"

namespace platform {

std::string ExecutableFolder()
{
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buffer.size()) {
            std::string path(buffer.data(), static_cast<size_t>(n));
            size_t slash = path.rfind('/');
            return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        }
        buffer.resize(buffer.size() * 2);
    }
}

void* LoadLibraryAt(const std::string& path, std::string* why)
{
    // A path with a slash is never looked up along a search path.
    if (path.find('/') == std::string::npos)
        return nullptr;
    struct stat info = {};
    if (stat(path.c_str(), &info) != 0 && errno == ENOENT)
        return nullptr;  // no file: said by the caller as it is
    std::string problem = LibraryFileProblem(path);
    if (problem.empty()) {
        if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
            return module;
        // The loader's text starts with the path, which the caller names already.
        const char* error = dlerror();
        problem = error ? error : "The loader refused it.";
        if (problem.rfind(path + ": ", 0) == 0)
            problem.erase(0, path.size() + 2);
    }
    if (why)
        *why = problem;
    return nullptr;
}

void* FindExport(void* module, const char* name) { return module ? dlsym(module, name) : nullptr; }

void FreeLibraryModule(void* module)
{
    if (module)
        dlclose(module);
}

std::uint32_t LastSystemError() { return static_cast<std::uint32_t>(errno); }
void ClearLastSystemError() { errno = 0; }

std::string SystemErrorText(std::uint32_t code)
{
    char buffer[256] = {};
    // The GNU variant returns a pointer that may or may not be the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    return text ? std::string(text) : std::string();
#else
    if (strerror_r(static_cast<int>(code), buffer, sizeof buffer) != 0)
        return {};
    return buffer;
#endif
}

bool IsHandleGoneError(std::uint32_t code) { return KORVAIsGoneError(static_cast<int>(code)) != 0; }

bool IsBusyError(std::uint32_t code) { return code == EBUSY; }

bool IsPermissionError(std::uint32_t code) { return code == EACCES || code == EPERM; }

bool IsNotAttachedError(std::uint32_t code) { return code == ENODEV || code == ENOENT; }

bool IsTimeoutError(std::uint32_t code) { return code == ETIMEDOUT; }

std::uint32_t TimeoutErrorCode() { return ETIMEDOUT; }

// The library answers ENODEV, and only that, when no present board at the position matches.
bool IsOpenRefusedByPresentBoard(std::uint32_t code) { return code != ENODEV; }

}  // namespace platform
