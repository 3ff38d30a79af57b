// What program would do with an image, worked out without touching the board: the ranges it
// erases and writes, in its order, and how much of the file lies in the bootloader's area, which
// is never written. A dry run says it after the same refusals as program and one question to the
// board, its firmware version.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bootload/memories.h"
#include "image/hexmem.h"

class CDemoBoardList;

struct PLANSTEP {
    bool erase = false;        // else a write
    const char* memory = "";   // erases: "FLASH", "UserData"; writes: "FLASH", "EEPROM", "UserID", "Config"
    std::uint32_t first = 0;   // device address (the EEPROM's byte offset)
    std::uint32_t bytes = 0;
};

struct PROGRAMPLAN {
    std::vector<PLANSTEP> steps;       // in the order program runs them
    std::uint32_t bootBlockBytes = 0;  // bytes of the file in 0x0000..0x07FF, never written

    std::uint64_t EraseBytes() const;
    std::uint64_t WriteBytes() const;
};

// The erases and writes of ProgramDevice for the named memories: the application area and the
// user ID row erased, and every block written without the trailing 0xFF bytes of program memory
// and without program memory below 0x0800.
PROGRAMPLAN PlanProgram(const HEXMEMIMAGE& image, unsigned memories = kAllMemories);

// Logs every step of the plan ("Would erase FLASH 0x000800 to 0x007FFF (30720 bytes)", "Would
// write EEPROM 0x000000 to 0x00001F (32 bytes)", ...), then the total ("Dry run: would erase N
// bytes and write M bytes; nothing was changed.").
void LogPlan(const PROGRAMPLAN& plan);

// A dry run of ProgramDevice: "Dry run: nothing is erased or written.", the same refusals
// (RefuseToProgram), then the board is connected and asked for its firmware version alone
// ("USB Bootloader Firmware Version 1.2"), and every step of the plan is logged ("Would erase
// FLASH 0x000800 to 0x007FFF (30720 bytes)", "Would write EEPROM 0x000000 to 0x00001F (32
// bytes)", ...) with a total at the end. Nothing on the board changes. True when program would go
// ahead and the board answered; plan and firmware are filled in then.
bool DryRunProgram(CDemoBoardList& list, const HEXMEMIMAGE& image, unsigned memories, PROGRAMPLAN& plan,
                   std::string& firmware);
