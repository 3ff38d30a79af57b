#include "bootload/changed_program.h"

#include <algorithm>
#include <vector>

#include "app/format.h"
#include "app/report.h"
#include "board/boardlist.h"
#include "board/bootcmd.h"
#include "board/operation.h"
#include "bootload/board_fit.h"
#include "bootload/device_ops.h"
#include "bootload/writers.h"

namespace {

constexpr std::uint32_t kRowSize = 64;
constexpr std::uint32_t kWriteChunk = 16;
constexpr std::uint32_t kFlashEnd = 0x008000;
constexpr std::uint32_t kUserIdBytes = 8;

// A stretch of one memory: what plain program leaves there, and what the board holds now.
struct STRETCH {
    std::uint32_t first = 0;  // device address
    std::vector<std::uint8_t> want;
    std::vector<std::uint8_t> have;
};

// One memory that program writes, with its stretches in address order.
struct MEMORY {
    const REGIONWRITER* writer;
    // The erase rows' name in the log ("FLASH", "UserData"); null for a memory written in place
    // (EEPROM, configuration), which is compared packet by packet.
    const char* eraseName;
    std::vector<STRETCH> stretches;

    bool InRows() const { return eraseName != nullptr; }
};

// Bytes written, to be read back after the fast way's writes and compared with what they must hold.
struct WRITTENRUN {
    std::uint32_t first = 0;
    std::uint32_t bytes = 0;
    const std::uint8_t* want = nullptr;
};

// What has to change in one memory, and what may stay.
struct CHANGES {
    std::vector<MEMORYRUN> erases;     // runs of rows that differ
    std::vector<WRITEPACKET> packets;  // in address order
    std::vector<WRITTENRUN> written;   // runs of the rows and packets that differ
    std::uint32_t changed = 0;         // rows or packets
    std::uint32_t unchanged = 0;
};

std::uint32_t BlockEnd(const HEXMEMBLOCK& block)
{
    return block.address + static_cast<std::uint32_t>(std::max(block.data.GetSize(), 0));
}

// A stretch of erased memory with the region's blocks laid over it, as program leaves it after
// erasing it and writing the blocks. Block addresses are offsets from the stretch's first byte
// plus offset; what lies outside the stretch is not written (the bootloader's area) or cannot be
// (refused before).
STRETCH ErasedWithBlocks(const HEXMEMREGION& region, std::uint32_t first, std::uint32_t bytes, std::uint32_t offset)
{
    STRETCH stretch{first, std::vector<std::uint8_t>(bytes, 0xFF), {}};
    for (const auto& block : region.blocks) {
        const std::uint32_t from = std::max<std::uint32_t>(block->address, offset);
        const std::uint32_t to = std::min(BlockEnd(*block), offset + bytes);
        if (from < to)
            std::copy(block->data.GetData() + (from - block->address), block->data.GetData() + (to - block->address),
                      stretch.want.begin() + (from - offset));
    }
    return stretch;
}

// The region's blocks as they are, each a stretch of its own.
std::vector<STRETCH> Blocks(const HEXMEMREGION& region, std::uint32_t base)
{
    std::vector<STRETCH> stretches;
    for (const auto& block : region.blocks)
        if (block->data.GetSize() > 0)
            stretches.push_back({base + block->address,
                                 std::vector<std::uint8_t>(block->data.GetData(), block->data.GetData() + block->data.GetSize()),
                                 {}});
    return stretches;
}

// What program leaves in the named memories, in its order. It erases the application area and
// the user ID row even when the file has nothing for them.
std::vector<MEMORY> Targets(const HEXMEMIMAGE& image, unsigned memories)
{
    std::vector<MEMORY> targets;
    if (memories & kMemoryFlash)
        targets.push_back({&kFlashWriter, "FLASH",
                           {ErasedWithBlocks(*image.FindRegion(kRegionProgram), kBootloaderEnd,
                                             kFlashEnd - kBootloaderEnd, kBootloaderEnd)}});
    if (memories & kMemoryEeprom)
        targets.push_back({&kEepromWriter, nullptr, Blocks(*image.FindRegion(kRegionEeprom), kEepromWriter.base)});
    if (memories & kMemoryUserId)
        targets.push_back({&kUserIdWriter, "UserData",
                           {ErasedWithBlocks(*image.FindRegion(kRegionUserId), kUserIdWriter.base, kUserIdBytes, 0)}});
    if (memories & kMemoryConfig)
        targets.push_back({&kConfigWriter, nullptr, Blocks(*image.FindRegion(kRegionConfig), kConfigWriter.base)});
    return targets;
}

std::uint64_t ReadBytes(const std::vector<MEMORY>& targets)
{
    std::uint64_t bytes = 0;
    for (const MEMORY& memory : targets)
        for (const STRETCH& stretch : memory.stretches)
            bytes += stretch.want.size();
    return bytes;
}

// Reads what the board holds in every stretch, with the comparison's reads.
bool ReadBoard(CDemoBoardList& list, std::vector<MEMORY>& targets, const CHANGEDOPTIONS& options)
{
    const FASTOPTIONS reads = options.fast ? options.fastOptions : FASTOPTIONS{};
    for (MEMORY& memory : targets) {
        const std::string failure =
            FormatString("Failed to read %s to compare; nothing was changed.", memory.writer->name);
        for (STRETCH& stretch : memory.stretches)
            if (!ReadRun(list, memory.writer->readCommand, stretch.first, static_cast<std::uint32_t>(stretch.want.size()),
                         reads, failure.c_str(), failure.c_str(), std::string("Reading ") + memory.writer->name,
                         stretch.have, "Read"))
                return false;
    }
    return true;
}

// Notes bytes [first, first + bytes) of the stretch as written, joined to the run before when
// they follow on from it.
void NoteWritten(CHANGES& changes, const STRETCH& stretch, std::uint32_t offset, std::uint32_t bytes)
{
    const std::uint32_t first = stretch.first + offset;
    if (!changes.written.empty() && changes.written.back().first + changes.written.back().bytes == first &&
        changes.written.back().want + changes.written.back().bytes == stretch.want.data() + offset)
        changes.written.back().bytes += bytes;
    else
        changes.written.push_back({first, bytes, stretch.want.data() + offset});
}

// Rows: a row that differs anywhere is erased, and its packets that are not blank are written.
void CompareRows(const STRETCH& stretch, CHANGES& changes)
{
    const std::uint32_t size = static_cast<std::uint32_t>(stretch.want.size());
    for (std::uint32_t row = 0; row < size; row += kRowSize) {
        const std::uint32_t end = std::min(row + kRowSize, size);
        if (std::equal(stretch.want.begin() + row, stretch.want.begin() + end, stretch.have.begin() + row)) {
            ++changes.unchanged;
            continue;
        }
        ++changes.changed;
        const std::uint32_t address = stretch.first + row;
        if (!changes.erases.empty() && changes.erases.back().first + changes.erases.back().bytes == address)
            changes.erases.back().bytes += kRowSize;
        else
            changes.erases.push_back({address, kRowSize});
        for (std::uint32_t packet = row; packet < end; packet += kWriteChunk) {
            const std::uint32_t k = std::min(kWriteChunk, end - packet);
            const auto from = stretch.want.begin() + packet;
            if (std::any_of(from, from + k, [](std::uint8_t b) { return b != 0xFF; }))
                changes.packets.push_back({stretch.first + packet, stretch.want.data() + packet, k});
        }
        NoteWritten(changes, stretch, row, end - row);
    }
}

// Written in place: each packet of the block (16 bytes from its start, as program sends them)
// that differs anywhere is written whole.
void ComparePackets(const STRETCH& stretch, CHANGES& changes)
{
    const std::uint32_t size = static_cast<std::uint32_t>(stretch.want.size());
    for (std::uint32_t packet = 0; packet < size; packet += kWriteChunk) {
        const std::uint32_t k = std::min(kWriteChunk, size - packet);
        if (std::equal(stretch.want.begin() + packet, stretch.want.begin() + packet + k, stretch.have.begin() + packet)) {
            ++changes.unchanged;
            continue;
        }
        ++changes.changed;
        changes.packets.push_back({stretch.first + packet, stretch.want.data() + packet, k});
        NoteWritten(changes, stretch, packet, k);
    }
}

std::vector<CHANGES> Compare(const std::vector<MEMORY>& targets)
{
    std::vector<CHANGES> all(targets.size());
    for (size_t i = 0; i < targets.size(); ++i)
        for (const STRETCH& stretch : targets[i].stretches)
            targets[i].InRows() ? CompareRows(stretch, all[i]) : ComparePackets(stretch, all[i]);
    return all;
}

CHANGEPLAN PlanOf(const HEXMEMIMAGE& image, const std::vector<MEMORY>& targets, const std::vector<CHANGES>& all)
{
    CHANGEPLAN plan;
    plan.plan.bootBlockBytes = BootBlockBytes(image);
    plan.readBytes = ReadBytes(targets);
    for (size_t i = 0; i < targets.size(); ++i) {
        const MEMORY& memory = targets[i];
        const CHANGES& changes = all[i];
        (memory.InRows() ? plan.counts.rowsWritten : plan.counts.packetsWritten) += changes.changed;
        (memory.InRows() ? plan.counts.rowsUnchanged : plan.counts.packetsUnchanged) += changes.unchanged;
        for (const MEMORYRUN& erase : changes.erases)
            plan.plan.steps.push_back({true, memory.eraseName, erase.first, erase.bytes});
        // Packets that follow on from each other make one step.
        for (const WRITEPACKET& packet : changes.packets) {
            PLANSTEP* last = plan.plan.steps.empty() ? nullptr : &plan.plan.steps.back();
            if (last && !last->erase && last->first + last->bytes == packet.address)
                last->bytes += packet.bytes;
            else
                plan.plan.steps.push_back({false, memory.writer->name, packet.address, packet.bytes});
        }
        for (const WRITTENRUN& run : changes.written)
            plan.verifyBytes += run.bytes;
    }
    return plan;
}

// The fast way's check of what was written: everything read back and compared.
bool ReadBackWritten(CDemoBoardList& list, const REGIONWRITER& writer, const std::vector<WRITTENRUN>& written,
                     const FASTOPTIONS& options)
{
    for (const WRITTENRUN& run : written) {
        std::vector<std::uint8_t> back;
        if (!ReadRun(list, writer.readCommand, run.first, run.bytes, options, "Failed to send read command",
                     "Bad bootloader response on read", std::string("Verifying ") + writer.name, back))
            return false;
        const auto [e, g] = std::mismatch(run.want, run.want + run.bytes, back.begin());
        if (e != run.want + run.bytes) {
            LogWarning(FormatString("Verify failed at 0x%06lX", static_cast<unsigned long>(run.first + (e - run.want))));
            return false;
        }
    }
    return true;
}

// Plain program's way: every packet read back before the next one is sent.
bool WriteEachReadBack(CDemoBoardList& list, const REGIONWRITER& writer, const std::vector<WRITEPACKET>& packets)
{
    const std::string progressName = std::string("Programming ") + writer.name;
    std::uint64_t total = 0;
    for (const WRITEPACKET& packet : packets)
        total += packet.bytes;
    // The status line and the message pump run as the writers run them: at the first packet, at
    // every 256-byte boundary of the shown value, and at least every 16th packet.
    constexpr int kUpdateEvery = 16;
    int sinceUpdate = kUpdateEvery;
    std::uint64_t written = 0;
    for (const WRITEPACKET& packet : packets) {
        if (list.m_bAbort)
            return false;
        const std::uint32_t shown = writer.showDeviceAddress ? packet.address : packet.address - writer.base;
        if ((shown & 0xFF) == 0 || sinceUpdate >= kUpdateEvery) {
            SetStatusText(FormatString("Write 0x%06X", shown));
            PumpMessages();
            sinceUpdate = 0;
        }
        ++sinceUpdate;
        if (!WritePacketAndReadBack(writer, list, packet.address, packet.data, static_cast<int>(packet.bytes)))
            return false;
        written += packet.bytes;
        ReportProgress(progressName, written, total);
    }
    return true;
}

// Erases the rows that differ and writes what they and the packets that differ must hold.
bool Change(CDemoBoardList& list, const MEMORY& memory, const CHANGES& changes, const CHANGEDOPTIONS& options)
{
    if (changes.changed == 0)
        return true;
    if (!changes.erases.empty() &&
        !EraseRowRuns(list, memory.eraseName, changes.erases, options.fast ? kMaxEraseRows : 1))
        return false;
    const REGIONWRITER& writer = *memory.writer;
    LogMessage(FormatString("Programming %s...", writer.name));
    const bool written = options.fast ? WritePackets(list, writer, changes.packets, options.fastOptions) &&
                                            ReadBackWritten(list, writer, changes.written, options.fastOptions)
                                      : WriteEachReadBack(list, writer, changes.packets);
    if (written && !list.m_bAbort)
        return true;
    LogWarning(FormatString("Failed to program %s", writer.name));
    return false;
}

// "1 row", "3 rows".
std::string Units(std::uint32_t n, const char* unit)
{
    return FormatString("%u %s%s", n, unit, n == 1 ? "" : "s");
}

// The names of the memories compared packet by packet: "EEPROM", "EEPROM and Config".
std::string PacketMemories(const std::vector<MEMORY>& targets)
{
    std::string names;
    for (const MEMORY& memory : targets)
        if (!memory.InRows() && !memory.stretches.empty())
            names += (names.empty() ? "" : " and ") + std::string(memory.writer->name);
    return names;
}

// "3 rows written, 477 rows left as they were; EEPROM: 1 packet written, 1 packet left as it
// was", or as a dry run: "3 rows differ, 477 rows hold their bytes already; ...". Memories not
// taken are left out.
std::string CountsText(const CHANGEDCOUNTS& counts, const std::vector<MEMORY>& targets, bool dryRun)
{
    const auto part = [dryRun](std::uint32_t changed, std::uint32_t unchanged, const char* unit) {
        if (dryRun)
            return FormatString("%s %s, %s %s", Units(changed, unit).c_str(), changed == 1 ? "differs" : "differ",
                                Units(unchanged, unit).c_str(),
                                unchanged == 1 ? "holds its bytes already" : "hold their bytes already");
        return FormatString("%s written, %s left as %s", Units(changed, unit).c_str(), Units(unchanged, unit).c_str(),
                            unchanged == 1 ? "it was" : "they were");
    };
    std::string text;
    if (counts.rowsWritten + counts.rowsUnchanged > 0)
        text = part(counts.rowsWritten, counts.rowsUnchanged, "row");
    if (counts.packetsWritten + counts.packetsUnchanged > 0)
        text += (text.empty() ? "" : "; ") + PacketMemories(targets) + ": " +
                part(counts.packetsWritten, counts.packetsUnchanged, "packet");
    return text;
}

}  // namespace

std::uint64_t CHANGEPLAN::ProgressBytes(bool fast) const
{
    return readBytes + plan.EraseBytes() + plan.WriteBytes() + (fast ? verifyBytes : 0);
}

std::uint64_t ChangedReadBytes(const HEXMEMIMAGE& image, unsigned memories)
{
    return ReadBytes(Targets(ImageOfMemories(image, memories), memories));
}

std::uint64_t ChangedProgressMost(const HEXMEMIMAGE& file, unsigned memories, bool fast)
{
    const HEXMEMIMAGE image = ImageOfMemories(file, memories);
    std::vector<MEMORY> targets = Targets(image, memories);
    for (MEMORY& memory : targets)
        for (STRETCH& stretch : memory.stretches) {
            stretch.have = stretch.want;
            for (std::uint8_t& b : stretch.have)
                b = static_cast<std::uint8_t>(~b);
        }
    return PlanOf(image, targets, Compare(targets)).ProgressBytes(fast);
}

bool ProgramChanged(CDemoBoardList& list, const HEXMEMIMAGE& file, unsigned memories, const CHANGEDOPTIONS& options,
                    CHANGEPLAN& plan)
{
    const HEXMEMIMAGE image = ImageOfMemories(file, memories);
    // Refused before anything is read, as program refuses it.
    if (RefuseToProgram(image, memories))
        return false;
    CBoardOperation& operation = list.Operation();
    if (!operation.Connect())
        return false;
    std::vector<MEMORY> targets = Targets(image, memories);
    bool result = ReadBoard(list, targets, options);
    if (result) {
        // Everything is read before anything changes: a failed read leaves the board as it was.
        const std::vector<CHANGES> changes = Compare(targets);
        plan = PlanOf(image, targets, changes);
        if (options.compared)
            options.compared(plan);
        for (size_t i = 0; result && i < targets.size(); ++i)
            result = Change(list, targets[i], changes[i], options);
    }
    if (result) {
        LogMessage(CountsText(plan.counts, targets, false));
        LogMessage("Programming successful!");
    }
    operation.Disconnect();
    return result;
}

bool DryRunChanged(CDemoBoardList& list, const HEXMEMIMAGE& file, unsigned memories, const CHANGEDOPTIONS& options,
                   CHANGEPLAN& plan, std::string& firmware)
{
    LogMessage("Dry run: nothing is erased or written.");
    const HEXMEMIMAGE image = ImageOfMemories(file, memories);
    if (RefuseToProgram(image, memories))
        return false;
    CBoardOperation& operation = list.Operation();
    if (!operation.Connect()) {
        LogWarning("Failed to open device");
        return false;
    }
    const std::string version = GetFirmwareVersion(list);
    if (version == "(Failed to obtain Version)") {
        operation.Disconnect();
        LogWarning("USB Bootloader Firmware Version " + version);
        return false;
    }
    LogMessage("USB Bootloader Firmware Version " + version);
    std::vector<MEMORY> targets = Targets(image, memories);
    const bool read = ReadBoard(list, targets, options);
    operation.Disconnect();
    if (!read)
        return false;
    plan = PlanOf(image, targets, Compare(targets));
    LogMessage(CountsText(plan.counts, targets, true));
    LogPlan(plan.plan);
    firmware = version;
    return true;
}
