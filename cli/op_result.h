// The result object that program, read, verify and erase print at their end under --json: one
// JSON document on stdout saying whether the operation worked, on which board, how many bytes
// it moved in how long, and why it failed or where verify found the first difference.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bootload/changed_program.h"
#include "bootload/program_plan.h"

struct VERIFYDIFFERENCE {
    std::uint32_t address = 0;  // image address (region code in bits 16-23)
    std::uint8_t expected = 0;
    std::uint8_t actual = 0;
};

// What program --dry-run found: the board's firmware version and what program would do.
struct DRYRUNRESULT {
    std::string firmware;
    PROGRAMPLAN plan;
    bool reset = false;  // --reset: it would reset the board afterwards
};

struct OPRESULT {
    std::string operation;  // "program", "read", "verify", "erase"
    int exitStatus = 0;
    std::string location;   // the board's location; empty when unknown or no board was chosen
    std::string board;      // the board's name
    std::string file;
    std::uint64_t bytes = 0;  // data bytes written, read, compared or erased
    double seconds = 0;       // the operation's own time, without loading or waiting
    std::string error;        // why it failed
    std::optional<VERIFYDIFFERENCE> difference;
    std::optional<bool> backAsDemo;  // program --reset: the board came back running its application
    std::optional<DRYRUNRESULT> dryRun;
    // program --changed, once the board was compared: what was written (a dry run: what differs)
    // and what was left alone.
    std::optional<CHANGEDCOUNTS> changed;
};

// {"ok":..., "exit_status":..., "operation":..., "location":..., ...}; ok is exitStatus == 0. A dry
// run adds "dry_run":true, "firmware", "boot_block_bytes", "erase" and "write" (arrays of
// {"memory","first","last","bytes"}, device addresses), "erase_bytes", "write_bytes" and "reset";
// program --changed adds "rows_written", "rows_unchanged", "packets_written" and
// "packets_unchanged".
std::string OpResultJson(const OPRESULT& result);

// The difference of verify's warning "Verify failed at 0x%06X: Expected(0x%02X) Actual(0x%02X)".
std::optional<VERIFYDIFFERENCE> ParseVerifyDifference(const std::string& warning);
