// The operations that talk to a board running the bootloader firmware. Each connects the
// list's selected board at its start and disconnects at its end; it reports through the log
// and the status line. The caller provides the frame around it: selecting the board, clearing
// the abort flag before, and after it logging "Operation Aborted." when the flag got set
// (otherwise the status "Ready"). Progress goes through ReportProgress, one operation name per
// phase ("Erasing FLASH", "Programming FLASH", "Reading FLASH", ...).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "bootload/memories.h"
#include "image/hexmem.h"

class CDemoBoardList;

// Erases program memory from 0x000800 and writes every block of the image's program memory,
// EEPROM, user ID (after erasing its row) and configuration regions, verifying every packet;
// logs "Programming successful!" at the end. An image without a configuration region leaves the
// board's configuration as it is. Before anything is erased it says what of the image the board
// does not take, and refuses an image of which the board would take nothing (RefuseToProgram).
// False when the image was refused, the board could not be connected, a step failed or the
// operation was aborted. With some memories named, only those are erased and written: without
// kMemoryFlash the application is neither erased nor written.
bool ProgramDevice(CDemoBoardList& list, const HEXMEMIMAGE& image, unsigned memories = kAllMemories);

// Says, before anything is erased, what of the image the board does not take, and refuses an
// image of which it would take nothing (RefuseUnfit, bootload/board_fit.h), or, with only some
// memories named, an image that holds nothing for them ("The file holds no data for EEPROM;
// nothing was programmed."). image holds the named memories alone (ImageOfMemories). True when
// the image is refused.
bool RefuseToProgram(const HEXMEMIMAGE& image, unsigned memories);

// How the steps of programming are carried out: packet by packet with a read-back each, or with
// the fast operations. Each step logs its own failures and returns false.
struct PROGRAMMETHOD {
    std::function<bool()> eraseFlash;   // 0x000800..0x007FFF
    std::function<bool()> eraseUserId;  // the 64-byte row at 0x200000
    // Writes every block of the region (0x00, 0xF0, 0x20 or 0x30), each attempted even after one
    // failed.
    std::function<bool(const HEXMEMREGION& region)> writeRegion;
};

// ProgramDevice with its way of carrying out the steps: the memories named, their order
// (program memory erased and written, EEPROM, the user ID row erased and written,
// configuration, then "Programming successful!"), the refusals before anything is erased, the
// connection and the result are the same for every way.
bool ProgramWith(CDemoBoardList& list, const HEXMEMIMAGE& image, unsigned memories, const PROGRAMMETHOD& method);

// Clears the image, reads the board's five memories into it (program memory 0x8000 bytes,
// EEPROM 0x100, user ID 8, configuration 14, device ID 2), lists it (unless listImage is false)
// and logs "Read Completed". On failure or abort the image is left empty and not valid.
bool ReadDevice(CDemoBoardList& list, HEXMEMIMAGE& image, bool listImage = true);

// Erases program memory from 0x000800 to 0x007FFF and reads it back to check that every byte
// is 0xFF ("Erase Completed and Verified.").
bool EraseDevice(CDemoBoardList& list);

// EraseDevice with its two steps given: erase clears 0x000800..0x007FFF, readBack reads those
// bytes into out; each returns false after logging why. The connection, the log lines, the check
// that every byte reads 0xFF and the result are the same for every way of erasing.
bool EraseWithSteps(CDemoBoardList& list, const std::function<bool()>& erase,
                    const std::function<bool(std::vector<std::uint8_t>& out)>& readBack);

// Resets the board so that it leaves the bootloader ("Board has been Reset").
bool ExecuteDevice(CDemoBoardList& list);

enum class EVerifyResult { Same, Differs, Failed };

// Reads back what the image would program (program memory from 0x000800, EEPROM, user ID and
// configuration blocks; the device ID is not compared) and compares it byte by byte. Logs the
// first difference as "Verify failed at 0x%06X: Expected(0x%02X) Actual(0x%02X)" and a match as
// "Verify successful!". An image that program would refuse (RefuseUnfit) is refused here too and
// Differs. Failed when the board could not be connected or read, or on abort. With some
// memories named only those are compared, and an image with nothing for them Differs ("...;
// nothing was compared.").
EVerifyResult VerifyDevice(CDemoBoardList& list, const HEXMEMIMAGE& image, unsigned memories = kAllMemories);

// One image region that verify compares, and how the board's copy of it is read back.
struct VERIFYRUN {
    const char* name;          // "FLASH", "EEPROM", "UserID", "Config"
    std::uint32_t imageCode;   // the image region
    std::uint32_t readCode;    // the region code ReadRegion reads it with
    std::uint8_t readCommand;  // the bootloader's read command of that region code
    std::uint32_t deviceBase;  // device address of the region's block address 0
};

// Reads count bytes of the run's memory from the device address upwards into out; false after
// logging why, or quietly on abort.
using VerifyReader = std::function<bool(const VERIFYRUN& run, std::uint32_t address, std::uint32_t count,
                                        std::vector<std::uint8_t>& out)>;

// VerifyDevice with the board read back through read: the refusals, the connection, the
// comparisons, their log lines and the result are the same for every reader.
EVerifyResult VerifyWithReader(CDemoBoardList& list, const HEXMEMIMAGE& image, const VerifyReader& read,
                               unsigned memories = kAllMemories);
