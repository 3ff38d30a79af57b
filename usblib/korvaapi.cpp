// The exports. A pipe handle is a number that names a library-owned CPipeHandle in the
// open-handle registry: numbers are handed out once per process and never again, so a handle
// that was closed stays invalid (EBADF) however many pipes are opened after it, and a made-up
// handle is never followed.
#include "usblib/korvaapi.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "usblib/backend.h"
#include "usblib/discovery.h"
#include "usblib/system.h"

namespace {

using korva::IPipe;

struct CPipeHandle {
    CPipeHandle(std::unique_ptr<IPipe> p, std::uint32_t dir) : pipe(std::move(p)), direction(dir) {}
    std::unique_ptr<IPipe> pipe;
    const std::uint32_t direction;
    std::mutex transferLock; // one transfer at a time on one handle
};

// Every transfer looks its handle up, so the table is split into shards, each with a lock of its
// own on a cache line of its own: threads that work different boards (a gang of them in one
// process) then seldom meet on one lock. Numbers are handed out in turn, so the pipes open at one
// time fall into different shards.
constexpr std::size_t kRegistryShards = 64;

struct alignas(64) CRegistryShard {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::shared_ptr<CPipeHandle>> open;
};

struct CRegistry {
    CRegistryShard shards[kRegistryShards];
    // The number the next opened pipe gets. It only grows; 0 and all bits set are never given.
    std::atomic<std::uintptr_t> next{1};
};

// Made when the library is loaded; no static destructor ends it. On POSIX systems the unload
// hook closes what is still open and frees it (system_posix.cpp); on Windows nothing runs at
// unload, and what is still open is left to the end of the process.
CRegistry* g_registry = new CRegistry;

CRegistryShard& ShardOf(std::uintptr_t number)
{
    return g_registry->shards[number % kRegistryShards];
}

std::shared_ptr<CPipeHandle> FindHandle(KORVAHANDLE handle)
{
    const auto number = reinterpret_cast<std::uintptr_t>(handle);
    CRegistryShard& shard = ShardOf(number);
    std::lock_guard<std::mutex> guard(shard.lock);
    auto it = shard.open.find(number);
    return it == shard.open.end() ? nullptr : it->second;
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

// Pipe names are compared without regard to letter case, as file names are where they come from.
bool EqualsIgnoringCase(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// The board has one data pipe pair, endpoint 1; a missing suffix names it as well.
bool NamesEndpoint1(const char* suffix)
{
    return suffix == nullptr || *suffix == '\0' || EqualsIgnoringCase(suffix, kEndpoint1Suffix);
}

// The inner functions report their failure through err; the exports set the platform's last
// error only after everything the call used has been released, so that no clean-up can change it.

KORVAHANDLE Open(std::uint32_t instance, const char* pattern, const char* suffix, std::uint32_t direction, int& err)
{
    if (pattern == nullptr || (direction != KORVA_DIR_OUT && direction != KORVA_DIR_IN)) {
        err = EINVAL;
        return KORVA_INVALID_HANDLE;
    }
    // Through a snapshot a little older than the boards, an entry may name a board that has left:
    // its open fails, since the entry opens the very board that was enumerated, never whatever
    // took its place.
    const std::shared_ptr<const korva::InterfaceList> list = korva::RecentInterfaceList();
    if (!list) {
        err = EIO;
        return KORVA_INVALID_HANDLE;
    }
    if (korva::LookupInterface(*list, instance, pattern) != korva::PROBE_FOUND) {
        err = ENODEV;
        return KORVA_INVALID_HANDLE;
    }
    const korva::SInterface& entry = (*list)[instance];
    const std::size_t suffixLength = suffix == nullptr ? 0 : std::strlen(suffix);
    if (entry.devicePath.size() + suffixLength >= korva::PIPE_PATH_BUFFER) {
        err = ENAMETOOLONG;
        return KORVA_INVALID_HANDLE;
    }
    if (!NamesEndpoint1(suffix)) {
        err = ENOENT;
        return KORVA_INVALID_HANDLE;
    }
    std::unique_ptr<IPipe> pipe;
    if ((err = entry.board->OpenPipe(direction, pipe)) != 0)
        return KORVA_INVALID_HANDLE;
    auto handle = std::make_shared<CPipeHandle>(std::move(pipe), direction);
    const std::uintptr_t number = g_registry->next.fetch_add(1, std::memory_order_relaxed);
    CRegistryShard& shard = ShardOf(number);
    std::lock_guard<std::mutex> guard(shard.lock);
    shard.open.emplace(number, std::move(handle));
    return reinterpret_cast<KORVAHANDLE>(number);
}

std::uint32_t Transfer(KORVAHANDLE handle, void* data, std::uint32_t length, std::uint32_t* actual,
                       std::uint32_t timeoutMs, std::uint32_t direction, int& err)
{
    std::shared_ptr<CPipeHandle> pipe = FindHandle(handle);
    if (!pipe || pipe->direction != direction) {
        err = EBADF;
        return 0;
    }
    if (data == nullptr && length != 0) {
        err = EFAULT;
        return 0;
    }
    // A read of nothing has nothing to wait for.
    if (length == 0 && direction == KORVA_DIR_IN)
        return 1;
    std::lock_guard<std::mutex> serial(pipe->transferLock);
    std::uint32_t moved = 0;
    if ((err = pipe->pipe->Transfer(data, length, &moved, timeoutMs)) != 0)
        return 0;
    if (actual != nullptr)
        *actual = moved;
    return 1;
}

std::uint32_t GetInstanceId(std::uint32_t instance, char* buffer, std::uint32_t size, int& err)
{
    const std::shared_ptr<const korva::InterfaceList> list = korva::RecentInterfaceList();
    if (!list) {
        err = EIO;
        return 0;
    }
    if (instance >= korva::MAX_DEVICE_INSTANCES ||
        korva::LookupInterface(*list, instance, nullptr) != korva::PROBE_FOUND) {
        err = ENODEV;
        return 0;
    }
    const std::string& id = (*list)[instance].instanceId;
    if (buffer == nullptr) {
        err = EFAULT;
        return 0;
    }
    if (size <= id.size()) {
        err = ERANGE;
        return 0;
    }
    std::memcpy(buffer, id.c_str(), id.size() + 1);
    return static_cast<std::uint32_t>(id.size());
}

std::uint32_t Close(KORVAHANDLE handle, int& err)
{
    std::shared_ptr<CPipeHandle> pipe;
    {
        const auto number = reinterpret_cast<std::uintptr_t>(handle);
        CRegistryShard& shard = ShardOf(number);
        std::lock_guard<std::mutex> guard(shard.lock);
        auto it = shard.open.find(number);
        if (it == shard.open.end()) {
            err = EBADF;
            return 0;
        }
        pipe = std::move(it->second);
        shard.open.erase(it);
    }
    // A transfer still running on another thread ends now; the pipe itself goes when the last
    // user lets go of it.
    pipe->pipe->Cancel();
    return 1;
}

// Runs one inner function: exceptions become error codes, and a failure's code is set last.
template <typename Result, typename Call>
Result Guarded(Result failed, Call call) noexcept
{
    int err = 0;
    Result result = failed;
    try {
        result = call(err);
    } catch (...) {
        err = ErrnoOfException();
        result = failed;
    }
    if (err != 0)
        korva::SetLastErrorCode(err);
    return result;
}

std::uint32_t GuardedTransfer(KORVAHANDLE handle, void* data, std::uint32_t length, std::uint32_t* actual,
                              std::uint32_t timeoutMs, std::uint32_t direction) noexcept
{
    // The actual length is 0 after every failure, and until a transfer has succeeded.
    if (actual != nullptr)
        *actual = 0;
    return Guarded<std::uint32_t>(0, [&](int& err) {
        return Transfer(handle, data, length, actual, timeoutMs, direction, err);
    });
}

} // namespace

void korva::CloseRegistry()
{
    for (CRegistryShard& shard : g_registry->shards) {
        std::unordered_map<std::uintptr_t, std::shared_ptr<CPipeHandle>> open;
        {
            std::lock_guard<std::mutex> guard(shard.lock);
            open.swap(shard.open);
        }
        for (auto& [key, pipe] : open)
            pipe->pipe->Cancel();
    }
    delete g_registry;
    g_registry = nullptr;
}

extern "C" {

KORVAAPI_EXPORT uint32_t _KORVAGetDLLVersion(void)
{
    return KORVA_DLL_VERSION;
}

KORVAAPI_EXPORT uint32_t _KORVAGetDeviceCount(const char* vidPid)
{
    // Always a fresh enumeration, which the instance identifiers and opens after it then use.
    return Guarded<std::uint32_t>(0, [&](int&) {
        const std::shared_ptr<const korva::InterfaceList> list = korva::TakeInterfaceSnapshot();
        return list ? korva::CountMatching(*list, vidPid) : 0u;
    });
}

KORVAAPI_EXPORT KORVAHANDLE _KORVAOpen(uint32_t instance, const char* vidPid, const char* pipeSuffix,
                                       uint32_t direction, uint32_t reserved)
{
    (void)reserved;
    return Guarded<KORVAHANDLE>(KORVA_INVALID_HANDLE,
                                [&](int& err) { return Open(instance, vidPid, pipeSuffix, direction, err); });
}

KORVAAPI_EXPORT uint32_t _KORVARead(KORVAHANDLE handle, void* data, uint32_t length, uint32_t* actual,
                                    uint32_t timeoutMs)
{
    return GuardedTransfer(handle, data, length, actual, timeoutMs, KORVA_DIR_IN);
}

KORVAAPI_EXPORT uint32_t _KORVAWrite(KORVAHANDLE handle, void* data, uint32_t length, uint32_t* actual,
                                     uint32_t timeoutMs)
{
    return GuardedTransfer(handle, data, length, actual, timeoutMs, KORVA_DIR_OUT);
}

KORVAAPI_EXPORT uint32_t _KORVAReadInt(KORVAHANDLE handle, void* data, uint32_t length, uint32_t* actual,
                                       uint32_t timeoutMs)
{
    if (data == nullptr) {
        if (actual != nullptr)
            *actual = 0;
        korva::SetLastErrorCode(EFAULT);
        return 0;
    }
    return GuardedTransfer(handle, data, length, actual, timeoutMs, KORVA_DIR_IN);
}

KORVAAPI_EXPORT uint32_t _KORVAGetInstanceId(uint32_t instance, char* buffer, uint32_t size)
{
    return Guarded<std::uint32_t>(0, [&](int& err) { return GetInstanceId(instance, buffer, size, err); });
}

KORVAAPI_EXPORT uint32_t _KORVAClose(KORVAHANDLE handle)
{
    if (handle == KORVA_INVALID_HANDLE)
        return 1;
    return Guarded<std::uint32_t>(0, [&](int& err) { return Close(handle, err); });
}

} // extern "C"
