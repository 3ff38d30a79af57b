// The transport library's costs: _KORVAGetDeviceCount with four boards attached, and one command
// exchange (a write of the version request and the read of its answer), on the USB backend
// (emulated devices, only when run under the umockdev preload) and on the virtual backend (a
// ferrow-vboard server with no modelled latency).
//
// The emulated USB exchange measures mostly the emulation (each usbfs call is a round trip to
// umockdev's thread); the device count does not touch the devices and is representative.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "emulated_usb.h"
#include "sim/firmware.h"
#include "sim/vboard_testing.h"
#include "usblib/korvaapi.h"

namespace {

constexpr const char* kBoot = "vid_04d8&pid_000b";

bool UnderUmockdev()
{
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

void Exchange(benchmark::State& state, std::uint32_t instance)
{
    KORVAHANDLE out = _KORVAOpen(instance, kBoot, "\\ORVN_EP1", KORVA_DIR_OUT, 0);
    KORVAHANDLE in = _KORVAOpen(instance, kBoot, "\\ORVN_EP1", KORVA_DIR_IN, 0);
    if (out == KORVA_INVALID_HANDLE || in == KORVA_INVALID_HANDLE) {
        state.SkipWithError("cannot open the board's pipes");
        return;
    }
    for (auto _ : state) {
        std::uint8_t request[2] = {0x00, 0x02};
        std::uint8_t answer[64];
        std::uint32_t got = 0;
        if (_KORVAWrite(out, request, 2, nullptr, 500) != 1 || _KORVARead(in, answer, 64, &got, 1000) != 1 ||
            got != 4) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    _KORVAClose(out);
    _KORVAClose(in);
}

void Count(benchmark::State& state)
{
    std::uint32_t count = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(count = _KORVAGetDeviceCount(kBoot));
    state.counters["boards"] = count;
}

// Four emulated boards (two of each firmware) on the USB stack.
void PlugUsbBoards()
{
    static bool plugged = false;
    if (plugged)
        return;
    plugged = true;
    CEmulatedUsb& bus = CEmulatedUsb::Shared();
    for (int port = 1; port <= 4; ++port) {
        const bool boot = port % 2 == 1;
        auto board = std::make_shared<CVirtualBoard>(boot ? EFirmware::Bootloader : EFirmware::Demo,
                                                     boot ? CBoardMemory() : CBoardMemory::WithDemoApplication());
        // In zero time: the figure is the cost of the stack and its emulation, not a bus's frames.
        bus.Plug(boot ? 0x000B : 0x000C, 1, port,
                 [board](std::span<const std::uint8_t> packet) { return board->HandlePacket(packet).answer; },
                 EUsbTiming::Instant);
    }
}

void BM_UsbDeviceCount(benchmark::State& state)
{
    if (!UnderUmockdev()) {
        state.SkipWithError("run under umockdev-wrapper for the USB backend");
        return;
    }
    unsetenv("KORVAAPI_VIRTUAL");
    PlugUsbBoards();
    Count(state);
}

void BM_UsbExchange(benchmark::State& state)
{
    if (!UnderUmockdev()) {
        state.SkipWithError("run under umockdev-wrapper for the USB backend");
        return;
    }
    unsetenv("KORVAAPI_VIRTUAL");
    PlugUsbBoards();
    Exchange(state, 0);
}

CVBoardTestServer& Server()
{
    static CVBoardTestServer server([] {
        VBOARDTESTOPTIONS options;
        options.boards = "boot,demo,boot,demo";
        return options;
    }());
    if (!server.IsRunning())
        throw std::runtime_error(server.Error());
    return server;
}

void BM_VirtualDeviceCount(benchmark::State& state)
{
    setenv("KORVAAPI_VIRTUAL", Server().SocketPath().c_str(), 1);
    Count(state);
    unsetenv("KORVAAPI_VIRTUAL");
}

void BM_VirtualExchange(benchmark::State& state)
{
    setenv("KORVAAPI_VIRTUAL", Server().SocketPath().c_str(), 1);
    // Under the preload the four USB boards come first in the list.
    Exchange(state, UnderUmockdev() ? 4 : 0);
    unsetenv("KORVAAPI_VIRTUAL");
}

} // namespace

BENCHMARK(BM_UsbDeviceCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UsbExchange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VirtualDeviceCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VirtualExchange)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
