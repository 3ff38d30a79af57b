#include "bootload/regions.h"

std::uint16_t RegionUpperWord(std::uint32_t code)
{
    switch (code) {
    case 0x00:
    case 0x20:
    case 0x30:
    case 0x3F:
    case 0xF0:
        return static_cast<std::uint16_t>(code);
    default:
        return 0xFFFF;
    }
}

std::uint16_t RegionLowWord(std::uint32_t code)
{
    switch (code) {
    case 0x00:
    case 0x20:
    case 0x30:
    case 0xF0:
        return 0x0000;
    case 0x3F:
        return 0xFFFE; // the device ID sits at the top of its page
    default:
        return 0xFFFF;
    }
}
