// The few file operations the image code needs, kept apart so that the platform calls live in
// one place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class EReadFile { Ok, CannotOpen, ReadError, TooLarge };

// Reads the whole file as raw bytes. On failure text is empty.
EReadFile ReadWholeFile(const std::string& path, std::int64_t maxSize, std::string& text);

// Writes data to a temporary file in the target's folder, flushes it to the disk and renames it
// over the target, so the target holds either its old content or all of data. An existing
// target keeps its permission bits. On failure the temporary file is removed, the target is
// untouched, and the reason goes to error when given.
bool WriteFileReplacing(const std::string& path, std::string_view data, std::string* error);
