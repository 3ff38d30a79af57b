// The region writers: each sends the bytes of one memory block to the bootloader in packets of
// 16 data bytes and reads every packet back at once to verify it, stopping at the first failure.
// The caller connects the board first and erases program memory and the user ID row before
// writing them.
#pragma once

#include <cstdint>

#include "image/bytebuf.h"

class CDemoBoardList;

// The bootloader's own area: program memory below this is never erased or written.
constexpr std::uint32_t kBootloaderEnd = 0x000800;

// Each writer logs "Programming <name>..." and returns true when every byte it had to write was
// written and read back equal and the abort flag stayed clear; otherwise it logs why, then
// "Failed to program <name>". blockAddress is the block's start address inside its region:
//  - ProgramFlash ("FLASH"): byte o goes to program memory blockAddress + o; bytes below
//    0x000800 are skipped.
//  - ProgramUserId ("UserID"): to 0x200000 + blockAddress + o.
//  - ProgramEeprom ("EEPROM"): to EEPROM offset blockAddress + o.
//  - ProgramConfig ("Config"): to 0x300000 + blockAddress + o.
// Progress is reported as "Programming <name>".
bool ProgramFlash(const CByteBuf& bytes, CDemoBoardList& list, std::uint32_t blockAddress = 0);
bool ProgramUserId(const CByteBuf& bytes, CDemoBoardList& list, std::uint32_t blockAddress = 0);
bool ProgramEeprom(const CByteBuf& bytes, CDemoBoardList& list, std::uint32_t blockAddress = 0);
bool ProgramConfig(const CByteBuf& bytes, CDemoBoardList& list, std::uint32_t blockAddress = 0);
