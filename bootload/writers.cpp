/*
 * Writes one memory block to the board in packets, each read back and compared before the next
 * goes out. The four public functions differ only in the REGIONWRITER they hand to Program, which
 * walks the block and leaves each packet to WritePacketAndReadBack. The board list carries the
 * shared state: the selected board, the open connection and the abort flag. A failure or an abort
 * ends the walk, and nothing here undoes the packets already written.
 */
#include "bootload/writers.h"

#include "app/format.h"
#include "app/report.h"
#include "board/bootcmd.h"
#include "board/boardlist.h"
#include "board/transfer.h"

namespace {

constexpr int kWriteChunk = 16;

}  // namespace

bool WritePacketAndReadBack(const REGIONWRITER& writer, CDemoBoardList& list, std::uint32_t address,
                            const std::uint8_t* data, int k)
{
    XFERBLOCK write = NewTransferBlock();
    BuildBootCommand(write, address, writer.writeCommand, 0x10);
    // The data follows five header bytes, so a full packet is 21 bytes long and one with 8 data
    // bytes is 13.
    for (int i = 0; i < k; ++i)
        write.outPacket[5 + i] = data[i];
    write.outLength = static_cast<std::uint8_t>(5 + k);
    write.inExpected = 1;
    // An abort that cut a wait short is the operation's to report ("Operation Aborted.").
    if (!list.m_pSelected || !list.IsOutOpen() || !Transfer(list, write)) {
        if (!list.m_bAbort)
            LogWarning("Failed to send write command");
        return false;
    }
    if (write.inActual != 1 || !EchoMatches(write, 1)) {
        LogWarning("Bad bootloader response on write");
        return false;
    }

    XFERBLOCK read = NewTransferBlock();
    BuildBootCommand(read, address, writer.readCommand, static_cast<std::uint8_t>(k));
    // The reply repeats the five-byte header before the data, hence k + 5 here and the offset 5 in
    // the comparison below.
    read.inExpected = static_cast<std::uint8_t>(k + 5);
    if (!list.IsOutOpen() || !Transfer(list, read)) {
        if (!list.m_bAbort)
            LogWarning("Failed to send read command");
        return false;
    }
    if (read.inActual != k + 5 || !EchoMatches(read, 1)) {
        LogWarning("Bad bootloader response on read");
        return false;
    }
    for (int i = 0; i < k; ++i) {
        if (read.inPacket[5 + i] != data[i]) {
            LogWarning(FormatString("Verify failed at 0x%06lX", static_cast<unsigned long>(address + i)));
            return false;
        }
    }
    return true;
}

namespace {

bool Program(const REGIONWRITER& writer, const CByteBuf& bytes, CDemoBoardList& list, std::uint32_t blockAddress)
{
    LogMessage(FormatString("Programming %s...", writer.name));
    const std::int64_t size = bytes.GetSize();
    // For FLASH, a block at 0x07F0 gives first = 0x10, so its first packet goes to 0x0800.
    const std::uint32_t start = writer.base + blockAddress;
    // Offsets that would land below the lowest writable address are skipped.
    const std::int64_t first = start < writer.lowest ? static_cast<std::int64_t>(writer.lowest - start) : 0;
    const std::string progressName = std::string("Programming ") + writer.name;

    bool ok = true;
    // An empty block, or one wholly below the lowest address, sends nothing and still counts as
    // success unless the abort flag is set.
    if (size > first) {
        const std::uint8_t* data = bytes.GetData();
        // The status line and the message pump run at the first packet, at every 256-byte
        // boundary of the shown value, and never more than kUpdateEvery packets apart: a block
        // that starts off a 16-byte boundary never meets a 256-byte one.
        constexpr int kUpdateEvery = 16;
        int sinceUpdate = 0;
        for (std::int64_t o = first; o < size;) {
            // An abort raised while PumpMessages runs below is seen here on the next pass.
            if (list.m_bAbort) {
                ok = false;
                break;
            }
            const std::uint32_t address = start + static_cast<std::uint32_t>(o);
            const std::uint32_t shown = writer.showDeviceAddress ? address : blockAddress + static_cast<std::uint32_t>(o);
            if ((shown & 0xFF) == 0 || o == first || sinceUpdate >= kUpdateEvery) {
                SetStatusText(FormatString("Write 0x%06X", shown));
                PumpMessages();
                sinceUpdate = 0;
            }
            // Counts the packet about to be sent: 1 after an update, 16 when the 17th packet comes
            // up, 256 bytes further on.
            ++sinceUpdate;
            // The last packet may be short: 40 bytes go out as 16, 16 and 8.
            const int k = size - o < kWriteChunk ? static_cast<int>(size - o) : kWriteChunk;
            if (!WritePacketAndReadBack(writer, list, address, data + o, k)) {
                ok = false;
                break;
            }
            o += k;
            ReportProgress(progressName, static_cast<std::uint64_t>(o - first), static_cast<std::uint64_t>(size - first));
        }
    }
    // The flag is tested again because an abort during the last packet ends the loop with ok still
    // true.
    if (ok && !list.m_bAbort)
        return true;
    LogWarning(FormatString("Failed to program %s", writer.name));
    return false;
}

}  // namespace

bool ProgramFlash(const CByteBuf& bytes, CDemoBoardList& list, std::uint32_t blockAddress)
{
    return Program(kFlashWriter, bytes, list, blockAddress);
}

bool ProgramUserId(const CByteBuf& bytes, CDemoBoardList& list, std::uint32_t blockAddress)
{
    return Program(kUserIdWriter, bytes, list, blockAddress);
}

bool ProgramEeprom(const CByteBuf& bytes, CDemoBoardList& list, std::uint32_t blockAddress)
{
    return Program(kEepromWriter, bytes, list, blockAddress);
}

bool ProgramConfig(const CByteBuf& bytes, CDemoBoardList& list, std::uint32_t blockAddress)
{
    return Program(kConfigWriter, bytes, list, blockAddress);
}
