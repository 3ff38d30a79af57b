// Base addresses of the image's regions: RegionUpperWord(code) * 0x10000 + RegionLowWord(code).
#pragma once

#include <cstdint>

// 0x00, 0x20, 0x30, 0x3F, 0xF0 give the code itself; any other code 0xFFFF.
std::uint16_t RegionUpperWord(std::uint32_t code);
// 0x3F (device ID) gives 0xFFFE; the other four codes 0x0000; any other code 0xFFFF.
std::uint16_t RegionLowWord(std::uint32_t code);
