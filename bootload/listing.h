// The hexadecimal listing of a memory image in the activity log.
#pragma once

#include <cstdint>
#include <string>

#include "image/hexmem.h"

// The data lines of one region joined by "\r\n" (none before the first or after the last): each
// line is the address of its first byte as six hex digits and a blank, then " %02X" for each of
// up to 16 bytes; every block starts a new line. Empty for a region without bytes or an unknown code.
std::string FormatRegion(std::uint32_t code, const HEXMEMIMAGE& image);

// Writes the column header, an empty line, then for each region (program, EEPROM, user ID,
// configuration, device ID) its heading, its text and, when the text is not empty, an empty line.
void ListImage(const HEXMEMIMAGE& image);
