// The memories of the board that program and verify take: all four by default, or some of them.
// Program memory ("FLASH", from 0x0800: the application), data EEPROM, the user ID locations and
// the configuration bytes. Programming without program memory neither erases nor writes the
// application.
#pragma once

#include <string>

#include "image/hexmem.h"

enum : unsigned {
    kMemoryFlash = 1u << 0,
    kMemoryEeprom = 1u << 1,
    kMemoryUserId = 1u << 2,
    kMemoryConfig = 1u << 3,
    kAllMemories = kMemoryFlash | kMemoryEeprom | kMemoryUserId | kMemoryConfig
};

// The image with only the regions of the named memories (and its device ID when all four are
// named: it is never written or compared, but the image stays as it was).
HEXMEMIMAGE ImageOfMemories(const HEXMEMIMAGE& image, unsigned memories);

// The named memories as the log names them, in programming order: "FLASH", "EEPROM or Config",
// "FLASH, EEPROM or UserID".
std::string MemoryNames(unsigned memories);
