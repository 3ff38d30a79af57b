// The hexadecimal listing of a memory image: made line by line, so that a consumer can pass each
// line on as it comes (ferrow-cli prints them) or gather them (the activity log takes a region's
// lines as one entry).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "image/hexmem.h"

// One line of a listing. dataLine is true for the data lines of a region, false for the column
// header, the headings and the empty lines. The text is valid only during the call.
using ListingLineFn = std::function<void(const std::string& line, bool dataLine)>;

// The data lines of one region: each line is the address of its first byte as six hex digits and
// a blank, then " %02X" for each of up to 16 bytes; every block starts a new line. None for a
// region without bytes or an unknown code.
void ForEachRegionLine(std::uint32_t code, const HEXMEMIMAGE& image, const std::function<void(const std::string&)>& line);

// The whole listing: the column header, an empty line, then for each region (program, EEPROM,
// user ID, configuration, device ID) its heading, its data lines and one empty line.
void ForEachListingLine(const HEXMEMIMAGE& image, const ListingLineFn& line);

// The data lines of one region joined by "\r\n" (none before the first or after the last).
std::string FormatRegion(std::uint32_t code, const HEXMEMIMAGE& image);

// Writes the listing to the activity log: one entry per header, heading and empty line, and one
// per region holding its data lines joined by "\r\n".
void ListImage(const HEXMEMIMAGE& image);
