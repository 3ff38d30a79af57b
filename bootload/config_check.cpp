/*
 * Lays an image's configuration bytes over the 14 defaults and turns settings that break a masked
 * rule into warnings, a question and an edit of the image. ConfigWarnings only computes the texts;
 * CheckConfigBits logs them and asks; the caller then hands the answer to ApplyConfigAnswer, which
 * is the one step that alters the image.
 */
#include "bootload/config_check.h"

#include "bootload/regions.h"

const std::array<CONFIGDEFAULT, 14> kDefaultConfig = {{
    {0x300000, 0x24},
    {0x300001, 0x0E},
    {0x300002, 0x3F},
    {0x300003, 0x1E},
    {0x300004, 0x00},
    {0x300005, 0x81},
    {0x300006, 0x81},
    {0x300007, 0x00},
    {0x300008, 0x0F},
    {0x300009, 0xC0},
    {0x30000A, 0x0F},
    {0x30000B, 0xA0},
    {0x30000C, 0x0F},
    {0x30000D, 0x40},
}};

const char* const kConfigQuestionTitle = "Configuration Data";
const char* const kConfigQuestionText =
    "Configuration data contained in this hex file is\r\ndifferent from the board's default setting.\r\n\n"
    "Using a different setting could cause the bootload\r\ninterface to stop functioning.\r\n\n"
    "Click:\r\nYes - To use the setting contained in the hex file.\r\nNo - To use the board's default setting.\r\n"
    "Cancel - To use the board's current setting.\r\n";

namespace {

// One setting the bootloader needs: the byte at address must satisfy (v & mask) == expected.
struct CONFIGRULE {
    std::uint32_t address;
    std::uint8_t mask;
    // Must have no bits outside mask, or the rule could never hold.
    std::uint8_t expected;
    const char* warning;
};

// In the order in which the settings are checked and reported.
constexpr CONFIGRULE kRules[] = {
    {0x300000, 0x20, 0x20, "USB Clock Selection is not [ clk_src__from_96MHz_PLL/2] "},
    {0x300000, 0x18, 0x00, "CPU Sys Clock Select is not [ no divide (=/2 in PLL mode) ] "},
    {0x300000, 0x07, 0x04, "OSC Select  is not [ div by 5 {20 MHz input} ]"},
    {0x300001, 0x0F, 0x0E, "Oscillator is not [ HS: HS+PLL, USB-HS ]"},
    {0x300002, 0x20, 0x20, "USB Voltage Regulator  is not [ Enabled ]"},
    {0x300003, 0x01, 0x00, "Watchdog Timer is not [ Disabled ]"},
    {0x300005, 0x02, 0x00, " Port B A/D is not [ configured as Digital I/O ]"},
    {0x300006, 0x04, 0x00, " Low Voltage Programming is not [ Disabled ]"},
    {0x30000B, 0xFF, 0xA0, " Table Write Protect Boot is not [ Enabled ]"},
};

}  // namespace

std::vector<std::string> ConfigWarnings(const HEXMEMIMAGE& image)
{
    // Starting from the defaults means a byte the file leaves out counts as its default, which
    // meets each rule and so earns no warning.
    std::array<std::uint8_t, kDefaultConfig.size()> values{};
    for (std::size_t row = 0; row < kDefaultConfig.size(); ++row)
        values[row] = kDefaultConfig[row].value;

    bool differs = false;
    if (const HEXMEMREGION* region = image.FindRegion(kRegionConfig)) {
        const std::uint32_t base = std::uint32_t{RegionUpperWord(kRegionConfig)} << 16;
        for (const auto& block : region->blocks) {
            const std::uint8_t* bytes = block->data.GetData();
            for (std::int32_t j = 0; j < block->data.GetSize(); ++j) {
                const std::uint32_t address = base + ((block->address + static_cast<std::uint32_t>(j)) & 0xFFFF);
                for (std::size_t row = 0; row < kDefaultConfig.size(); ++row) {
                    // Compares with the value merged so far, so where blocks overlap the later one
                    // wins. Addresses outside the table match no row and are ignored.
                    if (kDefaultConfig[row].address == address && values[row] != bytes[j]) {
                        values[row] = bytes[j];
                        differs = true;
                    }
                }
            }
        }
    }

    std::vector<std::string> warnings;
    if (!differs)
        return warnings;
    // Warnings come out in address order, then rule order. A byte 0x20 at 0x300000 passes the
    // masks 0x20 and 0x18, but 0x20 & 0x07 is 0x00 instead of 0x04, so only the OSC Select text is
    // added.
    for (std::size_t row = 0; row < kDefaultConfig.size(); ++row)
        for (const CONFIGRULE& rule : kRules)
            if (rule.address == kDefaultConfig[row].address && (values[row] & rule.mask) != rule.expected)
                warnings.emplace_back(rule.warning);
    return warnings;
}

std::optional<EAnswer> CheckConfigBits(const HEXMEMIMAGE& image)
{
    const std::vector<std::string> warnings = ConfigWarnings(image);
    for (const std::string& warning : warnings)
        LogWarning(warning);
    if (warnings.empty())
        return std::nullopt;
    return AskYesNoCancel(kConfigQuestionTitle, kConfigQuestionText);
}

void ApplyConfigAnswer(HEXMEMIMAGE& image, EAnswer answer)
{
    HEXMEMREGION* region = image.FindRegion(kRegionConfig);
    // Without a configuration region even No adds nothing.
    if (!region || answer == EAnswer::Yes)
        return;
    // Cancel ends with the region left empty; No refills it below.
    region->Clear();
    if (answer == EAnswer::No) {
        std::uint8_t bytes[kDefaultConfig.size()];
        for (std::size_t row = 0; row < kDefaultConfig.size(); ++row)
            bytes[row] = kDefaultConfig[row].value;
        // One block at 0 works because the table has no gaps: row 5 is 0x300005, so the row number
        // is the byte's offset.
        region->AddBlock(0x0000, CByteBuf(bytes, static_cast<std::int32_t>(kDefaultConfig.size())));
    }
}
