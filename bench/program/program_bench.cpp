// Fast programming and many boards at once, measured as a user runs them: whole ferrow-cli
// processes against `ferrow-vboard serve`, each pair side by side in one run (alternating, five
// runs of each, medians), with a full 30 KB program-memory image. Prints each figure beside its
// goal and exits 1 when a goal is missed.
//
//  1. `program --fast` (and `--fast --pipeline`) against `program`, at the server's default
//     latency; goal <= 0.60 of the time for --fast. Against the protocol's minimum (exchanges x
//     latency; with --pipeline, two exchanges in flight): goals <= 1.04 and <= 1.01.
//  2. Processor time while `program --fast` runs at the default latency, on 1 board and with
//     --all on 8: ferrow-cli's and the server's per exchange, and both together per busy board
//     as a share of a core (goal <= 0.05). Beside it, in turns with those runs, the floor: a
//     minimal sender and receiver of as many exchanges, one sleep per exchange on each side
//     (sleep_floor.h). With --base DIR the same runs alternate with the ferrow-cli and
//     ferrow-vboard of another build in DIR, side by side: wall time goal <= 1.02 of theirs.
//  3. `program --all` on 8 boards against `program` on one, at the default latency (goal <= 1.10
//     of the time) and at latency 0 (goal <= 1.45); on 16 and 32 boards at latency 0 against as
//     many `program` processes at once (goal <= 1.00).
//  4. The command exchanges of each way of programming, counted in process.
//
// Usage: program_bench [--base DIR] [--only LIST]
// LIST names the figures to measure, separated by commas: fast (1), cpu (2), gang (3), gang0 (3 at
// latency 0 only); every figure without it. The exchanges are always counted.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/program/sleep_floor.h"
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

// What one ferrow-cli run took.
struct RUN {
    double seconds = -1; // negative: it failed
    double cpu = 0;      // ferrow-cli's processor seconds (user and system)
    double serverCpu = 0; // the server's during the run
};

// One server for a set of measurements, and the ferrow-cli that works it (this build's, or the
// one in bin).
class CBench {
public:
    CBench(const std::string& boards, unsigned latencyUs, const std::string& bin = std::string())
        : m_bin(bin.empty() ? platform::ExecutableFolder() : bin)
    {
        VBOARDTESTOPTIONS options;
        options.boards = boards;
        options.latencyUs = latencyUs;
        const std::string program = bin.empty() ? std::string() : bin + "ferrow-vboard";
        VBoardSetEnvironment("FERROW_VBOARD", program);
        m_pServer = std::make_unique<CVBoardTestServer>(options);
        VBoardSetEnvironment("FERROW_VBOARD", std::string());
    }

    bool Ready() const
    {
        if (!m_pServer->IsRunning())
            std::fprintf(stderr, "server did not start: %s\n", m_pServer->Error().c_str());
        return m_pServer->IsRunning();
    }

    // One ferrow-cli run with these arguments.
    RUN Cli(const std::string& arguments) const { return Shell(Command(arguments), "ferrow-cli " + arguments); }

    // n `ferrow-cli program FILE` processes at once, one on each of the first n boards.
    RUN Separate(int n, const std::string& file) const
    {
        std::string script = "p=''; ";
        for (int i = 0; i < n; ++i)
            script += Command("program -q -d " + std::to_string(i) + " '" + file + "'") + " & p=\"$p $!\"; ";
        script += "s=0; for q in $p; do wait $q || s=1; done; exit $s";
        return Shell("sh -c '" + Escaped(script) + "'", std::to_string(n) + " program processes");
    }

    const std::string& SocketPath() const { return m_pServer->SocketPath(); }
    const std::string& Folder() const { return m_pServer->Folder(); }

private:
    std::string Command(const std::string& arguments) const
    {
        return "KORVAAPI_VIRTUAL='" + m_pServer->SocketPath() + "' '" + m_bin + "ferrow-cli' " + arguments +
               " </dev/null >/dev/null 2>&1";
    }

    static std::string Escaped(const std::string& text)
    {
        std::string out;
        for (char c : text)
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out;
    }

    RUN Shell(const std::string& command, const std::string& what) const
    {
        RUN run;
        const double cpuBefore = ChildrenCpu(), serverBefore = m_pServer->ProcessorSeconds();
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.cpu = ChildrenCpu() - cpuBefore;
        run.serverCpu = m_pServer->ProcessorSeconds() - serverBefore;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::fprintf(stderr, "%s failed (status %d)\n", what.c_str(), status);
        else
            run.seconds = seconds;
        return run;
    }

    // The processor time of the waited-for children so far (the server is not among them until
    // it ends).
    static double ChildrenCpu()
    {
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
        return seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }

    std::string m_bin;
    std::unique_ptr<CVBoardTestServer> m_pServer;
};

// Runs a and b alternately kRuns times; prints each and the median ratio b / a beside the goal.
// False when a run failed or the goal was missed.
bool SideBySide(const char* label, const std::function<RUN()>& a, const std::function<RUN()>& b, double goal,
                std::vector<double>* bSeconds = nullptr)
{
    std::vector<double> as, bs, ratios;
    for (int i = 0; i < kRuns; ++i) {
        const RUN ra = a(), rb = b();
        if (ra.seconds < 0 || rb.seconds < 0)
            return false;
        as.push_back(ra.seconds);
        bs.push_back(rb.seconds);
        ratios.push_back(rb.seconds / ra.seconds);
        std::printf("  %s run %d: %.3f s against %.3f s, ratio %.3f (ferrow-cli's own processor time %.2f s "
                    "against %.2f s)\n",
                    label, i + 1, rb.seconds, ra.seconds, ratios.back(), rb.cpu, ra.cpu);
    }
    if (bSeconds)
        *bSeconds = bs;
    std::printf("  %s: median %.3f s against %.3f s\n", label, Median(bs), Median(as));
    return Judge(label, Median(ratios), goal);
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

// The full image saved beside the bench's server.
std::string SaveImage(const CBench& bench, const HEXMEMIMAGE& image)
{
    const std::string hex = bench.Folder() + "/full.hex";
    return SaveHexFile(image, hex) ? hex : std::string();
}

// Processor time of `program --fast` at the default latency on n boards (--all beyond one),
// this build alone or alternating with the build in base.
bool ProcessorTime(const HEXMEMIMAGE& image, int boards, std::uint64_t exchanges, const std::string& base)
{
    struct SIDE {
        const char* name;
        std::unique_ptr<CBench> bench;
        std::string hex;
        std::vector<RUN> runs;
    };
    std::vector<SIDE> sides;
    sides.push_back({"this build", std::make_unique<CBench>(Boards(boards), kVBoardDefaultLatencyUs), "", {}});
    if (!base.empty())
        sides.push_back({"base", std::make_unique<CBench>(Boards(boards), kVBoardDefaultLatencyUs, base), "", {}});
    for (SIDE& side : sides) {
        if (!side.bench->Ready() || (side.hex = SaveImage(*side.bench, image)).empty())
            return false;
    }
    const std::string all = boards > 1 ? "--all " : "";
    std::vector<SLEEPFLOOR> floors;
    for (int i = 0; i < kRuns; ++i) {
        floors.push_back(MeasureSleepFloor(boards, exchanges, kVBoardDefaultLatencyUs));
        const SLEEPFLOOR& floor = floors.back();
        if (floor.seconds < 0)
            return false;
        std::printf("  %d board(s), floor, run %d: %.3f s, sender %.3f s and receiver %.3f s of processor time\n",
                    boards, i + 1, floor.seconds, floor.senderCpu, floor.receiverCpu);
        for (SIDE& side : sides) {
            const RUN run = side.bench->Cli("program -q --fast " + all + "'" + side.hex + "'");
            if (run.seconds < 0)
                return false;
            side.runs.push_back(run);
            std::printf("  %d board(s), %s, run %d: %.3f s, ferrow-cli %.3f s and server %.3f s of processor "
                        "time\n",
                        boards, side.name, i + 1, run.seconds, run.cpu, run.serverCpu);
        }
    }
    bool met = true;
    const double perExchange = 1e6 / (double(exchanges) * boards);
    {
        std::vector<double> seconds, sender, receiver, share;
        for (const SLEEPFLOOR& floor : floors) {
            seconds.push_back(floor.seconds);
            sender.push_back(floor.senderCpu * perExchange);
            receiver.push_back(floor.receiverCpu * perExchange);
            share.push_back((floor.senderCpu + floor.receiverCpu) / (floor.seconds * boards));
        }
        std::printf("  %d board(s), floor: median %.3f s; processor time per exchange: sender %.1f us, receiver "
                    "%.1f us\n",
                    boards, Median(seconds), Median(sender), Median(receiver));
        const std::string label = std::to_string(boards) +
                                  " board(s), floor (one sleep per exchange on each side): cores per busy board";
        Judge(label.c_str(), Median(share), 0);
    }
    for (const SIDE& side : sides) {
        std::vector<double> seconds, client, server, share;
        for (const RUN& run : side.runs) {
            seconds.push_back(run.seconds);
            client.push_back(run.cpu * perExchange);
            server.push_back(run.serverCpu * perExchange);
            share.push_back((run.cpu + run.serverCpu) / (run.seconds * boards));
        }
        std::printf("  %d board(s), %s: median %.3f s; processor time per exchange: ferrow-cli %.1f us, server "
                    "%.1f us\n",
                    boards, side.name, Median(seconds), Median(client), Median(server));
        const std::string label = std::to_string(boards) + " board(s), " + side.name +
                                  ": ferrow-cli and server, cores per busy board";
        met = Judge(label.c_str(), Median(share), &side == &sides.front() ? 0.05 : 0) && met;
    }
    if (sides.size() == 2) {
        std::vector<double> ratios;
        for (int i = 0; i < kRuns; ++i)
            ratios.push_back(sides[0].runs[i].seconds / sides[1].runs[i].seconds);
        const std::string label = std::to_string(boards) + " board(s): wall time of this build / base";
        met = Judge(label.c_str(), Median(ratios), 1.02) && met;
    }
    return met;
}

// The figures that --only names, or all of them; empty when a name is unknown.
std::set<std::string> Figures(const std::string& list)
{
    const std::set<std::string> known{"fast", "cpu", "gang", "gang0"};
    if (list.empty())
        return known;
    std::set<std::string> figures;
    std::istringstream names(list);
    for (std::string name; std::getline(names, name, ',');) {
        if (!known.count(name))
            return {};
        figures.insert(name);
    }
    if (figures.count("gang"))
        figures.insert("gang0");
    return figures;
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string base, only;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--base" && i + 1 < argc) {
            base = std::string(argv[++i]) + "/";
        } else if (argument == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else {
            only = "?";
            break;
        }
    }
    const std::set<std::string> figures = Figures(only);
    if (figures.empty()) {
        std::fprintf(stderr, "usage: program_bench [--base DIR] [--only fast,cpu,gang,gang0]\n");
        return 2;
    }
    PrintLoad();
    const HEXMEMIMAGE image = FullImage();

    const std::uint64_t plain = Exchanges(image, false, false), fast = Exchanges(image, true, false),
                        pipelined = Exchanges(image, true, true);
    std::printf("exchanges for a full 30 KB image: program %llu, program --fast %llu, --fast --pipeline %llu\n",
                static_cast<unsigned long long>(plain), static_cast<unsigned long long>(fast),
                static_cast<unsigned long long>(pipelined));
    if (!plain || !fast || !pipelined)
        return 1;
    bool met = true;

    if (figures.count("fast")) {
        CBench bench("boot", kVBoardDefaultLatencyUs);
        const std::string hex = bench.Ready() ? SaveImage(bench, image) : std::string();
        if (hex.empty())
            return 1;
        std::printf("latency %u us:\n", kVBoardDefaultLatencyUs);
        const auto run = [&bench, &hex](const char* options) {
            return [&bench, &hex, options] { return bench.Cli(std::string("program -q ") + options + "'" + hex + "'"); };
        };
        std::vector<double> fastSeconds, pipelinedSeconds;
        met = SideBySide("program --fast / program", run(""), run("--fast "), 0.60, &fastSeconds) && met;
        met = SideBySide("program --fast --pipeline / program", run(""), run("--fast --pipeline "), 0,
                         &pipelinedSeconds) &&
              met;
        const double latency = kVBoardDefaultLatencyUs * 1e-6;
        met = Judge("program --fast / exchanges x latency", Median(fastSeconds) / (double(fast) * latency), 1.04) &&
              met;
        met = Judge("program --fast --pipeline / (exchanges x latency / 2)",
                    Median(pipelinedSeconds) / (double(pipelined) * latency / 2), 1.01) &&
              met;
    }

    if (figures.count("cpu")) {
        std::printf("processor time at latency %u us%s:\n", kVBoardDefaultLatencyUs,
                    base.empty() ? "" : (", side by side with " + base).c_str());
        for (int boards : {1, kGangBoards})
            met = ProcessorTime(image, boards, fast, base) && met;
    }

    std::vector<unsigned> gangLatencies;
    if (figures.count("gang"))
        gangLatencies.push_back(kVBoardDefaultLatencyUs);
    if (figures.count("gang0"))
        gangLatencies.push_back(0);
    for (unsigned latency : gangLatencies) {
        CBench bench(Boards(kGangBoards), latency);
        const std::string hex = bench.Ready() ? SaveImage(bench, image) : std::string();
        if (hex.empty())
            return 1;
        std::printf("latency %u us, %d boards:\n", latency, kGangBoards);
        met = SideBySide("program --all (8 boards) / program (1 board)",
                         [&] { return bench.Cli("program -q -d 0 '" + hex + "'"); },
                         [&] { return bench.Cli("program -q --all '" + hex + "'"); }, latency ? 1.10 : 1.45) &&
              met;
    }
    if (figures.count("gang0")) {
        for (int boards : {16, 32}) {
            CBench bench(Boards(boards), 0);
            const std::string hex = bench.Ready() ? SaveImage(bench, image) : std::string();
            if (hex.empty())
                return 1;
            std::printf("latency 0 us, %d boards:\n", boards);
            const std::string label = "program --all / " + std::to_string(boards) + " program processes at once";
            met = SideBySide(label.c_str(), [&] { return bench.Separate(boards, hex); },
                             [&] { return bench.Cli("program -q --all '" + hex + "'"); }, 1.00) &&
                  met;
        }
    }
    PrintLoad();
    return met ? 0 : 1;
}
