/*
 * Works out which erases and writes programming an image would take, as a list of steps, and logs
 * them. The dry run checks the image first, then connects only to read the firmware version, and
 * plans after disconnecting. Planning itself needs no board.
 */
#include "bootload/program_plan.h"

#include <algorithm>

#include "app/format.h"
#include "app/report.h"
#include "board/boardlist.h"
#include "board/bootcmd.h"
#include "board/operation.h"
#include "bootload/board_fit.h"
#include "bootload/device_ops.h"
#include "bootload/writers.h"

namespace {

// Exclusive end: less kBootloaderEnd (0x0800) it leaves 0x7800 bytes, the same size as kEraseSize
// in fast_ops.cpp. The two must stay equal for the plan to match that erase.
constexpr std::uint32_t kFlashEnd = 0x008000;
constexpr std::uint32_t kUserIdRow = 64;

// The device address where a region's block address 0 goes, and the memory's name.
struct WRITTEN {
    unsigned memory;
    std::uint32_t region;
    std::uint32_t deviceBase;
    const char* name;
};
// The table order is the order of the steps. FLASH and EEPROM both start at device address 0, so
// only the name tells their steps apart.
constexpr WRITTEN kWritten[] = {
    {kMemoryFlash, kRegionProgram, 0x000000, "FLASH"},
    {kMemoryEeprom, kRegionEeprom, 0x000000, "EEPROM"},
    {kMemoryUserId, kRegionUserId, 0x200000, "UserID"},
    {kMemoryConfig, kRegionConfig, 0x300000, "Config"},
};

void PlanWrites(PROGRAMPLAN& plan, const HEXMEMIMAGE& image, const WRITTEN& written)
{
    for (const auto& block : image.FindRegion(written.region)->blocks) {
        std::uint32_t first = block->address;
        std::uint32_t end = first + static_cast<std::uint32_t>(std::max(block->data.GetSize(), 0));
        if (written.region == kRegionProgram) {
            // Erased flash already holds the trailing 0xFF bytes, and the bootloader's area is
            // never written.
            const std::uint8_t* bytes = block->data.GetData();
            // A block at 0x0800 with 32 bytes, the last 20 of them 0xFF, ends at 0x080C instead of
            // 0x0820.
            while (end > first && bytes[end - 1 - block->address] == 0xFF)
                --end;
            first = std::max(first, kBootloaderEnd);
        }
        // A program block wholly below kBootloaderEnd now has end below first; without this test
        // the unsigned difference would wrap to a huge size.
        if (end > first)
            plan.steps.push_back({false, written.name, written.deviceBase + first, end - first});
    }
}

}  // namespace

std::uint64_t PROGRAMPLAN::EraseBytes() const
{
    std::uint64_t bytes = 0;
    for (const PLANSTEP& step : steps)
        bytes += step.erase ? step.bytes : 0;
    return bytes;
}

std::uint64_t PROGRAMPLAN::WriteBytes() const
{
    std::uint64_t bytes = 0;
    for (const PLANSTEP& step : steps)
        bytes += step.erase ? 0 : step.bytes;
    return bytes;
}

PROGRAMPLAN PlanProgram(const HEXMEMIMAGE& file, unsigned memories)
{
    const HEXMEMIMAGE image = ImageOfMemories(file, memories);
    PROGRAMPLAN plan;
    plan.bootBlockBytes = BootBlockBytes(image);
    for (const WRITTEN& written : kWritten) {
        // The filtered image already has no bytes for this memory, but its erase step would still
        // be added without this skip.
        if ((memories & written.memory) == 0)
            continue;
        // The erase covers the whole application area whatever the image holds, and comes before
        // the writes that rely on erased flash.
        if (written.memory == kMemoryFlash)
            plan.steps.push_back({true, "FLASH", kBootloaderEnd, kFlashEnd - kBootloaderEnd});
        if (written.memory == kMemoryUserId)
            plan.steps.push_back({true, "UserData", written.deviceBase, kUserIdRow});
        PlanWrites(plan, image, written);
    }
    return plan;
}

void LogPlan(const PROGRAMPLAN& plan)
{
    // The second address is the last byte, not the end: the flash erase shows as 0x000800 to
    // 0x007FFF (30720 bytes). No step has zero bytes, so the subtraction cannot fall below first.
    for (const PLANSTEP& step : plan.steps)
        LogMessage(FormatString("Would %s %s 0x%06X to 0x%06X (%u bytes)", step.erase ? "erase" : "write", step.memory,
                                step.first, step.first + step.bytes - 1, step.bytes));
    LogMessage(FormatString("Dry run: would erase %llu bytes and write %llu bytes; nothing was changed.",
                            static_cast<unsigned long long>(plan.EraseBytes()),
                            static_cast<unsigned long long>(plan.WriteBytes())));
}

bool DryRunProgram(CDemoBoardList& list, const HEXMEMIMAGE& image, unsigned memories, PROGRAMPLAN& plan,
                   std::string& firmware)
{
    LogMessage("Dry run: nothing is erased or written.");
    if (RefuseToProgram(ImageOfMemories(image, memories), memories))
        return false;
    CBoardOperation& operation = list.Operation();
    if (!operation.Connect()) {
        LogWarning("Failed to open device");
        return false;
    }
    const std::string version = GetFirmwareVersion(list);
    // Disconnecting before the version is judged closes the connection on both outcomes.
    operation.Disconnect();
    if (version == "(Failed to obtain Version)") {
        LogWarning("USB Bootloader Firmware Version " + version);
        return false;
    }
    LogMessage("USB Bootloader Firmware Version " + version);
    // The outputs plan and firmware are set only from here on, so a false return leaves them as
    // the caller passed them.
    plan = PlanProgram(image, memories);
    LogPlan(plan);
    firmware = version;
    return true;
}
