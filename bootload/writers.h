// The region writers: each sends the bytes of one memory block to the bootloader in packets of
// 16 data bytes and reads every packet back at once to verify it, stopping at the first failure.
// The caller connects the board first and erases program memory and the user ID row before
// writing them.
#pragma once

#include <cstdint>

#include "board/bootcmd.h"
#include "image/bytebuf.h"

class CDemoBoardList;

// The bootloader's own area: program memory below this is never erased or written.
constexpr std::uint32_t kBootloaderEnd = 0x000800;

// One memory as its writers see it: its name in the log, the commands that write it and read it
// back, and where its bytes go.
struct REGIONWRITER {
    const char* name;
    std::uint8_t writeCommand;
    std::uint8_t readCommand;
    std::uint32_t base;        // device address of the region's block address 0
    std::uint32_t lowest;      // no byte below this device address is written
    bool showDeviceAddress;    // the status line shows the device address, else the region offset
};

inline constexpr REGIONWRITER kFlashWriter{"FLASH", kCmdWriteFlash, kCmdReadFlash, 0x000000, kBootloaderEnd, true};
inline constexpr REGIONWRITER kUserIdWriter{"UserID", kCmdWriteFlash, kCmdReadFlash, 0x200000, 0, false};
inline constexpr REGIONWRITER kEepromWriter{"EEPROM", kCmdWriteEeprom, kCmdReadEeprom, 0x000000, 0, false};
inline constexpr REGIONWRITER kConfigWriter{"Config", kCmdWriteConfig, kCmdReadConfig, 0x300000, 0, false};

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

// One packet of k (1 to 16) bytes written at the device address and read back at once, as the
// writers send every packet. Logs the first failure ("Failed to send write command", "Bad
// bootloader response on write", "Failed to send read command", "Bad bootloader response on
// read", "Verify failed at 0x%06lX") and returns false.
bool WritePacketAndReadBack(const REGIONWRITER& writer, CDemoBoardList& list, std::uint32_t address,
                            const std::uint8_t* data, int k);
