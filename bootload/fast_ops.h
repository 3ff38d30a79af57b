// Fast programming: the same bootloader commands as the page's operations, used with fewer
// exchanges. Program memory is erased with multi-row erase commands, every packet is written
// without its own read-back, and everything written is then read back with the longest reads the
// bootloader answers (59 data bytes) and compared. Optionally one more command is kept in flight:
// the next packet goes out before the answer of the previous one has been read.
//
// The failure texts are those of the page's operations ("Failed to send write command",
// "Bad bootloader response on read", "Verify failed at 0x%06lX", "Failed to program %s", ...),
// with the device address of the first differing byte. The caller frames them as it frames
// ProgramDevice, VerifyDevice and EraseDevice (board selected, abort flag cleared before).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bootload/device_ops.h"
#include "bootload/writers.h"
#include "image/hexmem.h"

class CDemoBoardList;

struct FASTOPTIONS {
    // Keep a second command in flight. Off by default: a board whose firmware takes the next
    // OUT packet only after its previous answer has been read NAKs it until then.
    bool pipeline = false;
};

// Most 64-byte rows one erase command clears (its length byte).
constexpr std::uint32_t kMaxEraseRows = 255;

// Erases the rows of [first, first + size) (first a multiple of 64, size a multiple of 64) with
// as few erase commands as the length byte allows. Erases are never pipelined: a board busy
// erasing many rows takes no further packet, and a write waiting behind it would run out of
// time. Logs "Erasing <name>..." and, on failure, "Failed to send erase command" or
// "Bad bootloader response on erase". False on failure or abort.
bool EraseRows(CDemoBoardList& list, const char* name, std::uint32_t first, std::uint32_t size);

// The steps that the fast operations are made of, for programming only what changed as well.

// A stretch of device memory.
struct MEMORYRUN {
    std::uint32_t first = 0;  // device address
    std::uint32_t bytes = 0;
};

// EraseRows over several runs of rows with one "Erasing <name>..." line; rowsPerCommand 1 erases
// row by row, as the page's Erase does. Progress as "Erasing <name>" over all runs.
bool EraseRowRuns(CDemoBoardList& list, const char* name, const std::vector<MEMORYRUN>& runs,
                  std::uint32_t rowsPerCommand = kMaxEraseRows);

// One write packet: 1 to 16 bytes for a device address.
struct WRITEPACKET {
    std::uint32_t address = 0;
    const std::uint8_t* data = nullptr;
    std::uint32_t bytes = 0;
};

// Writes the packets in order, none read back on its own (a second in flight with pipeline). At
// the first failure logs "Failed to send write command" or "Bad bootloader response on write"
// and returns false; false on abort too. Progress as "Programming <name>".
bool WritePackets(CDemoBoardList& list, const REGIONWRITER& writer, const std::vector<WRITEPACKET>& packets,
                  const FASTOPTIONS& options);

// Reads count bytes from the device address upwards with the read command, 59 bytes a command
// (a second in flight with pipeline), into out. sendFailure is logged for an exchange that
// failed (not when an abort cut it short), badAnswer for an answer of the wrong length or
// command. Progress as progressName; the status line shows "<statusLabel> 0x%06X" every 64th
// read.
bool ReadRun(CDemoBoardList& list, std::uint8_t command, std::uint32_t start, std::uint32_t count,
             const FASTOPTIONS& options, const char* sendFailure, const char* badAnswer,
             const std::string& progressName, std::vector<std::uint8_t>& out, const char* statusLabel = "Verify");

// ProgramDevice with fast writers: erases program memory from 0x000800 and the user ID row,
// writes every block of program memory, EEPROM, user ID and configuration, each block verified
// after its last packet; logs "Programming successful!" at the end. memories as for
// ProgramDevice.
bool FastProgramDevice(CDemoBoardList& list, const HEXMEMIMAGE& image, const FASTOPTIONS& options = {},
                       unsigned memories = kAllMemories);

// VerifyDevice with the same reads (the longest there are), optionally pipelined.
EVerifyResult FastVerifyDevice(CDemoBoardList& list, const HEXMEMIMAGE& image, const FASTOPTIONS& options = {},
                               unsigned memories = kAllMemories);

// EraseDevice with multi-row erase commands; the check that every byte reads 0xFF is the same.
bool FastEraseDevice(CDemoBoardList& list, const FASTOPTIONS& options = {});
