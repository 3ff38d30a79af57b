// The images and helpers of the tests of ferrow-cli's manners (cli_manners_test.cpp and its
// POSIX part).
#pragma once

#include "cli_fixture.h"

// An image of all four memories whose bytes start at first.
inline HEXMEMIMAGE Image(std::uint8_t first, std::uint8_t config0 = 0x24)
{
    std::vector<std::uint8_t> bytes(0x200);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i * 7);
    HEXMEMIMAGE image;
    image.FindRegion(0x00)->AddBlock(0x0800, CByteBuf(bytes.data(), 0x200));
    image.FindRegion(0xF0)->AddBlock(0x0000, CByteBuf(bytes.data() + 3, 0x10));
    image.FindRegion(0x20)->AddBlock(0x0000, CByteBuf(bytes.data() + 5, 8));
    std::uint8_t config[14] = {0x24, 0x0E, 0x3F, 0x1E, 0x00, 0x81, 0x81, 0x00, 0x0F, 0xC0, 0x0F, 0xA0, 0x0F, 0x40};
    config[0] = config0;
    image.FindRegion(0x30)->AddBlock(0x0000, CByteBuf(config, 14));
    image.valid = true;
    return image;
}

inline size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class CliMannersTest : public CliTest {
protected:
    std::string Save(const std::string& name, const HEXMEMIMAGE& image)
    {
        const std::string path = Temp(name);
        EXPECT_TRUE(SaveHexFile(image, path));
        return path;
    }

    // The board's memories as read back, in a HEX file's text.
    std::string Board(const std::string& device = "")
    {
        const std::string back = Temp("board.hex");
        EXPECT_EQ(Cli("read -q " + device + " '" + back + "'"), 0) << stderrText;
        return ReadText(back);
    }
};
