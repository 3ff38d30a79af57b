// Feeds arbitrary request bodies to the virtual board server's request handling, on two
// connections, against a boot board and a demo board, with each timing of the server.
#include <cstddef>
#include <cstdint>

#include "sim/vboard_server.h"

namespace {

void Run(const std::uint8_t* data, std::size_t size, EBusTiming timing)
{
    CVBoardHost host(0, std::string(), timing);
    std::string error;
    host.Plug(EFirmware::Bootloader, &error);
    host.Plug(EFirmware::Demo, &error);
    CVBoardHost::CONNECTION conns[2];
    std::size_t pos = 0;
    // Each chunk: one byte (bit 7: which connection, bits 0-6: body length), then the body.
    while (pos < size) {
        const std::uint8_t head = data[pos++];
        const std::size_t length = std::min<std::size_t>(head & 0x7F, size - pos);
        std::vector<std::uint8_t> body(data + pos, data + pos + length);
        pos += length;
        if (body.empty())
            continue;
        // Waiting is not what is tested here: reads and writes return at once.
        const auto op = EVBoardOp(body[0]);
        const bool write = op == EVBoardOp::Write || op == EVBoardOp::StampedWrite || op == EVBoardOp::CarryWrite ||
                           op == EVBoardOp::CarryAheadWrite;
        if ((op == EVBoardOp::Read && body.size() >= 9) || (write && body.size() >= 5)) {
            const std::size_t at = op == EVBoardOp::Read ? 5 : 1;
            for (std::size_t i = 0; i < 4; ++i)
                body[at + i] = 0;
        }
        host.HandleRequest(conns[head >> 7], body, [] { return false; });
    }
    host.Release(conns[0]);
    host.Release(conns[1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Run(data, size, EBusTiming::Latency);
    Run(data, size, EBusTiming::FullSpeed);
    return 0;
}
