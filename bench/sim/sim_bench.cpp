// The virtual board's own costs: what the firmware model takes per packet, and what the server
// adds to one command (write, then read the answer) when no USB time is modelled.
#include <benchmark/benchmark.h>

#include "sim/firmware.h"
#include "sim/vboard_client.h"
#include "sim/vboard_testing.h"

namespace {

const std::vector<std::uint8_t> kRead59{0x01, 59, 0x00, 0x10, 0x00};
const std::vector<std::uint8_t> kWrite16{0x02, 0x10, 0x00, 0x10, 0x00, 1, 2, 3, 4, 5, 6, 7, 8,
                                         9, 10, 11, 12, 13, 14, 15, 16};

void BM_ModelRead59(benchmark::State& state)
{
    CVirtualBoard board(EFirmware::Bootloader, CBoardMemory());
    for (auto _ : state)
        benchmark::DoNotOptimize(board.HandlePacket(kRead59));
}
BENCHMARK(BM_ModelRead59);

void BM_ModelWrite16(benchmark::State& state)
{
    CVirtualBoard board(EFirmware::Bootloader, CBoardMemory());
    for (auto _ : state)
        benchmark::DoNotOptimize(board.HandlePacket(kWrite16));
}
BENCHMARK(BM_ModelWrite16);

void BM_ServerExchange(benchmark::State& state)
{
    CVBoardTestServer server;
    CVBoardPipe out, in;
    if (!server.IsRunning() || out.Open(server.SocketPath(), 1, 0) || in.Open(server.SocketPath(), 1, 1)) {
        state.SkipWithError(server.Error().empty() ? "cannot open the pipes" : server.Error().c_str());
        return;
    }
    std::uint8_t answer[64];
    std::uint32_t actual = 0;
    for (auto _ : state) {
        if (out.Write(kRead59.data(), std::uint32_t(kRead59.size()), &actual, 500) ||
            in.Read(answer, sizeof answer, &actual, 1000)) {
            state.SkipWithError("exchange failed");
            return;
        }
    }
}
BENCHMARK(BM_ServerExchange)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
