// Program Device of a full 32 KB program memory image, then Read Device, against the virtual
// board server: the host's time per command exchange with no modelled USB time, and how close
// the total comes to exchanges x latency with the server's default latency (five runs of each in
// turns, medians). Prints each figure beside its goal and exits 1 when a goal is missed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "board/boardlist.h"
#include "board/usbapi.h"
#include "bootload/device_ops.h"
#include "sim/vboard_protocol.h"
#include "sim/vboard_testing.h"

namespace {

struct RUN {
    std::uint64_t exchanges = 0;
    double seconds = 0;
    double librarySeconds = 0;  // inside the transport library's write and read
    bool ok = false;
};

// Shims around the library's transfers that add up the time spent inside them, so that the
// host's own share of an exchange can be told apart from the transport's.
PFN_KORVAWrite g_pfnWrite = nullptr;
PFN_KORVARead g_pfnRead = nullptr;
double g_librarySeconds = 0;

double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

uint32_t TimedWrite(KORVAHANDLE h, void* data, uint32_t length, uint32_t* actual, uint32_t timeout)
{
    const auto start = std::chrono::steady_clock::now();
    const uint32_t result = g_pfnWrite(h, data, length, actual, timeout);
    g_librarySeconds += Since(start);
    return result;
}

uint32_t TimedRead(KORVAHANDLE h, void* data, uint32_t length, uint32_t* actual, uint32_t timeout)
{
    const auto start = std::chrono::steady_clock::now();
    const uint32_t result = g_pfnRead(h, data, length, actual, timeout);
    g_librarySeconds += Since(start);
    return result;
}

RUN ProgramAndRead(unsigned latencyUs)
{
    VBOARDTESTOPTIONS options;
    options.boards = "boot";
    options.latencyUs = latencyUs;
    CVBoardTestServer server(options);
    RUN run;
    if (!server.IsRunning()) {
        std::fprintf(stderr, "server did not start: %s\n", server.Error().c_str());
        return run;
    }
    setenv(kVBoardSocketEnv, server.SocketPath().c_str(), 1);
    CUsbApi api;
    g_pfnWrite = api.m_pfnWrite;
    g_pfnRead = api.m_pfnRead;
    api.m_pfnWrite = TimedWrite;
    api.m_pfnRead = TimedRead;
    g_librarySeconds = 0;
    CDemoBoardList list(api);
    list.SwitchMode(kModeBoot);
    if (!list.SelectByName("TESMAR FS USB 0 (Boot)")) {
        std::fprintf(stderr, "no board\n");
        return run;
    }
    const HEXMEMIMAGE image = FullImage();
    HEXMEMIMAGE read;
    const auto start = std::chrono::steady_clock::now();
    const bool programmed = ProgramDevice(list, image);
    const bool readBack = ReadDevice(list, read, false);
    run.seconds = Since(start);
    run.librarySeconds = g_librarySeconds;
    run.exchanges = list.m_nExchanges;
    run.ok = programmed && readBack;
    return run;
}

// Five runs of each, in turns, since one run on a shared machine can catch another program's
// burst; the median is the figure.
constexpr int kRuns = 5;

}  // namespace

int main()
{
    PrintLoad();
    const unsigned latency = kVBoardDefaultLatencyUs;
    std::vector<double> perExchange, hostShare, ratios;
    for (int i = 0; i < kRuns; ++i) {
        const RUN fast = ProgramAndRead(0);
        const RUN slow = ProgramAndRead(latency);
        if (!fast.ok || !slow.ok)
            return 1;
        const double n = static_cast<double>(fast.exchanges);
        perExchange.push_back(fast.seconds * 1e6 / n);
        hostShare.push_back((fast.seconds - fast.librarySeconds) * 1e6 / n);
        std::printf("latency 0 us, run %d: %llu exchanges in %.3f s: %.1f us per exchange in all, of which %.2f us in "
                    "ferrow's own code\n",
                    i + 1, static_cast<unsigned long long>(fast.exchanges), fast.seconds, perExchange.back(),
                    hostShare.back());
        const double modelled = static_cast<double>(slow.exchanges) * latency * 1e-6;
        ratios.push_back(slow.seconds / modelled);
        std::printf("latency %u us, run %d: %llu exchanges in %.3f s, exchanges x latency = %.3f s, ratio %.4f\n",
                    latency, i + 1, static_cast<unsigned long long>(slow.exchanges), slow.seconds, modelled,
                    ratios.back());
    }
    const double median = Median(perExchange), medianHost = Median(hostShare);
    std::printf("latency 0 us: of the time per exchange %.2f us in ferrow's own code and %.1f us inside the "
                "transport library and the server\n",
                medianHost, median - medianHost);
    bool met = Judge("latency 0 us: median us per exchange in all", median, 30);
    const std::string label = "latency " + std::to_string(latency) + " us: median ratio to exchanges x latency";
    met = Judge(label.c_str(), Median(ratios), 1.03) && met;
    PrintLoad();
    return met ? 0 : 1;
}
