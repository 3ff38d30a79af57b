// What the looks at a library file of each system (library_file_posix.cpp for ELF,
// library_file_windows.cpp for PE) share: the bounds check and the text for a file cut short.
#pragma once

#include <cstdint>
#include <string>

#include "app/format.h"

namespace platform::library_file {

// True when [offset, offset + length) lies inside a file of the given size.
inline bool Inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size)
{
    return length <= size && offset <= size - length;
}

inline std::string CutShort(const char* what, std::uint64_t end, std::uint64_t size)
{
    return FormatString("The file is cut short: %s ends at byte %llu, but the file has only %llu bytes.", what,
                        static_cast<unsigned long long>(end), static_cast<unsigned long long>(size));
}

}  // namespace platform::library_file
