// Feeds arbitrary bytes to the line parser. A line it accepts must come back, character for
// character (digits in upper case), when its record is formatted again.
#include <cctype>
#include <cstdlib>
#include <string>

#include "image/hexfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const HEXRECORD record = ParseHexLine(line);
    if (!record.valid) {
        if (record.error.empty())
            std::abort();
        return 0;
    }
    if (record.type > 5 || record.data.GetSize() > 255)
        std::abort();
    std::string again = FormatHexRecord(-1, record.address, record.type, record.data, 0);
    again.resize(again.size() - 2); // CR LF
    std::string upper(line);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (again != upper)
        std::abort();
    return 0;
}
