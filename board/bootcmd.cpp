/*
 * Turns bootloader operations into single exchanges on the list's pipe pair. Each request starts
 * from a fresh NewTransferBlock, is filled by BuildBootCommand or by hand, and goes through
 * Transfer; apart from the reset, which expects no answer, the reply's length and leading bytes
 * are then checked. ReadRegion and EraseRegion look up an area record by region code and loop over
 * it in chunks or rows, pumping messages now and then. Both poll the list's abort flag without
 * clearing it, so a flag still set from earlier makes them fail before the first packet.
 */
#include "board/bootcmd.h"

#include <cstring>

#include "app/format.h"
#include "app/report.h"
#include "board/boardlist.h"
#include "board/transfer.h"

namespace {

struct READAREA {
    std::uint8_t command;
    const char* name;
};

// Leaves area untouched when it returns false. Code 0x20 can be erased but not read here, because
// the user ID is read through 0x30.
bool ReadAreaOf(std::uint32_t regionCode, READAREA& area)
{
    switch (regionCode) {
    case 0x00:
        area = {kCmdReadFlash, "FLASH"};
        return true;
    case 0x30:
        area = {kCmdReadConfig, "Config"};
        return true;
    case 0xF0:
        area = {kCmdReadEeprom, "EEPROM"};
        return true;
    default:
        return false;
    }
}

// The size has to be a multiple of kRowSize: EraseRegion counts in whole rows and succeeds only
// when its count equals size exactly.
struct ERASEAREA {
    const char* name;
    std::uint32_t first;
    std::uint32_t size;
};

bool EraseAreaOf(std::uint32_t regionCode, ERASEAREA& area)
{
    switch (regionCode) {
    case 0x00:
        // 0x7800 bytes are 480 rows, the last one at 0x007FC0. Nothing below 0x000800 is sent an
        // erase command.
        area = {"FLASH", 0x000800, 0x7800};
        return true;
    case 0x20:
        area = {"UserData", 0x200000, 0x40};
        return true;
    default:
        return false;
    }
}

constexpr std::uint32_t kRowSize = 64;

}  // namespace

// Address 0x000840 becomes the bytes 0x40, 0x08, 0x00; bits above 23 are dropped. Commands other
// than the two named below keep the time-out the block came with.
void BuildBootCommand(XFERBLOCK& block, std::uint32_t address, std::uint8_t command, std::uint8_t length)
{
    block.outPacket[0] = command;
    block.outPacket[1] = length;
    block.outPacket[2] = static_cast<std::uint8_t>(address & 0xFF);
    block.outPacket[3] = static_cast<std::uint8_t>((address >> 8) & 0xFF);
    block.outPacket[4] = static_cast<std::uint8_t>((address >> 16) & 0xFF);
    block.outLength = 5;
    if (command == kCmdReadFlash)
        block.inTimeout = 3000;
    else if (command == kCmdEraseFlash)
        block.inTimeout = 5000;
}

// Does not look at inActual, so the caller must first check that n bytes really arrived.
bool EchoMatches(const XFERBLOCK& block, int n)
{
    if (n <= 0)
        return true;
    if (n > kPacketSize)
        return false;
    return std::memcmp(block.inPacket, block.outPacket, static_cast<size_t>(n)) == 0;
}

bool ResetBoard(CDemoBoardList& list)
{
    if (!list.m_pSelected)
        return false;
    XFERBLOCK block = NewTransferBlock();
    block.outPacket[0] = kCmdReset;
    block.outLength = 1;
    block.inExpected = 0;
    if (!list.IsOutOpen())
        return false;
    return Transfer(list, block);
}

std::string GetFirmwareVersion(CDemoBoardList& list)
{
    if (!list.m_pSelected)
        return "Demo board not selected.";
    std::string version = "(Failed to obtain Version)";
    XFERBLOCK block = NewTransferBlock();
    block.outPacket[0] = kCmdReadVersion;
    block.outPacket[1] = 0x02;
    block.outLength = 2;
    block.inExpected = 4;
    // The answer is the two request bytes echoed, then minor and major: 00 02 05 01 gives "1.5".
    // Any other length or echo keeps the failure text.
    if (list.IsOutOpen() && Transfer(list, block) && block.inActual == 4 && EchoMatches(block, 2))
        version = FormatString("%u.%u", static_cast<unsigned>(block.inPacket[3]),
                               static_cast<unsigned>(block.inPacket[2]));
    return version;
}

// A count of zero or less yields an empty buffer rather than none, unless an abort is pending.
// Bytes already read are dropped when a later chunk fails.
std::optional<CByteBuf> ReadRegion(std::uint32_t regionCode, CDemoBoardList& list, std::uint32_t start,
                                   std::int32_t count)
{
    if (!list.m_pSelected)
        return std::nullopt;
    READAREA area{};
    if (!ReadAreaOf(regionCode, area))
        return std::nullopt;

    CByteBuf buffer;
    const std::string progressName = std::string("Reading ") + area.name;
    const std::uint64_t total = count > 0 ? static_cast<std::uint64_t>(count) : 0;
    bool failed = false;
    std::uint32_t chunk = 0;
    if (!list.m_bAbort) {
        while (!failed && buffer.GetSize() < count) {
            const std::int32_t held = buffer.GetSize();
            const std::uint32_t address = start + static_cast<std::uint32_t>(held);
            // True for the first chunk and then every 64 chunks, which is 3776 bytes. Pumping here
            // gives a click the chance to set the abort flag.
            if (chunk % 64 == 0) {
                SetStatusText(FormatString("Read %s mem @ 0x%06X", area.name, address));
                PumpMessages();
            }
            ++chunk;
            // A count of 100 is read as 59 and then 41 bytes, with answers of 64 and 46 bytes
            // including the 5 header bytes.
            const std::int32_t n = count - held < kReadChunk ? count - held : kReadChunk;

            XFERBLOCK block = NewTransferBlock();
            BuildBootCommand(block, address, area.command, static_cast<std::uint8_t>(n));
            block.inExpected = static_cast<std::uint8_t>(n + 5);
            // The exact length guarantees that n data bytes follow the header before they are
            // appended. Of the header itself only the command byte is compared.
            if (!list.IsOutOpen() || !Transfer(list, block) || block.inActual != n + 5 ||
                block.inPacket[0] != area.command) {
                failed = true;
            } else {
                buffer.Append(block.inPacket + 5, n);
                ReportProgress(progressName, static_cast<std::uint64_t>(buffer.GetSize()), total);
            }
            if (list.m_bAbort)
                break;
        }
    }
    if (list.m_bAbort || failed)
        return std::nullopt;
    return buffer;
}

bool EraseRegion(std::uint32_t regionCode, CDemoBoardList& list)
{
    ERASEAREA area{};
    if (!EraseAreaOf(regionCode, area))
        return false;
    LogMessage(FormatString("Erasing %s...", area.name));
    if (!list.m_pSelected)
        return false;
    // The erase command works on whole rows, so an area added to the table must start with its low
    // six address bits clear.
    if ((area.first & 0x3F) != 0) {
        LogWarning("Flash-erase address not on 64 byte boundary");
        return false;
    }

    const std::string progressName = std::string("Erasing ") + area.name;
    std::uint32_t address = area.first;
    std::uint32_t erased = 0;
    bool failed = false;
    if (!list.m_bAbort) {
        while (!failed && erased < area.size) {
            // Holds once every four rows. Both areas start on a multiple of 256, so the first row
            // updates the status too.
            if ((address & 0xFF) == 0) {
                SetStatusText(FormatString("Erase 0x%06X", address));
                PumpMessages();
            }
            XFERBLOCK block = NewTransferBlock();
            BuildBootCommand(block, address, kCmdEraseFlash, 1);
            block.inExpected = 1;
            if (!list.IsOutOpen() || !Transfer(list, block)) {
                // An abort that cut the wait short is the operation's to report.
                if (!list.m_bAbort)
                    LogWarning("Failed to send erase command");
                failed = true;
            } else if (block.inActual == 1 && block.inPacket[0] == kCmdEraseFlash) {
                erased += kRowSize;
                address += kRowSize;
                ReportProgress(progressName, erased, area.size);
            } else {
                LogWarning("Bad bootloader response on erase");
                failed = true;
            }
            if (list.m_bAbort)
                break;
        }
    }
    // An abort that arrives during the last row still gives false, although every row was erased.
    return !list.m_bAbort && !failed && erased == area.size;
}
