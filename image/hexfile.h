// Intel HEX files in the 32-bit form (extended linear address records): the line parser, the
// reader that fills a memory image, and the writer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "image/bytebuf.h"
#include "image/file_io.h"
#include "image/hexmem.h"

// One parsed line.
struct HEXRECORD {
    std::uint16_t address = 0xFFFF;
    std::uint8_t type = 0xFF;
    CByteBuf data;
    bool valid = false;
    std::string error; // why the line is not valid, e.g. "Invalid checksum"
};

// Parses one line (without its line end). Checks, in order: length ("Invalid line length": fewer
// than 11 characters or an even count), the leading ':' ("Invalid line format"), the type
// ("Invalid record type" above 5), the data length ("Invalid data length"), the checksum
// ("Invalid checksum"); a line whose checksum holds but which has a character that is not a
// hexadecimal digit gives "Invalid line format".
HEXRECORD ParseHexLine(std::string_view line);

// How reading a file's bytes went.
enum class EHexFileRead { Ok, CannotOpen, ReadError, TooLarge, TimedOut };

// Files larger than this are not read (far above any image the board can hold).
constexpr std::int64_t kMaxHexFileSize = 512LL * 1024 * 1024;

// Reads a whole file into text. On failure text is empty.
EHexFileRead ReadHexFileBytes(const std::string& path, std::string& text);

// Loads HEX text into the image, which is cleared first. Lines end with LF, CR LF or a lone CR.
// Every irregularity is logged with LogWarning and stops the load; "line %d" in a message is the
// zero-based line index, blank lines counted. PumpMessages runs every 256 lines; the abort flag
// (may be null) is checked before every line, and an abort leaves the image cleared. Returns true
// when the text was read to its end or to an end-of-file record without a refusal or an abort;
// the image's valid flag equals the result.
bool LoadHexText(HEXMEMIMAGE& image, std::string_view text, const std::atomic<bool>* abortFlag = nullptr);

// The room the stream loader reads into: a line is parsed where it lies, so this and the image
// are all the memory a load takes.
constexpr std::size_t kHexReadBuffer = 64 * 1024;

// Loads HEX text as LoadHexText does, reading it from source line by line: nothing after the line
// that ends the load (a refusal, an end-of-file record or an abort) is read. The result is the
// same as LoadHexText of everything the source gives; a source that fails ends the text before
// the line it failed in, which is not judged. bufferSize (at least 2 KiB) is for tests.
bool LoadHexStream(HEXMEMIMAGE& image, IByteSource& source, const std::atomic<bool>* abortFlag = nullptr,
                   std::size_t bufferSize = kHexReadBuffer);

// Reads the file line by line and loads it as LoadHexStream does. A FIFO or device is read as its
// bytes come, giving up after kStreamIdleMs without any. A file that cannot be opened or read to
// its end loads as an empty file (empty image, valid, true) and is not reported here; pass
// readResult to learn about it, and readProblem for the words with the system's reason
// ("cannot open app.hex: No such file or directory"; empty when it could be read).
bool LoadHexFile(HEXMEMIMAGE& image, const std::string& path, const std::atomic<bool>* abortFlag = nullptr,
                 EHexFileRead* readResult = nullptr, std::string* readProblem = nullptr);
// LoadHexFile of an open descriptor (standard input), which stays open; name is how the problem
// text names it.
bool LoadHexDescriptor(HEXMEMIMAGE& image, int fd, const std::string& name,
                       const std::atomic<bool>* abortFlag = nullptr, EHexFileRead* readResult = nullptr,
                       std::string* readProblem = nullptr);

// The text of one record line including its CR LF, upper-case digits. The byte count is the
// smallest of maxCount (negative: no limit), the bytes from start to the end of the buffer, and 255.
std::string FormatHexRecord(std::int32_t maxCount, std::uint16_t address, std::uint8_t type,
                            const CByteBuf& bytes, std::int32_t start);

// The complete file text for an image: program memory, EEPROM, configuration, user ID (the device
// ID region is not written), each block introduced by an extended linear address record and
// written in records of 16 bytes that never cross a 64 KiB page, then ":00000001FF".
std::string FormatHexImage(const HEXMEMIMAGE& image);

// Saves FormatHexImage at path as SaveFile does (file_io.h): links followed, a regular file
// replaced whole only after a complete write (or written in place where it cannot be replaced),
// a FIFO or device written straight. The text is produced and written piece by piece, held whole
// only for a save in place. Returns false when anything fails (the reason goes to error when
// given); logs nothing.
bool SaveHexFile(const HEXMEMIMAGE& image, const std::string& path, std::string* error = nullptr);
// The second step of a save opened beforehand (CFileSave::Open): writes FormatHexImage and
// finishes as SaveHexFile does.
bool CommitHexFile(CFileSave& save, const HEXMEMIMAGE& image, std::string* error = nullptr);

// Writes FormatHexImage to an open descriptor (standard output), piece by piece.
bool WriteHexImage(const HEXMEMIMAGE& image, int fd, std::string* error = nullptr);
