// The bootloader model: every command's answer bytes, the requests it leaves unanswered, and
// flash behaviour (row erase, AND programming, the protected bootloader block).
#include <gtest/gtest.h>

#include <random>

#include "sim/firmware.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Fill(std::size_t n, std::uint8_t v)
{
    return Bytes(n, v);
}

// The argument at is both the offset in the image and the address, because the bootloader starts
// at address 0. at + n must stay within the image.
Bytes BootBytes(std::uint32_t at, std::size_t n)
{
    auto image = CBoardMemory::BootloaderImage();
    return Bytes(image.begin() + at, image.begin() + at + n);
}

// answer is nullopt where the model stays silent, which is different from an empty answer.
struct CASE {
    const char* what;
    Bytes request;
    std::optional<Bytes> answer;
};

// Apart from the version and reset commands, a request is command, length, three address bytes
// with the lowest first, then any data. A read answers with these five header bytes repeated and
// the data behind them; accepted writes and erases answer with the command byte alone.
TEST(BootloaderModel, AnswersEveryCommandExactly)
{
    const Bytes config(CBoardMemory::kDefaultConfig.begin(), CBoardMemory::kDefaultConfig.end());
    // Many cases sit on either side of a limit. 0x7FC5 + 59 is 0x8000, the end of program memory,
    // so that read is answered; from 0x7FC6 it is not. A row has 0x40 bytes, so one row from
    // 0x7FC0 fits and two do not. Writes carry 0x10 in the length byte even with fewer data bytes,
    // and the packet size gives the real count, from 1 to 16. Requests marked as ignored are still
    // acknowledged.
    const std::vector<CASE> cases = {
        {"version", {0x00, 0x02}, Bytes{0x00, 0x02, 0x02, 0x01}},
        {"read program", {0x01, 0x04, 0x00, 0x08, 0x00}, Bytes{0x01, 0x04, 0x00, 0x08, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"read the bootloader block", {0x01, 0x03, 0x10, 0x00, 0x00}, Cat({0x01, 0x03, 0x10, 0x00, 0x00}, BootBytes(0x10, 3))},
        {"read 59 up to the last byte", {0x01, 59, 0xC5, 0x7F, 0x00}, Cat({0x01, 59, 0xC5, 0x7F, 0x00}, Fill(59, 0xFF))},
        {"read user ID by table read", {0x01, 0x08, 0x00, 0x00, 0x20}, Cat({0x01, 0x08, 0x00, 0x00, 0x20}, Fill(8, 0xFF))},
        {"read EEPROM end", {0x04, 0x10, 0xF0, 0x00, 0x00}, Cat({0x04, 0x10, 0xF0, 0x00, 0x00}, Fill(16, 0xFF))},
        {"read configuration", {0x06, 0x0E, 0x00, 0x00, 0x30}, Cat({0x06, 0x0E, 0x00, 0x00, 0x30}, config)},
        {"read user ID", {0x06, 0x08, 0x00, 0x00, 0x20}, Cat({0x06, 0x08, 0x00, 0x00, 0x20}, Fill(8, 0xFF))},
        {"read device ID", {0x06, 0x02, 0xFE, 0xFF, 0x3F}, Bytes{0x06, 0x02, 0xFE, 0xFF, 0x3F, 0x8A, 0x24}},
        {"write program, 3 bytes", {0x02, 0x10, 0x00, 0x08, 0x00, 1, 2, 3}, Bytes{0x02}},
        {"write user ID", {0x02, 0x10, 0x00, 0x00, 0x20, 1, 2, 3, 4, 5, 6, 7, 8}, Bytes{0x02}},
        {"write EEPROM", Cat({0x05, 0x10, 0xF0, 0x00, 0x00}, Fill(16, 0x11)), Bytes{0x05}},
        {"write configuration", Cat({0x07, 0x10, 0x00, 0x00, 0x30}, config), Bytes{0x07}},
        {"write device ID (ignored)", {0x07, 0x10, 0xFE, 0xFF, 0x3F, 0, 0}, Bytes{0x07}},
        {"write bootloader block (ignored)", {0x02, 0x10, 0x00, 0x00, 0x00, 0}, Bytes{0x02}},
        {"erase a row", {0x03, 0x01, 0x00, 0x08, 0x00}, Bytes{0x03}},
        {"erase the last row", {0x03, 0x01, 0xC0, 0x7F, 0x00}, Bytes{0x03}},
        {"erase the user ID row", {0x03, 0x01, 0x00, 0x00, 0x20}, Bytes{0x03}},
        {"erase bootloader block (ignored)", {0x03, 0x01, 0x00, 0x00, 0x00}, Bytes{0x03}},
        // Requests that get no answer: the host sees a time-out.
        {"empty packet", {}, std::nullopt},
        {"version too short", {0x00}, std::nullopt},
        {"version too long", {0x00, 0x02, 0x00}, std::nullopt},
        {"version with a wrong length byte", {0x00, 0x03}, std::nullopt},
        {"read of 0 bytes", {0x01, 0x00, 0x00, 0x08, 0x00}, std::nullopt},
        {"read of 60 bytes", {0x01, 60, 0x00, 0x08, 0x00}, std::nullopt},
        {"read request of 4 bytes", {0x01, 0x04, 0x00, 0x08}, std::nullopt},
        {"read request of 6 bytes", {0x01, 0x04, 0x00, 0x08, 0x00, 0x00}, std::nullopt},
        {"read past program memory", {0x01, 59, 0xC6, 0x7F, 0x00}, std::nullopt},
        {"read between memories", {0x01, 0x01, 0x00, 0x00, 0x10}, std::nullopt},
        {"read past the user ID", {0x06, 0x01, 0x08, 0x00, 0x20}, std::nullopt},
        {"read past configuration", {0x06, 0x0F, 0x00, 0x00, 0x30}, std::nullopt},
        {"read past the device ID", {0x06, 0x03, 0xFE, 0xFF, 0x3F}, std::nullopt},
        {"read past the EEPROM", {0x04, 0x10, 0xF8, 0x00, 0x00}, std::nullopt},
        {"read EEPROM with an upper address", {0x04, 0x01, 0x00, 0x00, 0xF0}, std::nullopt},
        {"write without data", {0x02, 0x10, 0x00, 0x08, 0x00}, std::nullopt},
        {"write of 17 bytes", Cat({0x02, 0x10, 0x00, 0x08, 0x00}, Fill(17, 0)), std::nullopt},
        {"write with length byte 3", {0x02, 0x03, 0x00, 0x08, 0x00, 1, 2, 3}, std::nullopt},
        {"write past program memory", Cat({0x02, 0x10, 0xF8, 0x7F, 0x00}, Fill(16, 0)), std::nullopt},
        {"write program command to configuration", {0x02, 0x10, 0x00, 0x00, 0x30, 0}, std::nullopt},
        {"write configuration command to program", {0x07, 0x10, 0x00, 0x08, 0x00, 0}, std::nullopt},
        {"write past configuration", {0x07, 0x10, 0x0D, 0x00, 0x30, 0, 0}, std::nullopt},
        {"write past the EEPROM", {0x05, 0x10, 0xFF, 0x00, 0x00, 0, 0}, std::nullopt},
        {"erase of 0 rows", {0x03, 0x00, 0x00, 0x08, 0x00}, std::nullopt},
        {"erase past program memory", {0x03, 0x02, 0xC0, 0x7F, 0x00}, std::nullopt},
        {"erase of configuration", {0x03, 0x01, 0x00, 0x00, 0x30}, std::nullopt},
        {"erase request of 6 bytes", {0x03, 0x01, 0x00, 0x08, 0x00, 0x00}, std::nullopt},
        {"reset", {0xFF}, std::nullopt},
        {"reset with a byte too many", {0xFF, 0x00}, std::nullopt},
        {"demo command", {0x37}, std::nullopt},
        {"unknown command", {0x08, 0x01, 0x00, 0x00, 0x00}, std::nullopt},
    };
    for (const auto& c : cases) {
        CBoardMemory memory;
        CBootloaderModel boot(memory);
        EXPECT_EQ(boot.HandlePacket(c.request), c.answer) << c.what;
    }
}

TEST(BootloaderModel, ResetAsksToDetachAndOnlyReset)
{
    CBoardMemory memory;
    CBootloaderModel boot(memory);
    // A reset with an extra byte does not count, and neither does another command; the flag stays
    // clear until the exact one-byte packet.
    boot.HandlePacket(Bytes{0xFF, 0x00});
    boot.HandlePacket(Bytes{0x00, 0x02});
    EXPECT_FALSE(boot.DetachRequested());
    boot.HandlePacket(Bytes{0xFF});
    EXPECT_TRUE(boot.DetachRequested());
}

// n may be 1 to 59, and the command has to suit the memory: 0x01 for program, 0x04 for EEPROM,
// 0x06 for user ID, configuration and device ID. A refused read comes back as empty bytes.
Bytes ReadBack(CBootloaderModel& boot, std::uint8_t command, std::uint32_t address, std::uint8_t n)
{
    auto answer = boot.HandlePacket(
        Bytes{command, n, std::uint8_t(address), std::uint8_t(address >> 8), std::uint8_t(address >> 16)});
    if (!answer)
        return {};
    return Bytes(answer->begin() + 5, answer->end());
}

// The length byte stays 0x10 for any data size from 1 to 16. A failed ASSERT leaves this helper,
// but the calling test goes on.
void Write(CBootloaderModel& boot, std::uint8_t command, std::uint32_t address, const Bytes& data)
{
    ASSERT_EQ(boot.HandlePacket(Cat({command, 0x10, std::uint8_t(address), std::uint8_t(address >> 8),
                                     std::uint8_t(address >> 16)},
                                    data)),
              Bytes{command});
}

// The address may lie anywhere in the row: 0x0810 erases 0x0800 to 0x083F.
void Erase(CBootloaderModel& boot, std::uint32_t address)
{
    ASSERT_EQ(boot.HandlePacket(Bytes{0x03, 0x01, std::uint8_t(address), std::uint8_t(address >> 8),
                                      std::uint8_t(address >> 16)}),
              Bytes{0x03});
}

TEST(BootloaderModel, FlashProgrammingOnlyClearsBitsAndEraseSetsTheRow)
{
    CBoardMemory memory;
    CBootloaderModel boot(memory);
    Write(boot, 0x02, 0x0800, {0xF0, 0x0F});
    EXPECT_EQ(ReadBack(boot, 0x01, 0x0800, 2), (Bytes{0xF0, 0x0F}));
    // Programming over programmed bytes without an erase shows in the read-back.
    Write(boot, 0x02, 0x0800, {0x3C, 0x3C});
    // Each byte is ANDed with what is there: F0 & 3C = 30 and 0F & 3C = 0C.
    EXPECT_EQ(ReadBack(boot, 0x01, 0x0800, 2), (Bytes{0x30, 0x0C}));

    // 0x0840 is the first byte of the next row, set to 0 so that an erase reaching too far would
    // show.
    Write(boot, 0x02, 0x0840, {0x00});
    Erase(boot, 0x0810); // an address inside the row erases the whole row
    EXPECT_EQ(ReadBack(boot, 0x01, 0x0800, 2), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(ReadBack(boot, 0x01, 0x0840, 1), Bytes{0x00}) << "the next row stays";

    Write(boot, 0x02, 0x200000, {0x12, 0x34});
    Write(boot, 0x02, 0x200000, {0xF0});
    // The first byte becomes 12 & F0 = 10, the second keeps 34, and the third was not written, so
    // it is still FF.
    EXPECT_EQ(ReadBack(boot, 0x06, 0x200000, 3), (Bytes{0x10, 0x34, 0xFF}));
    Erase(boot, 0x200000);
    EXPECT_EQ(ReadBack(boot, 0x06, 0x200000, 8), Fill(8, 0xFF));
}

TEST(BootloaderModel, MultiRowEraseClearsEveryRow)
{
    // The demo application gives the rows content; on a blank memory the check for 0xFF would pass
    // without an erase. Three rows of 0x40 bytes from 0x0800 end just before 0x08C0.
    CBoardMemory memory = CBoardMemory::WithDemoApplication();
    CBootloaderModel boot(memory);
    ASSERT_EQ(boot.HandlePacket(Bytes{0x03, 0x03, 0x00, 0x08, 0x00}), Bytes{0x03});
    for (std::uint32_t a = 0x0800; a < 0x08C0; ++a)
        ASSERT_EQ(memory.Program()[a], 0xFF) << a;
    EXPECT_NE(ReadBack(boot, 0x01, 0x08C0, 59), Fill(59, 0xFF));
}

TEST(BootloaderModel, EepromAndConfigurationBytesAreReplaced)
{
    CBoardMemory memory;
    CBootloaderModel boot(memory);
    Write(boot, 0x05, 0x10, {0x00, 0x5A});
    // A5 over 00 reads back as A5, where flash programming would leave 00. The second byte keeps
    // 5A because this write covers one byte.
    Write(boot, 0x05, 0x10, {0xA5});
    EXPECT_EQ(ReadBack(boot, 0x04, 0x10, 2), (Bytes{0xA5, 0x5A}));
    Write(boot, 0x07, 0x300000, {0x00});
    Write(boot, 0x07, 0x300000, {0x24});
    EXPECT_EQ(ReadBack(boot, 0x06, 0x300000, 1), Bytes{0x24});
}

TEST(BootloaderModel, ProtectedBytesNeverChange)
{
    CBoardMemory memory;
    CBootloaderModel boot(memory);
    Write(boot, 0x02, 0x07F8, Fill(16, 0x00)); // half protected, half application
    // The helpers expect an acknowledgement here too: the model answers these requests and leaves
    // the protected bytes as they are.
    Erase(boot, 0x0000);
    Erase(boot, 0x07C0);
    Write(boot, 0x07, 0x3FFFFE, {0x00, 0x00});
    EXPECT_EQ(ReadBack(boot, 0x01, 0x07F8, 8), BootBytes(0x07F8, 8));
    EXPECT_EQ(ReadBack(boot, 0x01, 0x0800, 8), Fill(8, 0x00));
    EXPECT_EQ(ReadBack(boot, 0x06, 0x3FFFFE, 2), (Bytes{0x8A, 0x24}));
    auto boot0 = CBoardMemory::BootloaderImage();
    EXPECT_TRUE(std::equal(boot0.begin(), boot0.end(), memory.Program().begin()));
    // A blank image would look the same after an erase, and the comparison above would prove
    // nothing about it.
    EXPECT_NE(std::count(boot0.begin(), boot0.end(), 0xFF), std::ptrdiff_t(boot0.size())) << "image not blank";
}

TEST(BootloaderModel, StuckByteSurvivesErase)
{
    CBoardMemory memory;
    ASSERT_TRUE(memory.SetStuckByte(0x1234, 0x5A));
    // Program memory ends at 0x7FFF, so this address is refused.
    EXPECT_FALSE(memory.SetStuckByte(0x8000, 0x00));
    CBootloaderModel boot(memory);
    Erase(boot, 0x1200);
    // The neighbours on both sides read FF, so the erase reached the row and the stuck byte kept
    // its value.
    EXPECT_EQ(ReadBack(boot, 0x01, 0x1233, 3), (Bytes{0xFF, 0x5A, 0xFF}));
    memory.ClearStuckBytes();
    Erase(boot, 0x1200);
    EXPECT_EQ(ReadBack(boot, 0x01, 0x1234, 1), Bytes{0xFF});
}

// Whatever arrives, the model neither crashes nor touches the bootloader block.
TEST(BootloaderModel, SurvivesArbitraryPackets)
{
    CBoardMemory memory;
    CBootloaderModel boot(memory);
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        Bytes packet(random() % 66);
        for (auto& b : packet)
            b = std::uint8_t(random());
        // Purely random bytes would rarely form a known command, so the odd rounds get one from
        // 0x00 to 0x07.
        if (!packet.empty() && i % 2)
            packet[0] = std::uint8_t(random() % 8);
        // Half of the odd rounds also get an upper address byte of 0x00 or 0x20, so that more
        // requests reach real memory instead of being refused for their address.
        if (packet.size() > 4 && i % 4 == 1)
            packet[4] = std::uint8_t(random() % 2 ? 0 : 0x20);
        auto answer = boot.HandlePacket(packet);
        ASSERT_LE(answer.value_or(Bytes()).size(), 64u);
    }
    auto image = CBoardMemory::BootloaderImage();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), memory.Program().begin()));
}

TEST(BoardMemory, StateRoundTripsAndRejectsDamage)
{
    CBoardMemory memory;
    CBootloaderModel boot(memory);
    // One write each to program memory, EEPROM, user ID and configuration, so that all four have
    // content of their own to carry over.
    Write(boot, 0x02, 0x1000, {1, 2, 3});
    Write(boot, 0x05, 0x00, {4});
    Write(boot, 0x02, 0x200000, {5});
    Write(boot, 0x07, 0x300001, {6});
    const Bytes state = memory.Serialize();

    std::string error;
    auto back = CBoardMemory::Deserialize(state, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->Serialize(), state);

    Bytes damaged = state;
    // A single flipped bit is enough for the checksum to reject the state.
    damaged[100] ^= 1;
    EXPECT_FALSE(CBoardMemory::Deserialize(damaged, &error));
    EXPECT_NE(error.find("checksum"), std::string::npos);
    EXPECT_FALSE(CBoardMemory::Deserialize(Bytes(state.begin(), state.end() - 1), &error));
    EXPECT_FALSE(CBoardMemory::Deserialize(Bytes{}, &error));
}

} // namespace
