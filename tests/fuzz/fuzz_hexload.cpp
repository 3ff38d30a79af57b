// Feeds arbitrary text to the loader. The line-by-line loader, given the text in small pieces,
// must agree with the loader of the whole text on the result, the log and the image. An image
// it accepts must save, load back without a complaint and hold the same bytes at the same
// addresses (the device ID is not saved); the listing and the configuration check must cope with
// whatever was loaded.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/report.h"
#include "bootload/config_check.h"
#include "bootload/listing.h"
#include "image/hexfile.h"
#include "tests/support/piece_source.h"

namespace {

// Keeps the log lines, which both loaders must write alike.
class CLogSink : public IReportSink {
public:
    void SetStatusLine(const std::string&) override {}
    void AppendLogLine(const std::string& line) override { lines.push_back(line); }
    void ClearLog() override { lines.clear(); }
    void PumpMessages() override {}
    EAnswer AskYesNoCancel(const std::string&, const std::string&) override { return EAnswer::Yes; }
    std::vector<std::string> lines;
};

// The blocks of every region as (code, address, bytes).
std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> Blocks(const HEXMEMIMAGE& image)
{
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> blocks;
    for (const HEXMEMREGION& region : image.regions)
        for (const auto& block : region.blocks) {
            const std::uint8_t* data = block->data.GetData();
            blocks.emplace_back(std::uint64_t{region.code} << 16 | block->address,
                                std::vector<std::uint8_t>(data, data + block->data.GetSize()));
        }
    return blocks;
}

std::map<std::uint32_t, std::uint8_t> ByteMap(const HEXMEMIMAGE& image)
{
    std::map<std::uint32_t, std::uint8_t> bytes;
    for (const HEXMEMREGION& region : image.regions) {
        if (region.code == kRegionDeviceId)
            continue;
        for (const auto& block : region.blocks)
            for (std::int32_t i = 0; i < block->data.GetSize(); ++i) {
                const std::uint32_t address = (region.code << 16) + block->address + static_cast<std::uint32_t>(i);
                if (!bytes.emplace(address, block->data.GetData()[i]).second)
                    std::abort(); // two blocks hold the same address
            }
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CLogSink wholeLog;
    HEXMEMIMAGE image;
    bool loaded = false;
    {
        CScopedReportSink scope(&wholeLog);
        loaded = LoadHexText(image, text);
    }
    if (loaded != image.valid)
        std::abort();

    CLogSink streamLog;
    HEXMEMIMAGE streamed;
    CPieceSource source(text, 1 + size % 13);
    {
        CScopedReportSink scope(&streamLog);
        if (LoadHexStream(streamed, source, nullptr, 0) != loaded || streamed.valid != loaded)
            std::abort();
    }
    if (streamLog.lines != wholeLog.lines || Blocks(streamed) != Blocks(image))
        std::abort();

    for (std::uint32_t code : kRegionCodes)
        (void)FormatRegion(code, image);
    (void)ConfigWarnings(image);
    if (!loaded)
        return 0;

    HEXMEMIMAGE again;
    if (!LoadHexText(again, FormatHexImage(image)))
        std::abort();
    if (ByteMap(again) != ByteMap(image))
        std::abort();
    return 0;
}
