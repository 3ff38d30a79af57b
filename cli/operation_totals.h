// The whole byte totals of the board operations, worked out before they start, so that progress
// shows one bar per operation: the phases the operation reports (erasing, then every block of
// every memory) add up to these figures. Programming's is its plan's (bootload/program_plan.h).
#pragma once

#include <cstdint>

#include "image/hexmem.h"

// The bytes that verify reads back: program-memory blocks within 0x0800..0x7FFF, and the
// EEPROM, user ID and configuration blocks.
std::uint64_t VerifyTotal(const HEXMEMIMAGE& image);
// The five memories that read takes in.
std::uint64_t ReadTotal();
// Erasing program memory from 0x0800 to 0x7FFF and reading it back.
std::uint64_t EraseTotal();
