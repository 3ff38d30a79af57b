// Programming only what changed. The board is read back first, always (what it held the last
// time ferrow looked may have been changed since, by another tool or by hand), and compared
// with what plain program would leave on it: the application area 0x0800..0x7FFF erased but for
// the file's bytes, the user ID erased but for the file's, and the file's EEPROM and
// configuration bytes. Then only what differs is changed: 64-byte erase rows (of the application
// area, and the user ID row) that differ are erased and written, those that already hold their
// final bytes are neither; EEPROM and configuration are written only in the 16-byte packets that
// differ. The board ends exactly as after plain program of the same file, and every byte written
// is read back as program reads it back.
//
// The comparison reads with the longest reads the bootloader answers (59 bytes) either way, as
// read and verify do. What follows is plain program's way, row by row with every packet read back
// at once, or with fast, the fast operations' way: runs of rows that differ erased with multi-row
// erase commands, the packets written without their own read-back, and then the rows and
// packets written read back whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "bootload/fast_ops.h"
#include "bootload/memories.h"
#include "bootload/program_plan.h"
#include "image/hexmem.h"

class CDemoBoardList;

// What the comparison found: the units that differ, and so are written, and those left alone.
struct CHANGEDCOUNTS {
    // 64-byte erase rows: the application area's 480 and the user ID row.
    std::uint32_t rowsWritten = 0;
    std::uint32_t rowsUnchanged = 0;
    // The packets of the file's EEPROM and configuration blocks, 16 bytes each from a block's start.
    std::uint32_t packetsWritten = 0;
    std::uint32_t packetsUnchanged = 0;
};

struct CHANGEPLAN {
    CHANGEDCOUNTS counts;
    // The erases (runs of rows that differ) and writes (runs of packets written), in program's
    // order, as a dry run says them.
    PROGRAMPLAN plan;
    std::uint64_t readBytes = 0;    // read back to compare
    std::uint64_t verifyBytes = 0;  // read back after the fast way's writes

    // The bytes that the operation reports as progress: the comparison, then the erases and
    // writes and, the fast way, the read-back of what was written.
    std::uint64_t ProgressBytes(bool fast) const;
};

struct CHANGEDOPTIONS {
    bool fast = false;        // the fast operations' way (multi-row erases, one read-back at the end)
    FASTOPTIONS fastOptions;  // with fast: a second command in flight, the comparison's reads too
    // Called once the board has been compared, before anything on it changes.
    std::function<void(const CHANGEPLAN& plan)> compared;
};

// The bytes read back to compare for the named memories: the application area, the user ID, and
// the file's EEPROM and configuration blocks.
std::uint64_t ChangedReadBytes(const HEXMEMIMAGE& image, unsigned memories);
// The most progress ProgramChanged can report, when every row and packet differs: a progress
// bar's whole total until the comparison tells the real one, so that the bar never fills before
// the writes.
std::uint64_t ChangedProgressMost(const HEXMEMIMAGE& image, unsigned memories, bool fast);

// ProgramDevice of only what changed: the same refusals before the board is touched, the same
// memories (--only) and order, then "N rows written, M rows left as they were" (and the
// packets of EEPROM and configuration) and "Programming successful!". A comparison read that
// fails logs "Failed to read <memory> to compare; nothing was changed."; a failure after it is
// reported as program reports it. plan is filled in once the comparison is done. False when the
// image was refused, the board could not be connected, a step failed or on abort.
bool ProgramChanged(CDemoBoardList& list, const HEXMEMIMAGE& image, unsigned memories,
                    const CHANGEDOPTIONS& options, CHANGEPLAN& plan);

// A dry run of ProgramChanged: "Dry run: nothing is erased or written.", the refusals, the
// firmware version, the comparison read; then what differs ("3 rows differ, 478 rows hold their
// bytes already") and the plan (LogPlan). Nothing on the board changes. True when the board was
// read; plan and firmware are filled in then.
bool DryRunChanged(CDemoBoardList& list, const HEXMEMIMAGE& image, unsigned memories,
                   const CHANGEDOPTIONS& options, CHANGEPLAN& plan, std::string& firmware);
