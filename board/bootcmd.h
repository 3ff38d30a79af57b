// The bootloader's command set on endpoint 1, and the operations built on it. All of them work
// on the list's selected board and its pipe pair; they never connect, disconnect or change the
// selection, and fail without a transfer when no board is selected.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "image/bytebuf.h"

class CDemoBoardList;
struct XFERBLOCK;

enum : std::uint8_t {
    kCmdReadVersion = 0x00,
    kCmdReadFlash = 0x01,
    kCmdWriteFlash = 0x02,
    kCmdEraseFlash = 0x03,
    kCmdReadEeprom = 0x04,
    kCmdWriteEeprom = 0x05,
    kCmdReadConfig = 0x06,
    kCmdWriteConfig = 0x07,
    kCmdReset = 0xFF
};

// Most data bytes one read asks for (5 header bytes + 59 fill a 64-byte answer).
constexpr int kReadChunk = 59;

// Writes bytes 0-4 (command, length, address bits 0-7, 8-15, 16-23), sets the OUT length to 5,
// and raises the IN time-out to 3000 ms for 0x01 and 5000 ms for 0x03.
void BuildBootCommand(XFERBLOCK& block, std::uint32_t address, std::uint8_t command,
                      std::uint8_t length);
// True when IN bytes 0..n-1 equal OUT bytes 0..n-1 (true for n = 0).
bool EchoMatches(const XFERBLOCK& block, int n);

// Sends the reset packet (no answer is read); true when it went out.
bool ResetBoard(CDemoBoardList& list);
// "major.minor", "(Failed to obtain Version)", or "Demo board not selected." without a board.
std::string GetFirmwareVersion(CDemoBoardList& list);
// Reads count bytes from start upwards with region code 0x00 (FLASH, command 0x01), 0x30
// (Config, command 0x06; also the user ID and device ID) or 0xF0 (EEPROM, command 0x04).
// None on any failure, on abort, or for another region code. Reports progress as
// "Reading <name>".
std::optional<CByteBuf> ReadRegion(std::uint32_t regionCode, CDemoBoardList& list,
                                   std::uint32_t start, std::int32_t count);
// Erases the application part of program memory (0x00, "FLASH", 0x000800..0x007FFF) or the user
// ID row (0x20, "UserData", 0x200000, 64 bytes), one 64-byte row per command. Logs
// "Erasing <name>..." and its failures; reports progress as "Erasing <name>".
bool EraseRegion(std::uint32_t regionCode, CDemoBoardList& list);
