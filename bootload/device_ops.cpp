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
constexpr std::int32_t kEraseSize = 0x7800;

// The block's bytes without their trailing 0xFF bytes: erased flash already holds those.
CByteBuf WithoutTrailingBlank(const CByteBuf& data)
{
    std::int32_t size = data.GetSize();
    const std::uint8_t* bytes = data.GetData();
    while (size > 0 && bytes[size - 1] == 0xFF)
        --size;
    CByteBuf trimmed;
    if (size > 0)
        trimmed.SetData(bytes, size);
    return trimmed;
}

const HEXMEMREGION* Region(const HEXMEMIMAGE& image, std::uint32_t code) { return image.FindRegion(code); }

// Runs the writer over every block of the region; every block is attempted even after one fails.
template <typename Writer>
bool ProgramBlocks(const HEXMEMIMAGE& image, std::uint32_t code, CDemoBoardList& list, Writer writer)
{
    bool result = true;
    if (const HEXMEMREGION* region = Region(image, code)) {
        for (const auto& block : region->blocks)
            result = writer(*block, list) && result;
    }
    return result;
}

bool ProgramSteps(CDemoBoardList& list, const HEXMEMIMAGE& image)
{
    if (!EraseRegion(0x00, list))
        return false;
    bool result = ProgramBlocks(image, 0x00, list, [](const HEXMEMBLOCK& block, CDemoBoardList& l) {
        return ProgramFlash(WithoutTrailingBlank(block.data), l, block.address);
    });
    if (!result)
        return false;
    result = ProgramBlocks(image, 0xF0, list, [](const HEXMEMBLOCK& block, CDemoBoardList& l) {
        return ProgramEeprom(block.data, l, block.address);
    });
    if (!result)
        return false;
    if (!EraseRegion(0x20, list))
        return false;
    result = ProgramBlocks(image, 0x20, list, [](const HEXMEMBLOCK& block, CDemoBoardList& l) {
        return ProgramUserId(block.data, l, block.address);
    });
    if (!result)
        return false;
    result = ProgramBlocks(image, 0x30, list, [](const HEXMEMBLOCK& block, CDemoBoardList& l) {
        return ProgramConfig(block.data, l, block.address);
    });
    if (result)
        LogMessage("Programming successful!");
    return result;
}

}  // namespace

bool ProgramWithSteps(CDemoBoardList& list, const HEXMEMIMAGE& image, const std::function<bool()>& steps)
{
    // Refused before anything is erased: the board would be left without its application.
    if (RefuseUnfit(image, EFitUse::Program))
        return false;
    CBoardOperation& operation = list.Operation();
    if (!operation.Connect())
        return false;
    // The steps stop at an abort and fail; steps that ran to their end said so, and an abort
    // asked for only after that changes nothing of what they did.
    const bool result = steps();
    operation.Disconnect();
    return result;
}

bool ProgramDevice(CDemoBoardList& list, const HEXMEMIMAGE& image)
{
    return ProgramWithSteps(list, image, [&] { return ProgramSteps(list, image); });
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
    for (size_t i = 0; i < std::size(kRuns); ++i) {
        buffers[i] = ReadRegion(kRuns[i].readCode, list, kRuns[i].start, kRuns[i].count);
        all = all && buffers[i].has_value();
    }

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
        if (readBack(check)) {
            const auto bad = std::find_if(check.begin(), check.end(), [](std::uint8_t b) { return b != 0xFF; });
            if (bad == check.end()) {
                LogMessage("Erase Completed and Verified.");
                result = true;
            } else {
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
    const bool reset = ResetBoard(list);
    if (reset)
        LogMessage("Board has been Reset");
    else
        LogWarning("Failed to Reset board");
    operation.Disconnect();
    return reset;
}

namespace {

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
    if (first >= end)
        return EVerifyResult::Same;
    const std::uint32_t count = end - first;
    std::vector<std::uint8_t> actual;
    if (!read(run, run.deviceBase + first, count, actual))
        return EVerifyResult::Failed;
    const std::uint8_t* expected = block.data.GetData() + (first - block.address);
    const auto [e, g] = std::mismatch(expected, expected + count, actual.begin());
    if (e == expected + count)
        return EVerifyResult::Same;
    const std::uint32_t offset = static_cast<std::uint32_t>(e - expected);
    LogWarning(FormatString("Verify failed at 0x%06X: Expected(0x%02X) Actual(0x%02X)",
                            (run.imageCode << 16) + first + offset, static_cast<unsigned>(*e),
                            static_cast<unsigned>(*g)));
    return EVerifyResult::Differs;
}

}  // namespace

EVerifyResult VerifyWithReader(CDemoBoardList& list, const HEXMEMIMAGE& image, const VerifyReader& read)
{
    LogMessage("Verifying Device...");
    // Such a file cannot match what program leaves on the board.
    if (RefuseUnfit(image, EFitUse::Verify))
        return EVerifyResult::Differs;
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
        for (const auto& block : region->blocks) {
            result = VerifyBlock(run, *block, read);
            if (result != EVerifyResult::Same)
                break;
        }
        if (result != EVerifyResult::Same)
            break;
    }
    operation.Disconnect();
    if (list.m_bAbort)
        return EVerifyResult::Failed;
    if (result == EVerifyResult::Same)
        LogMessage("Verify successful!");
    return result;
}

EVerifyResult VerifyDevice(CDemoBoardList& list, const HEXMEMIMAGE& image)
{
    return VerifyWithReader(list, image, [&list](const VERIFYRUN& run, std::uint32_t address, std::uint32_t count,
                                                 std::vector<std::uint8_t>& out) {
        const std::optional<CByteBuf> actual =
            ReadRegion(run.readCode, list, address, static_cast<std::int32_t>(count));
        if (!actual || actual->GetSize() != static_cast<std::int32_t>(count)) {
            if (!list.m_bAbort)
                LogWarning("Failed to read");
            return false;
        }
        out.assign(actual->GetData(), actual->GetData() + count);
        return true;
    });
}
