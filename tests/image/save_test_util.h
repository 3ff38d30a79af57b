// What the save tests share: reading a file back, made-up bytes, and a folder of the test's own
// (a fresh one for each test).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image/hexfile.h"
#include "image_test_util.h"

namespace save_test {

inline std::string ReadAll(const std::string& path)
{
    // Binary mode keeps CR LF as it is on Windows, so the text can be compared with the
    // formatter's output.
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Gives 03, 0A, 11 and so on, modulo 256. Since 7 is odd, the values repeat only after 256 bytes,
// so a shifted or swapped record shows.
inline std::vector<std::uint8_t> Counting(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

// The lines of a text, without their CR LF.
inline std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find("\r\n", pos);
        EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
        // Without the break, npos + 2 would wrap to 1 and the loop would start over.
        if (end == std::string::npos)
            break;
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

}  // namespace save_test

using namespace save_test;

class SaveHexFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The trailing slash lets tests append a file name directly; the random number keeps
        // parallel runs apart.
        folder = testing::TempDir() + "ferrow_save_" + std::to_string(std::random_device{}()) + "/";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override
    {
        // The rights come back first, as a folder without write permission could not be emptied.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(folder);
    }
    std::size_t FilesInFolder() const
    {
        // Counts direct entries, subfolders included, and does not descend into them.
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                      std::filesystem::directory_iterator()));
    }
    std::string folder;
    const HEXMEMIMAGE image = MakeImage({{0x00, 0x0800, Counting(100)}, {0xF0, 0x0000, {1, 2, 3}}});
};

