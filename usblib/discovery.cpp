#include "usblib/discovery.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace korva {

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

bool MatchDeviceInstance(const std::string& instanceId, const char* pattern)
{
    if (instanceId.size() >= INSTANCE_ID_BUFFER)
        return false;
    std::string lower(instanceId);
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
    std::vector<SInterface> list;
    if (!BuildInterfaceList(list))
        return PROBE_FAILED;
    const std::uint32_t result = LookupInterface(list, instance, pattern);
    if (result != PROBE_FOUND)
        return result;
    const std::string& devicePath = list[instance].devicePath;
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
