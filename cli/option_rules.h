// How the options of program, verify, read and erase go together, judged in this one place; the
// README's table "Combining the options" says the same. A combination not allowed is a usage
// error (exit status 2) before anything is loaded or looked for.
#pragma once

#include <string>

#include "bootload/memories.h"

// The options a command was given, as far as they change what it does.
struct GIVENOPTIONS {
    std::string command;            // "program", "verify", "read", "erase"
    bool device = false;            // -d
    bool only = false;              // --only
    unsigned memories = kAllMemories;
    bool dryRun = false;            // --dry-run
    bool changed = false;           // --changed
    bool standardStream = false;    // FILE is "-": standard input (program, verify), standard output (read)
    bool config = false;            // --config
    bool reset = false;             // --reset
    bool all = false;               // --all
    bool json = false;              // --json
    bool fast = false;              // --fast
    bool pipeline = false;          // --pipeline
};

// Why the options cannot go together, or empty when they can.
std::string RefusedCombination(const GIVENOPTIONS& given);

// The memories of --only: "flash", "eeprom", "id" and "config", separated by commas. Sets why and
// returns 0 for an empty list or an unknown name.
unsigned ParseMemoryList(const std::string& list, std::string* why);
