// What of an image the board takes, said before program or verify touches the board: data the
// board cannot hold, and program memory in the bootloader's own area, which is never written.
#pragma once

#include "image/hexmem.h"

// The operation that asks, for the words of the refusals.
enum class EFitUse { Program, Verify };

// The file's data bytes in program memory below 0x000800.
std::uint32_t BootBlockBytes(const HEXMEMIMAGE& image);

// Logs "0x0000 to 0x07FF (the bootloader) is not written: N bytes of the file" when the image
// holds program memory there. Then refuses, with a warning, an image that holds data the board
// cannot hold ("Data at 0x%06X lies outside the board's memory; ..." for the first such byte) or
// nothing but program memory in the bootloader's area. True when the image is refused.
bool RefuseUnfit(const HEXMEMIMAGE& image, EFitUse use);
