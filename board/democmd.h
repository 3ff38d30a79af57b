// The demonstration firmware's commands: LEDs, temperature (live or logged) and potentiometer.
// Each is one exchange with the list's selected board; none logs anything of its own (a failed
// transfer is logged by Transfer). With no board selected or the OUT pipe closed they send
// nothing and fail.
#pragma once

#include <cstdint>

#include "image/bytebuf.h"

class CDemoBoardList;

enum : std::uint8_t {
    kCmdSetLed = 0x32,
    kCmdRealTimeMode = 0x33,
    kCmdReadTemperature = 0x34,
    kCmdDataLoggingMode = 0x35,
    kCmdReadLoggedData = 0x36,
    kCmdReadPotentiometer = 0x37
};

// LED 3 is D3, LED 4 is D4; any non-zero on is sent as 1. True when the board echoed 0x32.
bool SetLed(CDemoBoardList& list, std::uint8_t led, int on);
// The answer is read but not judged.
void SelectRealTimeMode(CDemoBoardList& list);
void SelectDataLoggingMode(CDemoBoardList& list);
// The raw 16-bit words; on false the output is left untouched.
bool ReadTemperature(CDemoBoardList& list, std::uint16_t& raw);
bool ReadPotentiometer(CDemoBoardList& list, std::uint16_t& raw);
// Empties the buffer first; on success it holds the logged bytes (two per point, low byte
// first). A count byte larger than the bytes received is cut to the bytes present.
bool ReadLoggedData(CDemoBoardList& list, CByteBuf& buffer);
