#include "bootload/fast_ops.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "app/format.h"
#include "app/report.h"
#include "board/boardlist.h"
#include "board/bootcmd.h"
#include "board/transfer.h"
#include "bootload/writers.h"

namespace {

constexpr std::uint32_t kRowSize = 64;
constexpr std::uint32_t kWriteChunk = 16;
constexpr std::uint32_t kEraseSize = 0x7800;
// An erase answers once all its rows are cleared; a real board takes milliseconds per row.
constexpr std::uint32_t kEraseTimeoutMs = 5000;
constexpr std::uint32_t kEraseTimeoutPerRowMs = 20;
// How long a second command in flight is offered to the board: a board that queues it takes it
// within a bus frame or two.
constexpr std::uint32_t kOfferTimeoutMs = 5;

using MakeCommand = std::function<void(std::size_t, XFERBLOCK&)>;
// Checks one answer; logs why and returns false to stop.
using CheckAnswer = std::function<bool(std::size_t, const XFERBLOCK&)>;

// Runs count command exchanges in order. make builds command i; check looks at its answer. With
// pipeline the next command is sent before the previous answer is read, so two are in flight.
// The abort flag is looked at before every command. A failed write or read logs sendFailure
// (unless an abort cut it short: the operation says "Operation Aborted.").
bool RunExchanges(CDemoBoardList& list, std::size_t count, const FASTOPTIONS& options, const char* sendFailure,
                  const MakeCommand& make, const CheckAnswer& check)
{
    // A second command is only worth keeping in flight on a board that takes it while its last
    // answer is unread. One that does not (its firmware re-arms the OUT buffer once the answer has
    // been read) is found out by the first offer it does not take: the rest goes one at a time.
    std::size_t depth = options.pipeline ? 2 : 1;
    XFERBLOCK ring[2];
    std::size_t sent = 0, done = 0;
    bool ok = true;
    bool unsettled = false;  // an answer may still come: a command in flight given up
    const auto failed = [&] {
        if (!list.m_bAbort)
            LogWarning(sendFailure);
        ok = false;
    };
    while (done < count) {
        while (ok && sent < count && sent - done < depth) {
            if (list.m_bAbort) {
                ok = false;
                break;
            }
            XFERBLOCK& block = ring[sent % 2];
            block = NewTransferBlock();
            make(sent, block);
            if (sent > done) {
                bool offerFailed = false;
                if (OfferRequest(list, block, kOfferTimeoutMs, offerFailed)) {
                    ++sent;
                    continue;
                }
                if (offerFailed) {
                    failed();
                    break;
                }
                // Not taken: the answer in flight is read first, and this command made again.
                depth = 1;
                break;
            }
            if (!list.IsOutOpen() || !SendRequest(list, block, true)) {
                failed();
                break;
            }
            ++sent;
        }
        if (done == sent)
            break;
        XFERBLOCK& block = ring[done % 2];
        ++done;
        if (!ok) {
            unsettled = unsettled || block.inExpected != 0;
        } else if (!ReceiveAnswer(list, block)) {
            failed();
        } else if (!check(done - 1, block)) {
            ok = false;
        }
    }
    // A failed read has already put host and board out of step; a command given up in flight
    // does so here, so that its answer meets the guard rather than a later command.
    if (unsettled)
        GiveUpAnswers(list);
    return ok && done == count && !list.m_bAbort;
}

// Writes the bytes of one block in 16-byte packets, then reads them all back and compares.
bool WriteAndVerify(const REGIONWRITER& writer, const std::uint8_t* data, std::uint32_t size, CDemoBoardList& list,
                    std::uint32_t blockAddress, const FASTOPTIONS& options)
{
    const std::uint32_t start = writer.base + blockAddress;
    const std::uint32_t first = start < writer.lowest ? writer.lowest - start : 0;
    if (size <= first)
        return true;
    const std::uint32_t bytes = size - first;
    const std::uint32_t deviceStart = start + first;
    std::vector<WRITEPACKET> packets;
    for (std::uint32_t offset = first; offset < size; offset += kWriteChunk)
        packets.push_back({start + offset, data + offset, std::min<std::uint32_t>(kWriteChunk, size - offset)});
    if (!WritePackets(list, writer, packets, options))
        return false;

    std::vector<std::uint8_t> back;
    if (!ReadRun(list, writer.readCommand, deviceStart, bytes, options, "Failed to send read command",
                 "Bad bootloader response on read", std::string("Verifying ") + writer.name, back))
        return false;
    const std::uint8_t* expected = data + first;
    const auto [e, g] = std::mismatch(expected, expected + bytes, back.begin());
    if (e != expected + bytes) {
        LogWarning(FormatString("Verify failed at 0x%06lX", static_cast<unsigned long>(deviceStart + (e - expected))));
        return false;
    }
    return true;
}

bool Program(const REGIONWRITER& writer, const std::uint8_t* data, std::uint32_t size, CDemoBoardList& list,
             std::uint32_t blockAddress, const FASTOPTIONS& options)
{
    LogMessage(FormatString("Programming %s...", writer.name));
    if (WriteAndVerify(writer, data, size, list, blockAddress, options) && !list.m_bAbort)
        return true;
    LogWarning(FormatString("Failed to program %s", writer.name));
    return false;
}

// Runs the writer over every block of the region; every block is attempted even after one fails.
bool ProgramRegion(const REGIONWRITER& writer, const HEXMEMREGION& region, CDemoBoardList& list,
                   const FASTOPTIONS& options)
{
    bool result = true;
    for (const auto& block : region.blocks) {
        const std::uint8_t* data = block->data.GetData();
        std::uint32_t size = static_cast<std::uint32_t>(std::max(block->data.GetSize(), 0));
        // Erased flash already holds the trailing 0xFF bytes of a program-memory block.
        if (region.code == kRegionProgram)
            while (size > 0 && data[size - 1] == 0xFF)
                --size;
        result = Program(writer, data, size, list, block->address, options) && result;
    }
    return result;
}

const REGIONWRITER& WriterOf(std::uint32_t code)
{
    switch (code) {
    case kRegionProgram:
        return kFlashWriter;
    case kRegionEeprom:
        return kEepromWriter;
    case kRegionUserId:
        return kUserIdWriter;
    default:
        return kConfigWriter;
    }
}

}  // namespace

bool EraseRows(CDemoBoardList& list, const char* name, std::uint32_t first, std::uint32_t size)
{
    return EraseRowRuns(list, name, {{first, size}});
}

bool EraseRowRuns(CDemoBoardList& list, const char* name, const std::vector<MEMORYRUN>& runs,
                  std::uint32_t rowsPerCommand)
{
    LogMessage(FormatString("Erasing %s...", name));
    if (!list.m_pSelected)
        return false;
    // One command per run and each rowsPerCommand rows in it, with the rows it erases counted
    // up to it over all runs.
    struct ERASE {
        std::uint32_t address;
        std::uint32_t rows;
        bool runStart;
        std::uint64_t erased;
    };
    std::vector<ERASE> erases;
    std::uint64_t total = 0;
    for (const MEMORYRUN& run : runs) {
        if ((run.first & (kRowSize - 1)) != 0) {
            LogWarning("Flash-erase address not on 64 byte boundary");
            return false;
        }
        const std::uint32_t rows = (run.bytes + kRowSize - 1) / kRowSize;
        for (std::uint32_t done = 0; done < rows;) {
            const std::uint32_t n = std::min(rowsPerCommand, rows - done);
            total += std::uint64_t{n} * kRowSize;
            erases.push_back({run.first + done * kRowSize, n, done == 0, total});
            done += n;
        }
    }
    const std::string progressName = std::string("Erasing ") + name;
    return RunExchanges(
        list, erases.size(), FASTOPTIONS{}, "Failed to send erase command",
        [&](std::size_t i, XFERBLOCK& block) {
            const ERASE& erase = erases[i];
            // Row by row, the status line moves every fourth row, as the page's Erase shows it.
            if (rowsPerCommand > 1 || erase.runStart || (erase.address & 0xFF) == 0)
                SetStatusText(FormatString("Erase 0x%06X", erase.address));
            BuildBootCommand(block, erase.address, kCmdEraseFlash, static_cast<std::uint8_t>(erase.rows));
            block.inTimeout = kEraseTimeoutMs + erase.rows * kEraseTimeoutPerRowMs;
            block.inExpected = 1;
        },
        [&](std::size_t i, const XFERBLOCK& block) {
            if (block.inActual != 1 || block.inPacket[0] != kCmdEraseFlash) {
                LogWarning("Bad bootloader response on erase");
                return false;
            }
            ReportProgress(progressName, erases[i].erased, total);
            return true;
        });
}

bool WritePackets(CDemoBoardList& list, const REGIONWRITER& writer, const std::vector<WRITEPACKET>& packets,
                  const FASTOPTIONS& options)
{
    const std::string programming = std::string("Programming ") + writer.name;
    std::uint64_t total = 0;
    for (const WRITEPACKET& packet : packets)
        total += packet.bytes;
    std::uint64_t written = 0;
    return RunExchanges(
        list, packets.size(), options, "Failed to send write command",
        [&](std::size_t i, XFERBLOCK& block) {
            const WRITEPACKET& packet = packets[i];
            const std::uint32_t shown = writer.showDeviceAddress ? packet.address : packet.address - writer.base;
            const bool gap = i > 0 && packets[i - 1].address + packets[i - 1].bytes != packet.address;
            if ((shown & 0xFF) == 0 || i == 0 || gap)
                SetStatusText(FormatString("Write 0x%06X", shown));
            BuildBootCommand(block, packet.address, writer.writeCommand, 0x10);
            std::copy_n(packet.data, packet.bytes, block.outPacket + 5);
            block.outLength = static_cast<std::uint8_t>(5 + packet.bytes);
            block.inExpected = 1;
        },
        [&](std::size_t i, const XFERBLOCK& block) {
            if (block.inActual != 1 || !EchoMatches(block, 1)) {
                LogWarning("Bad bootloader response on write");
                return false;
            }
            written += packets[i].bytes;
            ReportProgress(programming, written, total);
            return true;
        });
}

bool ReadRun(CDemoBoardList& list, std::uint8_t command, std::uint32_t start, std::uint32_t count,
             const FASTOPTIONS& options, const char* sendFailure, const char* badAnswer,
             const std::string& progressName, std::vector<std::uint8_t>& out, const char* statusLabel)
{
    out.assign(count, 0);
    const std::size_t reads = (count + kReadChunk - 1) / kReadChunk;
    auto lengthOf = [count](std::size_t i) {
        return std::min<std::uint32_t>(kReadChunk, count - static_cast<std::uint32_t>(i) * kReadChunk);
    };
    return RunExchanges(
        list, reads, options, sendFailure,
        [&](std::size_t i, XFERBLOCK& block) {
            const std::uint32_t address = start + static_cast<std::uint32_t>(i) * kReadChunk;
            if (i % 64 == 0)
                SetStatusText(FormatString("%s 0x%06X", statusLabel, address));
            const std::uint32_t n = lengthOf(i);
            BuildBootCommand(block, address, command, static_cast<std::uint8_t>(n));
            block.inExpected = static_cast<std::uint8_t>(n + 5);
        },
        [&](std::size_t i, const XFERBLOCK& block) {
            const std::uint32_t n = lengthOf(i);
            if (block.inActual != n + 5 || block.inPacket[0] != command) {
                LogWarning(badAnswer);
                return false;
            }
            std::copy_n(block.inPacket + 5, n, out.begin() + static_cast<std::ptrdiff_t>(i) * kReadChunk);
            ReportProgress(progressName, static_cast<std::uint64_t>(i) * kReadChunk + n, count);
            return true;
        });
}

bool FastProgramDevice(CDemoBoardList& list, const HEXMEMIMAGE& image, const FASTOPTIONS& options, unsigned memories)
{
    PROGRAMMETHOD method;
    method.eraseFlash = [&list] { return EraseRows(list, "FLASH", kBootloaderEnd, kEraseSize); };
    method.eraseUserId = [&list] { return EraseRows(list, "UserData", 0x200000, kRowSize); };
    method.writeRegion = [&list, &options](const HEXMEMREGION& region) {
        return ProgramRegion(WriterOf(region.code), region, list, options);
    };
    return ProgramWith(list, image, memories, method);
}

EVerifyResult FastVerifyDevice(CDemoBoardList& list, const HEXMEMIMAGE& image, const FASTOPTIONS& options,
                               unsigned memories)
{
    const VerifyReader read = [&](const VERIFYRUN& run, std::uint32_t address, std::uint32_t count,
                                  std::vector<std::uint8_t>& out) {
        return ReadRun(list, run.readCommand, address, count, options, "Failed to read", "Failed to read",
                       std::string("Reading ") + run.name, out);
    };
    return VerifyWithReader(list, image, read, memories);
}

bool FastEraseDevice(CDemoBoardList& list, const FASTOPTIONS& options)
{
    return EraseWithSteps(
        list, [&] { return EraseRows(list, "FLASH", kBootloaderEnd, kEraseSize); },
        [&](std::vector<std::uint8_t>& out) {
            return ReadRun(list, kCmdReadFlash, kBootloaderEnd, kEraseSize, options, "Failed to read for verification.",
                           "Failed to read for verification.", "Reading FLASH", out);
        });
}
