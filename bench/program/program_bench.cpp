// Fast programming and many boards at once, measured as a user runs them: whole ferrow-cli
// processes against `ferrow-vboard serve`, each pair side by side in one run (alternating, five
// runs of each, medians), with a full 30 KB program-memory image.
//
//  1. `program --fast` (and `--fast --pipeline`) against `program`, at the server's default
//     latency; goal <= 0.60 of the time for --fast.
//  2. `program --all` on 8 boards against `program` on one board, at the default latency (goal
//     <= 1.10 of the time) and at latency 0 (goal <= 2).
//  3. The command exchanges of each way of programming, counted in process.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "board/boardlist.h"
#include "board/platform.h"
#include "board/usbapi.h"
#include "bootload/device_ops.h"
#include "bootload/fast_ops.h"
#include "image/hexfile.h"
#include "sim/vboard_protocol.h"
#include "sim/vboard_testing.h"

namespace {

constexpr int kRuns = 5;
constexpr int kGangBoards = 8;

// One server for a set of measurements.
class CBench {
public:
    CBench(const std::string& boards, unsigned latencyUs)
    {
        VBOARDTESTOPTIONS options;
        options.boards = boards;
        options.latencyUs = latencyUs;
        m_pServer = std::make_unique<CVBoardTestServer>(options);
    }

    bool Ready() const
    {
        if (!m_pServer->IsRunning())
            std::fprintf(stderr, "server did not start: %s\n", m_pServer->Error().c_str());
        return m_pServer->IsRunning();
    }

    // Seconds that one ferrow-cli run with these arguments took; negative when it failed. cpu
    // gets the processor seconds (user and system) that the run used.
    double Cli(const std::string& arguments, double& cpu) const
    {
        const std::string command = "KORVAAPI_VIRTUAL='" + m_pServer->SocketPath() + "' '" +
                                    platform::ExecutableFolder() + "ferrow-cli' " + arguments +
                                    " </dev/null >/dev/null 2>&1";
        const double cpuBefore = ChildrenCpu();
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu = ChildrenCpu() - cpuBefore;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "ferrow-cli %s failed (status %d)\n", arguments.c_str(), status);
            return -1;
        }
        return seconds;
    }

    const std::string& SocketPath() const { return m_pServer->SocketPath(); }
    const std::string& Folder() const { return m_pServer->Folder(); }

private:
    // The processor time of the waited-for children so far (the server is not among them until
    // it ends).
    static double ChildrenCpu()
    {
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
        return seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }

    std::unique_ptr<CVBoardTestServer> m_pServer;
};

// Runs a and b alternately kRuns times; prints each and the median ratio b / a. False on failure.
bool SideBySide(const CBench& bench, const char* label, const std::string& a, const std::string& b, double goal)
{
    std::vector<double> as, bs, ratios;
    for (int i = 0; i < kRuns; ++i) {
        double ca = 0, cb = 0;
        const double ta = bench.Cli(a, ca), tb = bench.Cli(b, cb);
        if (ta < 0 || tb < 0)
            return false;
        as.push_back(ta);
        bs.push_back(tb);
        ratios.push_back(tb / ta);
        std::printf("  %s run %d: %.3f s against %.3f s, ratio %.3f (ferrow-cli's own processor time %.2f s "
                    "against %.2f s)\n",
                    label, i + 1, tb, ta, ratios.back(), cb, ca);
    }
    std::printf("%s: median %.3f s against %.3f s, median ratio %.3f", label, Median(bs), Median(as), Median(ratios));
    if (goal > 0)
        std::printf(" (goal <= %.2f)", goal);
    std::printf("\n");
    return true;
}

// The exchanges of one way of programming the image, counted by the board list.
std::uint64_t Exchanges(const HEXMEMIMAGE& image, bool fast, bool pipeline)
{
    CBench bench("boot", 0);
    if (!bench.Ready())
        return 0;
    setenv(kVBoardSocketEnv, bench.SocketPath().c_str(), 1);
    CUsbApi api;
    CDemoBoardList list(api);
    list.SwitchMode(kModeBoot);
    if (!list.SelectByName("TESMAR FS USB 0 (Boot)"))
        return 0;
    list.m_nExchanges = 0;
    FASTOPTIONS options;
    options.pipeline = pipeline;
    const bool ok = fast ? FastProgramDevice(list, image, options) : ProgramDevice(list, image);
    unsetenv(kVBoardSocketEnv);
    return ok ? list.m_nExchanges : 0;
}

std::string Boards(int n)
{
    std::string boards;
    for (int i = 0; i < n; ++i)
        boards += i ? ",boot" : "boot";
    return boards;
}

}  // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    PrintLoad();
    const HEXMEMIMAGE image = FullImage();

    std::printf("exchanges for a full 30 KB image: program %llu, program --fast %llu, --fast --pipeline %llu\n",
                static_cast<unsigned long long>(Exchanges(image, false, false)),
                static_cast<unsigned long long>(Exchanges(image, true, false)),
                static_cast<unsigned long long>(Exchanges(image, true, true)));

    {
        CBench bench("boot", kVBoardDefaultLatencyUs);
        if (!bench.Ready())
            return 1;
        const std::string hex = bench.Folder() + "/full.hex";
        if (!SaveHexFile(image, hex))
            return 1;
        std::printf("latency %u us:\n", kVBoardDefaultLatencyUs);
        if (!SideBySide(bench, "program --fast / program", "program -q '" + hex + "'",
                        "program -q --fast '" + hex + "'", 0.60) ||
            !SideBySide(bench, "program --fast --pipeline / program", "program -q '" + hex + "'",
                        "program -q --fast --pipeline '" + hex + "'", 0))
            return 1;
    }

    for (unsigned latency : {kVBoardDefaultLatencyUs, 0u}) {
        CBench bench(Boards(kGangBoards), latency);
        if (!bench.Ready())
            return 1;
        const std::string hex = bench.Folder() + "/full.hex";
        if (!SaveHexFile(image, hex))
            return 1;
        std::printf("latency %u us, %d boards:\n", latency, kGangBoards);
        if (!SideBySide(bench, "program --all (8 boards) / program (1 board)", "program -q -d 0 '" + hex + "'",
                        "program -q --all '" + hex + "'", latency ? 1.10 : 2.0))
            return 1;
    }
    PrintLoad();
    return 0;
}
