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

#include "image/hexmem.h"

class CDemoBoardList;

// Erases program memory from 0x000800 and writes every block of the image's program memory,
// EEPROM, user ID (after erasing its row) and configuration regions, verifying every packet;
// logs "Programming successful!" at the end. An image without a configuration region leaves the
// board's configuration as it is. Before anything is erased it says what of the image the board
// does not take, and refuses an image of which the board would take nothing (RefuseUnfit,
// bootload/board_fit.h). False when the image was refused, the board could not be connected, a
// step failed or the operation was aborted.
bool ProgramDevice(CDemoBoardList& list, const HEXMEMIMAGE& image);

// ProgramDevice with its steps given (the erases and writes of every region, then "Programming
// successful!"; false on failure): what is said of data the board does not take and the
// refusals, made before anything is erased, the connection and the result are the same for every
// way of writing.
bool ProgramWithSteps(CDemoBoardList& list, const HEXMEMIMAGE& image, const std::function<bool()>& steps);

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
// Differs. Failed when the board could not be connected or read, or on abort.
EVerifyResult VerifyDevice(CDemoBoardList& list, const HEXMEMIMAGE& image);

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
EVerifyResult VerifyWithReader(CDemoBoardList& list, const HEXMEMIMAGE& image, const VerifyReader& read);
