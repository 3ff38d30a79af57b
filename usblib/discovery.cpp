/*
 * Turns the boards found by the USB and virtual enumerations into one indexed list and answers
 * lookups by index and identifier pattern. Finished lists are shared as immutable snapshots behind
 * one mutex. A count takes a new snapshot, and lookups reuse it while it is recent or enumerate
 * again. Enumeration itself runs outside the mutex, so start times decide which of two overlapping
 * results stays.
 */
#include "usblib/discovery.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace korva {
namespace {

using Clock = std::chrono::steady_clock;

struct SSnapshot {
    std::mutex lock;
    std::shared_ptr<const InterfaceList> list;
    Clock::time_point takenAt{}; // when the enumeration behind list began
};

// Made on first use, after the library's unload hook was set up, and so gone before the hook
// runs: the USB boards it holds are let go while the USB context they belong to still exists.
SSnapshot& Snapshot()
{
    static SSnapshot snapshot;
    return snapshot;
}

// Puts the outcome of an enumeration that began at takenAt in place, unless a later one is
// there already. Returns what it replaced, to be let go outside the lock.
std::shared_ptr<const InterfaceList> Store(std::shared_ptr<const InterfaceList> list, Clock::time_point takenAt)
{
    SSnapshot& snapshot = Snapshot();
    std::lock_guard<std::mutex> guard(snapshot.lock);
    // If A begins at 10 ms and B at 20 ms but B stores first, A's list is handed back here. A null
    // list from a refused enumeration follows the same rule and also moves takenAt forward.
    if (takenAt < snapshot.takenAt)
        return list;
    snapshot.takenAt = takenAt;
    std::swap(snapshot.list, list);
    return list;
}

} // namespace

bool BuildInterfaceList(std::vector<SInterface>& list)
{
    list.clear();
    if (!EnumerateUsbBoards(list))
        return false;
    const char* socketPath = std::getenv(VIRTUAL_ENV);
    if (socketPath != nullptr && *socketPath != '\0')
        EnumerateVirtualBoards(socketPath, list);
    return true;
}

std::shared_ptr<const InterfaceList> TakeInterfaceSnapshot()
{
    // Read before the walk, so the age covers the time spent enumerating: a walk of 30 ms leaves
    // 70 ms of the 100 ms lifetime.
    const Clock::time_point began = Clock::now();
    auto list = std::make_shared<InterfaceList>();
    std::shared_ptr<const InterfaceList> fresh;
    if (BuildInterfaceList(*list))
        fresh = std::move(list);
    Store(fresh, began);
    // The caller gets its own result even when Store kept a later one.
    return fresh;
}

std::shared_ptr<const InterfaceList> RecentInterfaceList()
{
    {
        SSnapshot& snapshot = Snapshot();
        std::lock_guard<std::mutex> guard(snapshot.lock);
        if (snapshot.list && Clock::now() - snapshot.takenAt < SNAPSHOT_LIFETIME)
            return snapshot.list;
    }
    return TakeInterfaceSnapshot();
}

void DropInterfaceSnapshot()
{
    // Declared before the guard, so it is destroyed after the unlock and board destructors never
    // run under the snapshot lock.
    std::shared_ptr<const InterfaceList> old;
    SSnapshot& snapshot = Snapshot();
    std::lock_guard<std::mutex> guard(snapshot.lock);
    old.swap(snapshot.list);
}

bool MatchDeviceInstance(const std::string& instanceId, const char* pattern)
{
    // 254 characters plus the terminator just fit; 255 are refused.
    if (instanceId.size() >= INSTANCE_ID_BUFFER)
        return false;
    std::string lower(instanceId);
    // tolower needs an unsigned char value; a negative char would be undefined behaviour.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::strstr(lower.c_str(), pattern) != nullptr;
}

std::uint32_t LookupInterface(const std::vector<SInterface>& list, std::uint32_t instance, const char* pattern)
{
    if (instance >= list.size())
        return PROBE_NO_INTERFACE;
    if (pattern != nullptr && !MatchDeviceInstance(list[instance].instanceId, pattern))
        return PROBE_NO_MATCH;
    return PROBE_FOUND;
}

std::uint32_t CountMatching(const std::vector<SInterface>& list, const char* pattern)
{
    std::uint32_t count = 0;
    const auto probed = std::min<std::size_t>(list.size(), MAX_DEVICE_INSTANCES);
    // Matches need not be adjacent: a count of 2 can mean indices 0 and 3.
    for (std::uint32_t i = 0; i < probed; ++i)
        if (LookupInterface(list, i, pattern) == PROBE_FOUND)
            ++count;
    return count;
}

std::uint32_t GetDevicePath(std::uint32_t instance, const char* pattern, char* path, std::uint32_t* length,
                            std::uint32_t capacity)
{
    if (length != nullptr)
        *length = 0;
    const std::shared_ptr<const InterfaceList> list = RecentInterfaceList();
    if (!list)
        return PROBE_FAILED;
    const std::uint32_t result = LookupInterface(*list, instance, pattern);
    if (result != PROBE_FOUND)
        return result;
    const std::string& devicePath = (*list)[instance].devicePath;
    // Set before the capacity check, so a caller whose buffer is too small still learns the size:
    // "usb:1-4.2" gives 9 and needs a capacity of 10.
    if (length != nullptr)
        *length = static_cast<std::uint32_t>(devicePath.size());
    if (path != nullptr) {
        if (capacity <= devicePath.size())
            return PROBE_BUFFER_TOO_SMALL;
        std::memcpy(path, devicePath.c_str(), devicePath.size() + 1);
    }
    return PROBE_FOUND;
}

} // namespace korva
