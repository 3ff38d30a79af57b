/*
 * Narrows an image to the memories chosen in a bit mask, and spells out such a mask for the log.
 * Both walk one table, whose order is also the order of the names.
 */
#include "bootload/memories.h"

#include <vector>

namespace {

struct MEMORY {
    unsigned bit;
    std::uint32_t region;
    const char* name;
};
constexpr MEMORY kMemories[] = {
    {kMemoryFlash, kRegionProgram, "FLASH"},
    {kMemoryEeprom, kRegionEeprom, "EEPROM"},
    {kMemoryUserId, kRegionUserId, "UserID"},
    {kMemoryConfig, kRegionConfig, "Config"},
};

}  // namespace

HEXMEMIMAGE ImageOfMemories(const HEXMEMIMAGE& image, unsigned memories)
{
    HEXMEMIMAGE taken = image;
    if (memories == kAllMemories)
        return taken;
    for (const MEMORY& memory : kMemories)
        if ((memories & memory.bit) == 0)
            taken.FindRegion(memory.region)->Clear();
    // No mask bit stands for the device ID, so any partial choice drops it.
    taken.FindRegion(kRegionDeviceId)->Clear();
    return taken;
}

std::string MemoryNames(unsigned memories)
{
    std::vector<std::string> names;
    for (const MEMORY& memory : kMemories)
        if (memories & memory.bit)
            names.push_back(memory.name);
    std::string text;
    // A mask with none of the four bits gives an empty text.
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text;
}
