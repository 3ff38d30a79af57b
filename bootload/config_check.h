// The configuration-bit check after a HEX file was loaded: compares the file's configuration
// bytes with the board's defaults and warns about every setting the bootloader needs that the
// file breaks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/report.h"
#include "image/hexmem.h"

struct CONFIGDEFAULT {
    std::uint32_t address; // full address, 0x300000 to 0x30000D
    std::uint8_t value;    // the board's default byte
};

// The board's default configuration bytes, in address order.
extern const std::array<CONFIGDEFAULT, 14> kDefaultConfig;

extern const char* const kConfigQuestionTitle; // "Configuration Data"
extern const char* const kConfigQuestionText;

// The warning texts (without "WARNING - ") that the image's configuration bytes earn, in order.
// Empty when no byte differs from the defaults or every required setting holds.
std::vector<std::string> ConfigWarnings(const HEXMEMIMAGE& image);

// Logs ConfigWarnings with LogWarning; when at least one was logged, asks
// AskYesNoCancel(kConfigQuestionTitle, kConfigQuestionText) and returns the answer. Returns
// nothing when no question was asked.
std::optional<EAnswer> CheckConfigBits(const HEXMEMIMAGE& image);

// Carries out the answer: Yes keeps the file's configuration bytes; No replaces the
// configuration region's blocks with one block at 0x0000 of the 14 default bytes; Cancel removes
// the configuration region's blocks, so programming leaves the board's configuration as it is.
void ApplyConfigAnswer(HEXMEMIMAGE& image, EAnswer answer);
