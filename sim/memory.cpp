// The virtual board's memories and their flash behaviour, and the state-file form of them.
#include <algorithm>
#include <cstring>

#include "sim/firmware.h"

namespace {

// A fixed pseudo-random byte stream, so that the built-in images look like code and never change.
void FillPattern(std::span<std::uint8_t> out, std::uint32_t seed)
{
    std::uint32_t x = seed;
    for (auto& b : out) {
        // Unsigned arithmetic wraps modulo 2^32, so a given seed yields the same bytes on every
        // platform. The output comes from bits 16 to 23 because the low bits of such a generator
        // repeat after short periods.
        x = x * 1103515245u + 12345u;
        b = std::uint8_t(x >> 16);
    }
}

bool Inside(std::uint32_t address, std::size_t count, std::uint32_t base, std::uint32_t size)
{
    // The order of the tests keeps the unsigned subtractions from wrapping, and address + count is
    // never formed, so a huge count cannot overflow into range. Two bytes at 0x7FFF of program
    // memory fail because 2 > 0x8000 - 0x7FFF = 1. An empty range passes even at the very end of a
    // memory.
    return address >= base && address - base <= size && count <= size - (address - base);
}

constexpr char kStateMagic[8] = {'F', 'R', 'V', 'B', 'M', 'E', 'M', '1'};

std::uint32_t Crc32(std::span<const std::uint8_t> bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    // Lowest byte first, whatever the host's byte order, so state files can move between machines.
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

std::uint32_t GetU32(const std::uint8_t* p)
{
    // Each byte is widened before its shift; a plain uint8_t would promote to signed int, and a
    // top byte of 0x80 or more would then be shifted into the sign bit. The caller must provide
    // four readable bytes.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

} // namespace

const std::array<std::uint8_t, CBoardMemory::kConfigSize> CBoardMemory::kDefaultConfig = {
    0x24, 0x0E, 0x3F, 0x1E, 0x00, 0x81, 0x81, 0x00, 0x0F, 0xC0, 0x0F, 0xA0, 0x0F, 0x40};

const std::array<std::uint8_t, CBoardMemory::kDeviceIdSize> CBoardMemory::kDeviceId = {0x8A, 0x24};

std::span<const std::uint8_t> CBoardMemory::BootloaderImage()
{
    // The bootloader fills most of its block; the tail of the block is unused and erased.
    static const std::array<std::uint8_t, kBootBlockEnd> image = [] {
        std::array<std::uint8_t, kBootBlockEnd> a;
        a.fill(0xFF);
        // Covers 0x0000 to 0x06BF; the last 320 bytes of the block keep the 0xFF just filled in.
        FillPattern(std::span(a).first(0x6C0), 0xB007u);
        return a;
    }();
    return image;
}

CBoardMemory::CBoardMemory()
{
    m_program.fill(0xFF);
    auto boot = BootloaderImage();
    std::copy(boot.begin(), boot.end(), m_program.begin());
    m_eeprom.fill(0xFF);
    m_userId.fill(0xFF);
    m_config = kDefaultConfig;
}

CBoardMemory CBoardMemory::WithDemoApplication()
{
    CBoardMemory memory;
    // Fills 0x0800 to 0x21FF and leaves the rest erased, which is enough for IsApplicationBlank to
    // return false.
    FillPattern(std::span(memory.m_program).subspan(kBootBlockEnd, 0x1A00), 0xDE50u);
    return memory;
}

bool CBoardMemory::ReadTable(std::uint32_t address, std::span<std::uint8_t> out) const
{
    const std::uint8_t* from = nullptr;
    if (Inside(address, out.size(), 0, kProgramSize))
        from = m_program.data() + address;
    else if (Inside(address, out.size(), kUserIdBase, kUserIdSize))
        from = m_userId.data() + (address - kUserIdBase);
    else if (Inside(address, out.size(), kConfigBase, kConfigSize))
        from = m_config.data() + (address - kConfigBase);
    else if (Inside(address, out.size(), kDeviceIdBase, kDeviceIdSize))
        from = kDeviceId.data() + (address - kDeviceIdBase);
    else
        return false;
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!out.empty())
        std::memcpy(out.data(), from, out.size());
    return true;
}

bool CBoardMemory::ReadEeprom(std::uint32_t offset, std::span<std::uint8_t> out) const
{
    if (!Inside(offset, out.size(), 0, kEepromSize))
        return false;
    if (!out.empty())
        std::memcpy(out.data(), m_eeprom.data() + offset, out.size());
    return true;
}

bool CBoardMemory::ProgramFlash(std::uint32_t address, std::span<const std::uint8_t> data)
{
    std::uint8_t* to = nullptr;
    if (Inside(address, data.size(), 0, kProgramSize))
        to = m_program.data() + address;
    else if (Inside(address, data.size(), kUserIdBase, kUserIdSize))
        to = m_userId.data() + (address - kUserIdBase);
    else
        return false;
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Protection is decided byte by byte, so a write across the boundary is partly applied: of
        // 8 bytes at 0x07FC, the first four are dropped and the last four programmed, and the
        // result is still true.
        if (address < kProgramSize && address + i < kBootBlockEnd)
            continue; // write-protected bootloader block
        // Programming 0x0F over 0xF0 leaves 0x00; only an erase brings ones back. A stuck byte
        // needs no check here, since AND cannot set its cleared bits.
        to[i] &= data[i];
    }
    return true;
}

bool CBoardMemory::EraseFlashRow(std::uint32_t address)
{
    // The mask relies on kRowSize being a power of two: 0x0845 & ~0x3F gives 0x0840. The
    // bootloader block ends on a row boundary, so no row is half protected.
    const std::uint32_t row = address & ~(kRowSize - 1);
    if (row < kProgramSize) {
        if (row < kBootBlockEnd)
            return true; // erase-protected: answered, nothing changes
        std::fill_n(m_program.begin() + row, kRowSize, std::uint8_t(0xFF));
        // Must follow the fill, which would otherwise wipe out the injected fault.
        for (auto [at, value] : m_stuck)
            if (at >= row && at < row + kRowSize)
                m_program[at] = value;
        return true;
    }
    // The row spans 64 addresses though only 8 bytes are stored, so 0x200020 is accepted here
    // while ReadTable refuses it.
    if (row == kUserIdBase) {
        m_userId.fill(0xFF);
        return true;
    }
    return false;
}

bool CBoardMemory::WriteEeprom(std::uint32_t offset, std::span<const std::uint8_t> data)
{
    if (!Inside(offset, data.size(), 0, kEepromSize))
        return false;
    std::copy(data.begin(), data.end(), m_eeprom.begin() + offset);
    return true;
}

bool CBoardMemory::WriteConfig(std::uint32_t address, std::span<const std::uint8_t> data)
{
    if (Inside(address, data.size(), kDeviceIdBase, kDeviceIdSize))
        return true; // read-only: answered, nothing changes
    if (!Inside(address, data.size(), kConfigBase, kConfigSize))
        return false;
    std::copy(data.begin(), data.end(), m_config.begin() + (address - kConfigBase));
    return true;
}

bool CBoardMemory::IsApplicationBlank() const
{
    // A stuck byte in this range with a cleared bit keeps the result false even after every row
    // has been erased.
    return std::all_of(m_program.begin() + kBootBlockEnd, m_program.end(), [](std::uint8_t b) { return b == 0xFF; });
}

bool CBoardMemory::Peek(std::uint32_t address, std::span<std::uint8_t> out) const
{
    // The EEPROM's base lies above every memory ReadTable knows, so one comparison picks the right
    // reader.
    if (address >= kEepromBase)
        return ReadEeprom(address - kEepromBase, out);
    return ReadTable(address, out);
}

bool CBoardMemory::Poke(std::uint32_t address, std::span<const std::uint8_t> data)
{
    std::uint8_t* to = nullptr;
    // Unlike in ProgramFlash, a range that starts in the bootloader block is refused whole: two
    // bytes at 0x07FF change nothing.
    if (Inside(address, data.size(), kBootBlockEnd, kProgramSize - kBootBlockEnd))
        to = m_program.data() + address;
    else if (address >= kEepromBase && Inside(address - kEepromBase, data.size(), 0, kEepromSize))
        to = m_eeprom.data() + (address - kEepromBase);
    else if (Inside(address, data.size(), kUserIdBase, kUserIdSize))
        to = m_userId.data() + (address - kUserIdBase);
    else if (Inside(address, data.size(), kConfigBase, kConfigSize))
        to = m_config.data() + (address - kConfigBase);
    else
        return false;
    if (!data.empty())
        std::memcpy(to, data.data(), data.size());
    return true;
}

bool CBoardMemory::SetStuckByte(std::uint32_t address, std::uint8_t value)
{
    if (address >= kProgramSize)
        return false;
    // Keeps one entry per address, so the latest value wins.
    std::erase_if(m_stuck, [address](const auto& s) { return s.first == address; });
    m_stuck.emplace_back(address, value);
    // Takes effect at once, but only by clearing bits: 0x3C with a stuck value of 0xF0 becomes
    // 0x30 now and 0xF0 after the next row erase.
    m_program[address] &= value;
    return true;
}

std::vector<std::uint8_t> CBoardMemory::Serialize() const
{
    std::vector<std::uint8_t> out(std::begin(kStateMagic), std::end(kStateMagic));
    auto put = [&out](std::span<const std::uint8_t> part) {
        PutU32(out, std::uint32_t(part.size()));
        out.insert(out.end(), part.begin(), part.end());
    };
    put(m_program);
    put(m_eeprom);
    put(m_userId);
    put(m_config);
    // The checksum is computed before PutU32 appends it, so it covers the magic, lengths and
    // contents but not itself.
    PutU32(out, Crc32(out));
    return out;
}

std::optional<CBoardMemory> CBoardMemory::Deserialize(std::span<const std::uint8_t> bytes, std::string* error)
{
    auto fail = [error](const char* why) -> std::optional<CBoardMemory> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // The five 4-byte fields are four part lengths and the checksum, giving 8 + 20 + 32768 + 256 +
    // 8 + 14 = 33074 bytes.
    constexpr std::size_t expected =
        sizeof kStateMagic + 4 * 5 + kProgramSize + kEepromSize + kUserIdSize + kConfigSize;
    // Comes first because the fixed offsets used below are in bounds only once the size is known
    // to be exact.
    if (bytes.size() != expected)
        return fail("wrong size for a board state");
    if (std::memcmp(bytes.data(), kStateMagic, sizeof kStateMagic) != 0)
        return fail("not a board state");
    if (GetU32(bytes.data() + expected - 4) != Crc32(bytes.first(expected - 4)))
        return fail("board state is damaged (checksum)");

    CBoardMemory memory;
    std::size_t pos = sizeof kStateMagic;
    auto take = [&](std::span<std::uint8_t> part) {
        if (GetU32(bytes.data() + pos) != part.size())
            return false;
        pos += 4;
        std::memcpy(part.data(), bytes.data() + pos, part.size());
        pos += part.size();
        return true;
    };
    // The parts must be taken in the order Serialize puts them, since each call moves pos past its
    // own part; the first length that differs stops the chain.
    if (!take(memory.m_program) || !take(memory.m_eeprom) || !take(memory.m_userId) || !take(memory.m_config))
        return fail("board state has unexpected memory sizes");
    // The bootloader block cannot change on a board; keep the built-in image.
    auto boot = BootloaderImage();
    std::copy(boot.begin(), boot.end(), memory.m_program.begin());
    return memory;
}
