// The seven exports. A pipe handle is a pointer to a library-owned CPipeHandle; every handle that
// _KORVAOpen gave out and _KORVAClose has not yet taken back is in the open-handle registry, so a
// stale or made-up handle fails with EBADF instead of being followed.
#include "usblib/korvaapi.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "usblib/backend.h"
#include "usblib/discovery.h"

namespace {

using korva::IPipe;

struct CPipeHandle {
    CPipeHandle(std::unique_ptr<IPipe> p, std::uint32_t dir) : pipe(std::move(p)), direction(dir) {}
    std::unique_ptr<IPipe> pipe;
    const std::uint32_t direction;
    std::mutex transferLock; // one transfer at a time on one handle
};

struct CRegistry {
    std::mutex lock;
    std::unordered_map<const void*, std::shared_ptr<CPipeHandle>> open;
};

// Defined before the unload hook below, so it outlives the hook's work at unload.
CRegistry g_registry;

CRegistry& Registry()
{
    return g_registry;
}

std::shared_ptr<CPipeHandle> FindHandle(KORVAHANDLE handle)
{
    CRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.open.find(handle);
    return it == registry.open.end() ? nullptr : it->second;
}

int ErrnoOfException() noexcept
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (...) {
        return EIO;
    }
}

constexpr char kEndpoint1Suffix[] = "\\ORVN_EP1";

// The board has one data pipe pair, endpoint 1; a missing suffix names it as well.
bool NamesEndpoint1(const char* suffix)
{
    return suffix == nullptr || *suffix == '\0' || strcasecmp(suffix, kEndpoint1Suffix) == 0;
}

KORVAHANDLE Open(std::uint32_t instance, const char* pattern, const char* suffix, std::uint32_t direction)
{
    if (pattern == nullptr || (direction != KORVA_DIR_OUT && direction != KORVA_DIR_IN)) {
        errno = EINVAL;
        return KORVA_INVALID_HANDLE;
    }
    std::vector<korva::SInterface> list;
    if (!korva::BuildInterfaceList(list)) {
        errno = EIO;
        return KORVA_INVALID_HANDLE;
    }
    if (korva::LookupInterface(list, instance, pattern) != korva::PROBE_FOUND) {
        errno = ENODEV;
        return KORVA_INVALID_HANDLE;
    }
    const korva::SInterface& entry = list[instance];
    const std::size_t suffixLength = suffix == nullptr ? 0 : std::strlen(suffix);
    if (entry.devicePath.size() + suffixLength >= korva::PIPE_PATH_BUFFER) {
        errno = ENAMETOOLONG;
        return KORVA_INVALID_HANDLE;
    }
    if (!NamesEndpoint1(suffix)) {
        errno = ENOENT;
        return KORVA_INVALID_HANDLE;
    }
    std::unique_ptr<IPipe> pipe;
    if (const int err = entry.board->OpenPipe(direction, pipe); err != 0) {
        errno = err;
        return KORVA_INVALID_HANDLE;
    }
    auto handle = std::make_shared<CPipeHandle>(std::move(pipe), direction);
    CRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.open.emplace(handle.get(), handle);
    return handle.get();
}

std::uint32_t Transfer(KORVAHANDLE handle, void* data, std::uint32_t length, std::uint32_t* actual,
                       std::uint32_t timeoutMs, std::uint32_t direction)
{
    if (actual != nullptr)
        *actual = 0;
    std::shared_ptr<CPipeHandle> pipe = FindHandle(handle);
    if (!pipe || pipe->direction != direction) {
        errno = EBADF;
        return 0;
    }
    if (data == nullptr && length != 0) {
        errno = EFAULT;
        return 0;
    }
    // A read of nothing has nothing to wait for.
    if (length == 0 && direction == KORVA_DIR_IN)
        return 1;
    std::lock_guard<std::mutex> serial(pipe->transferLock);
    std::uint32_t moved = 0;
    if (const int err = pipe->pipe->Transfer(data, length, &moved, timeoutMs); err != 0) {
        errno = err;
        return 0;
    }
    if (actual != nullptr)
        *actual = moved;
    return 1;
}

// Closes every pipe still open when the library goes away (the main program may only mark its
// handles closed), then the USB context.
struct CUnloadHook {
    ~CUnloadHook()
    {
        std::unordered_map<const void*, std::shared_ptr<CPipeHandle>> open;
        {
            CRegistry& registry = Registry();
            std::lock_guard<std::mutex> guard(registry.lock);
            open.swap(registry.open);
        }
        for (auto& [key, pipe] : open)
            pipe->pipe->Cancel();
        open.clear();
        korva::ShutdownUsb();
    }
} unloadHook;

} // namespace

extern "C" {

KORVAAPI_EXPORT uint32_t _KORVAGetDLLVersion(void)
{
    return KORVA_DLL_VERSION;
}

KORVAAPI_EXPORT uint32_t _KORVAGetDeviceCount(const char* vidPid)
{
    try {
        std::vector<korva::SInterface> list;
        if (!korva::BuildInterfaceList(list))
            return 0;
        return korva::CountMatching(list, vidPid);
    } catch (...) {
        errno = ErrnoOfException();
        return 0;
    }
}

KORVAAPI_EXPORT KORVAHANDLE _KORVAOpen(uint32_t instance, const char* vidPid, const char* pipeSuffix,
                                       uint32_t direction, uint32_t reserved)
{
    (void)reserved;
    try {
        return Open(instance, vidPid, pipeSuffix, direction);
    } catch (...) {
        errno = ErrnoOfException();
        return KORVA_INVALID_HANDLE;
    }
}

KORVAAPI_EXPORT uint32_t _KORVARead(KORVAHANDLE handle, void* data, uint32_t length, uint32_t* actual,
                                    uint32_t timeoutMs)
{
    try {
        return Transfer(handle, data, length, actual, timeoutMs, KORVA_DIR_IN);
    } catch (...) {
        errno = ErrnoOfException();
        return 0;
    }
}

KORVAAPI_EXPORT uint32_t _KORVAWrite(KORVAHANDLE handle, void* data, uint32_t length, uint32_t* actual,
                                     uint32_t timeoutMs)
{
    try {
        return Transfer(handle, data, length, actual, timeoutMs, KORVA_DIR_OUT);
    } catch (...) {
        errno = ErrnoOfException();
        return 0;
    }
}

KORVAAPI_EXPORT uint32_t _KORVAReadInt(KORVAHANDLE handle, void* data, uint32_t length, uint32_t* actual,
                                       uint32_t timeoutMs)
{
    if (data == nullptr) {
        if (actual != nullptr)
            *actual = 0;
        errno = EFAULT;
        return 0;
    }
    try {
        return Transfer(handle, data, length, actual, timeoutMs, KORVA_DIR_IN);
    } catch (...) {
        errno = ErrnoOfException();
        return 0;
    }
}

KORVAAPI_EXPORT uint32_t _KORVAClose(KORVAHANDLE handle)
{
    if (handle == KORVA_INVALID_HANDLE)
        return 1;
    try {
        std::shared_ptr<CPipeHandle> pipe;
        {
            CRegistry& registry = Registry();
            std::lock_guard<std::mutex> guard(registry.lock);
            auto it = registry.open.find(handle);
            if (it == registry.open.end()) {
                errno = EBADF;
                return 0;
            }
            pipe = std::move(it->second);
            registry.open.erase(it);
        }
        // A transfer still running on another thread ends now; the pipe itself goes when the
        // last user lets go of it.
        pipe->pipe->Cancel();
        return 1;
    } catch (...) {
        errno = ErrnoOfException();
        return 0;
    }
}

} // extern "C"
