/*
 * Programs, reads, erases, verifies and resets a board, each operation running between Connect and
 * Disconnect on the list's CBoardOperation. ProgramWith, EraseWithSteps and VerifyWithReader hold
 * the fixed frame (connection, order, messages, result) and take the board access as callables;
 * ProgramDevice, EraseDevice and VerifyDevice pass in ones built on the region functions.
 * Programming and verifying first narrow the image to the named memories and may refuse it, all
 * before connecting. An abort reaches this code through list.m_bAbort, which reading and verifying
 * check after their transfers.
 */
#include "bootload/device_ops.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "app/format.h"
#include "app/report.h"
#include "board/bootcmd.h"
#include "board/boardlist.h"
#include "board/operation.h"
#include "bootload/board_fit.h"
#include "bootload/listing.h"
#include "bootload/writers.h"

namespace {

constexpr std::uint32_t kFlashEnd = 0x008000;
// 0x8000 - 0x0800: the flash above the bootloader's area.
constexpr std::int32_t kEraseSize = 0x7800;

// The block's bytes without their trailing 0xFF bytes: erased flash already holds those.
CByteBuf WithoutTrailingBlank(const CByteBuf& data)
{
    std::int32_t size = data.GetSize();
    const std::uint8_t* bytes = data.GetData();
    // Only the tail is cut: 12 FF 34 FF FF becomes 12 FF 34, and a block of nothing but 0xFF
    // becomes empty. This is right only for memory erased beforehand, as ProgramSteps does for
    // flash.
    while (size > 0 && bytes[size - 1] == 0xFF)
        --size;
    CByteBuf trimmed;
    if (size > 0)
        trimmed.SetData(bytes, size);
    return trimmed;
}

// Runs the writer over every block of the region; every block is attempted even after one fails.
template <typename Writer>
bool ProgramBlocks(const HEXMEMREGION& region, CDemoBoardList& list, Writer writer)
{
    bool result = true;
    // The writer stands left of && so that it still runs when result is already false. A region
    // without blocks counts as success.
    for (const auto& block : region.blocks)
        result = writer(*block, list) && result;
    return result;
}

// The page's way: one row per erase command, every packet read back at once.
PROGRAMMETHOD PacketByPacket(CDemoBoardList& list)
{
    PROGRAMMETHOD method;
    method.eraseFlash = [&list] { return EraseRegion(kRegionProgram, list); };
    method.eraseUserId = [&list] { return EraseRegion(kRegionUserId, list); };
    method.writeRegion = [&list](const HEXMEMREGION& region) {
        switch (region.code) {
        case kRegionProgram:
            return ProgramBlocks(region, list, [](const HEXMEMBLOCK& block, CDemoBoardList& l) {
                return ProgramFlash(WithoutTrailingBlank(block.data), l, block.address);
            });
        case kRegionEeprom:
            // Passed untrimmed, unlike flash: no erase comes first here, so a trailing 0xFF must
            // be written to replace an old value.
            return ProgramBlocks(region, list, [](const HEXMEMBLOCK& block, CDemoBoardList& l) {
                return ProgramEeprom(block.data, l, block.address);
            });
        case kRegionUserId:
            return ProgramBlocks(region, list, [](const HEXMEMBLOCK& block, CDemoBoardList& l) {
                return ProgramUserId(block.data, l, block.address);
            });
        default:
            return ProgramBlocks(region, list, [](const HEXMEMBLOCK& block, CDemoBoardList& l) {
                return ProgramConfig(block.data, l, block.address);
            });
        }
    };
    return method;
}

// The steps of the named memories, in their order; the first that fails ends the run.
bool ProgramSteps(const HEXMEMIMAGE& image, unsigned memories, const PROGRAMMETHOD& method)
{
    // Dereferenced directly, so the image must have an entry for each named region, even if it
    // holds no blocks.
    const auto write = [&](std::uint32_t code) { return method.writeRegion(*image.FindRegion(code)); };
    // The && keeps the write from starting on flash whose erase failed.
    if ((memories & kMemoryFlash) && !(method.eraseFlash() && write(kRegionProgram)))
        return false;
    if ((memories & kMemoryEeprom) && !write(kRegionEeprom))
        return false;
    if ((memories & kMemoryUserId) && !(method.eraseUserId() && write(kRegionUserId)))
        return false;
    if ((memories & kMemoryConfig) && !write(kRegionConfig))
        return false;
    LogMessage("Programming successful!");
    return true;
}

}  // namespace

bool RefuseToProgram(const HEXMEMIMAGE& image, unsigned memories)
{
    if (RefuseUnfit(image, EFitUse::Program))
        return true;
    // Only for a partial selection; with all memories named, RefuseUnfit above is the sole judge.
    if (memories != kAllMemories && !image.HasData()) {
        LogWarning(FormatString("The file holds no data for %s; nothing was programmed.", MemoryNames(memories).c_str()));
        return true;
    }
    return false;
}

bool ProgramWith(CDemoBoardList& list, const HEXMEMIMAGE& image, unsigned memories, const PROGRAMMETHOD& method)
{
    const HEXMEMIMAGE taken = ImageOfMemories(image, memories);
    // Refused before anything is erased: the board would be left without its application.
    if (RefuseToProgram(taken, memories))
        return false;
    CBoardOperation& operation = list.Operation();
    if (!operation.Connect())
        return false;
    // The steps stop at an abort and fail; steps that ran to their end said so, and an abort
    // asked for only after that changes nothing of what they did.
    const bool result = ProgramSteps(taken, memories, method);
    operation.Disconnect();
    return result;
}

bool ProgramDevice(CDemoBoardList& list, const HEXMEMIMAGE& image, unsigned memories)
{
    return ProgramWith(list, image, memories, PacketByPacket(list));
}

bool ReadDevice(CDemoBoardList& list, HEXMEMIMAGE& image, bool listImage)
{
    image.Clear();
    LogMessage("Reading Device...");
    CBoardOperation& operation = list.Operation();
    if (!operation.Connect()) {
        LogWarning("Failed to open device");
        return false;
    }

    // Where a run is read and where it lands differ: user ID, configuration and device ID all use
    // read code 0x30 but go to the image regions 0x20, 0x30 and 0x3F. The blockAddress is the low
    // 16 bits of the start, so 0x3FFFFE becomes 0xFFFE in region 0x3F.
    struct RUN {
        std::uint32_t readCode;
        std::uint32_t start;
        std::int32_t count;
        std::uint32_t imageCode;
        std::uint16_t blockAddress;
    };
    static constexpr RUN kRuns[] = {
        {0x00, 0x000000, 0x8000, 0x00, 0x0000}, {0xF0, 0x000000, 0x100, 0xF0, 0x0000},
        {0x30, 0x200000, 8, 0x20, 0x0000},      {0x30, 0x300000, 14, 0x30, 0x0000},
        {0x30, 0x3FFFFE, 2, 0x3F, 0xFFFE},
    };
    std::optional<CByteBuf> buffers[std::size(kRuns)];
    bool all = true;
    // Everything is read into buffers before the image is filled, so a failed run cannot leave it
    // half filled. Later runs are still tried after a failure.
    for (size_t i = 0; i < std::size(kRuns); ++i) {
        buffers[i] = ReadRegion(kRuns[i].readCode, list, kRuns[i].start, kRuns[i].count);
        all = all && buffers[i].has_value();
    }

    // Tested before all, so an aborted read clears the image without the failure warning.
    if (list.m_bAbort) {
        image.Clear();
    } else if (all) {
        for (size_t i = 0; i < std::size(kRuns); ++i) {
            if (HEXMEMREGION* region = image.FindRegion(kRuns[i].imageCode)) {
                region->Clear();
                region->AppendAt(kRuns[i].blockAddress, *buffers[i]);
            }
        }
        image.valid = true;
    } else {
        LogWarning("Failed to read");
        image.Clear();
    }

    if (image.HasData()) {
        if (listImage)
            ListImage(image);
        LogMessage("Read Completed");
    }
    operation.Disconnect();
    SetStatusText("Ready");
    return image.valid && !list.m_bAbort;
}

bool EraseWithSteps(CDemoBoardList& list, const std::function<bool()>& erase,
                    const std::function<bool(std::vector<std::uint8_t>& out)>& readBack)
{
    CBoardOperation& operation = list.Operation();
    if (!operation.Connect())
        return false;
    bool result = false;
    LogMessage(FormatString("Erasing Flash from 0x%04X to 0x%04X...", 0x0800u, 0x7FFFu));
    if (!erase()) {
        LogWarning("Failed to erase.");
    } else {
        LogMessage(FormatString("Verifying Flash from 0x%04X to 0x%04X...", 0x0800u, 0x7FFFu));
        std::vector<std::uint8_t> check;
        // On false nothing is logged here, since readBack has given its reason. On true it must
        // have delivered the whole range, because an empty vector would pass the check.
        if (readBack(check)) {
            const auto bad = std::find_if(check.begin(), check.end(), [](std::uint8_t b) { return b != 0xFF; });
            if (bad == check.end()) {
                LogMessage("Erase Completed and Verified.");
                result = true;
            } else {
                // Index 0 of check is the first byte past the bootloader, so a bad byte at index
                // 0x10 is reported as 0x000810.
                LogWarning(FormatString("Failed at Address 0x%06X: Expected(0xFF) Actual(0x%02X)",
                                        static_cast<unsigned>(kBootloaderEnd + (bad - check.begin())),
                                        static_cast<unsigned>(*bad)));
            }
        }
    }
    operation.Disconnect();
    return result;
}

bool EraseDevice(CDemoBoardList& list)
{
    return EraseWithSteps(list, [&] { return EraseRegion(0x00, list); }, [&](std::vector<std::uint8_t>& out) {
        const std::optional<CByteBuf> check = ReadRegion(0x00, list, kBootloaderEnd, kEraseSize);
        if (!check) {
            LogWarning("Failed to read for verification.");
            return false;
        }
        // Guards the assign below, which copies kEraseSize bytes whatever the buffer holds.
        if (check->GetSize() != kEraseSize) {
            LogWarning("Failed to read all mem for verification.");
            return false;
        }
        out.assign(check->GetData(), check->GetData() + kEraseSize);
        return true;
    });
}

bool ExecuteDevice(CDemoBoardList& list)
{
    CBoardOperation& operation = list.Operation();
    if (!operation.Connect())
        return false;
    // Kept in a variable so that the board is disconnected before the outcome is returned.
    const bool reset = ResetBoard(list);
    if (reset)
        LogMessage("Board has been Reset");
    else
        LogWarning("Failed to Reset board");
    operation.Disconnect();
    return reset;
}

namespace {

// In comparison order. A device address is deviceBase plus the block address: configuration offset
// 4 is read at 0x300004. UserID is filed under image region 0x20 but read with code 0x30.
// VerifyDevice's reader goes by readCode and leaves readCommand alone.
constexpr VERIFYRUN kVerifyRuns[] = {
    {"FLASH", 0x00, 0x00, kCmdReadFlash, 0x000000},
    {"EEPROM", 0xF0, 0xF0, kCmdReadEeprom, 0x000000},
    {"UserID", 0x20, 0x30, kCmdReadConfig, 0x200000},
    {"Config", 0x30, 0x30, kCmdReadConfig, 0x300000},
};

// Compares one block with the board; Same, Differs (logged) or Failed.
EVerifyResult VerifyBlock(const VERIFYRUN& run, const HEXMEMBLOCK& block, const VerifyReader& read)
{
    std::uint32_t first = block.address;
    std::uint32_t end = block.address + static_cast<std::uint32_t>(std::max(block.data.GetSize(), 0));
    if (run.imageCode == 0x00) {
        // The bootloader's own area is never programmed, so it is not compared either.
        first = std::max(first, kBootloaderEnd);
        end = std::min(end, kFlashEnd);
    }
    // Reached for an empty block, or for flash data wholly outside the compared range; nothing is
    // read then.
    if (first >= end)
        return EVerifyResult::Same;
    const std::uint32_t count = end - first;
    std::vector<std::uint8_t> actual;
    if (!read(run, run.deviceBase + first, count, actual))
        return EVerifyResult::Failed;
    // Skips what the clamp cut off. A flash block of 0x20 bytes at 0x07F0 gives first 0x0800, end
    // 0x0810 and count 0x10, and expected starts 0x10 bytes into the data.
    const std::uint8_t* expected = block.data.GetData() + (first - block.address);
    // The end is taken from expected alone, so read must have put at least count bytes into
    // actual.
    const auto [e, g] = std::mismatch(expected, expected + count, actual.begin());
    if (e == expected + count)
        return EVerifyResult::Same;
    const std::uint32_t offset = static_cast<std::uint32_t>(e - expected);
    // Reported by image address, not the device address read: EEPROM offset 5 is read at 0x000005
    // but shown as 0xF00005.
    LogWarning(FormatString("Verify failed at 0x%06X: Expected(0x%02X) Actual(0x%02X)",
                            (run.imageCode << 16) + first + offset, static_cast<unsigned>(*e),
                            static_cast<unsigned>(*g)));
    return EVerifyResult::Differs;
}

}  // namespace

EVerifyResult VerifyWithReader(CDemoBoardList& list, const HEXMEMIMAGE& file, const VerifyReader& read,
                               unsigned memories)
{
    LogMessage("Verifying Device...");
    const HEXMEMIMAGE image = ImageOfMemories(file, memories);
    // Such a file cannot match what program leaves on the board.
    if (RefuseUnfit(image, EFitUse::Verify))
        return EVerifyResult::Differs;
    if (memories != kAllMemories && !image.HasData()) {
        LogWarning(FormatString("The file holds no data for %s; nothing was compared.", MemoryNames(memories).c_str()));
        return EVerifyResult::Differs;
    }
    CBoardOperation& operation = list.Operation();
    if (!operation.Connect()) {
        LogWarning("Failed to open device");
        return EVerifyResult::Failed;
    }
    EVerifyResult result = EVerifyResult::Same;
    for (const VERIFYRUN& run : kVerifyRuns) {
        const HEXMEMREGION* region = image.FindRegion(run.imageCode);
        if (!region)
            continue;
        // Both loops stop at the first block that is not Same, so one difference or read failure
        // ends the comparison and later memories are not read.
        for (const auto& block : region->blocks) {
            result = VerifyBlock(run, *block, read);
            if (result != EVerifyResult::Same)
                break;
        }
        if (result != EVerifyResult::Same)
            break;
    }
    operation.Disconnect();
    // An abort outranks the comparison result, even a Same or a Differs already found.
    if (list.m_bAbort)
        return EVerifyResult::Failed;
    if (result == EVerifyResult::Same)
        LogMessage("Verify successful!");
    return result;
}

EVerifyResult VerifyDevice(CDemoBoardList& list, const HEXMEMIMAGE& image, unsigned memories)
{
    const VerifyReader read = [&list](const VERIFYRUN& run, std::uint32_t address, std::uint32_t count,
                                      std::vector<std::uint8_t>& out) {
        const std::optional<CByteBuf> actual =
            ReadRegion(run.readCode, list, address, static_cast<std::int32_t>(count));
        // A short buffer counts as a failed read, since VerifyBlock relies on count bytes. An
        // abort is left unlogged, so it does not look like a read error.
        if (!actual || actual->GetSize() != static_cast<std::int32_t>(count)) {
            if (!list.m_bAbort)
                LogWarning("Failed to read");
            return false;
        }
        out.assign(actual->GetData(), actual->GetData() + count);
        return true;
    };
    return VerifyWithReader(list, image, read, memories);
}
