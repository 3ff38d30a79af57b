// Programming only what changed against programming everything, measured as a user runs them:
// whole ferrow-cli processes against `ferrow-vboard serve` at its default latency, a full 30 KB
// program-memory image, each pair side by side in one run (alternating, five runs of each,
// medians). Prints each figure beside its goal and exits 1 when a goal is missed.
//
//  1. A one-row change: `program --changed --fast` after one row was poked behind ferrow's back,
//     against `program --fast`; goal <= 0.25 of its time.
//  2. Every row changed: `program --changed --fast` of another image in which every row differs,
//     against `program --fast`; goal <= 1.25 of its time.
//  3. Without goals: the same one-row change with --pipeline against `program --fast --pipeline`,
//     and plain `program --changed` against plain `program`.
//  4. The command exchanges of each, counted in process at latency 0.
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "board/boardlist.h"
#include "board/platform.h"
#include "board/usbapi.h"
#include "bootload/changed_program.h"
#include "bootload/fast_ops.h"
#include "image/hexfile.h"
#include "sim/vboard_client.h"
#include "sim/vboard_protocol.h"
#include "sim/vboard_testing.h"

namespace {

constexpr int kRuns = 5;
constexpr std::uint32_t kRows = 480;

// The full image with every byte moved on by one: every row differs from FullImage's.
HEXMEMIMAGE OtherFullImage()
{
    HEXMEMIMAGE image = FullImage();
    CByteBuf& data = image.FindRegion(0x00)->blocks[0]->data;
    for (std::int32_t i = 0; i < data.GetSize(); ++i)
        data.GetData()[i] = static_cast<std::uint8_t>((data.GetData()[i] + 1) % 0xFF);
    return image;
}

// One server with one bootloader board, and the means to change its memory behind ferrow's back.
class CBench {
public:
    explicit CBench(unsigned latencyUs)
    {
        VBOARDTESTOPTIONS options;
        options.boards = "boot";
        options.latencyUs = latencyUs;
        m_pServer = std::make_unique<CVBoardTestServer>(options);
        if (m_pServer->IsRunning() && m_Control.Connect(m_pServer->SocketPath()) == 0) {
            std::vector<VBOARDINFO> boards;
            if (m_Control.ListBoards(boards) == 0 && !boards.empty())
                m_nBoard = boards.front().id;
        }
    }

    bool Ready() const
    {
        if (m_nBoard == 0)
            std::fprintf(stderr, "server did not start: %s\n", m_pServer->Error().c_str());
        return m_nBoard != 0;
    }

    const std::string& SocketPath() const { return m_pServer->SocketPath(); }
    std::string File(const std::string& name) const { return m_pServer->Folder() + "/" + name; }

    // Inverts one byte of row n of the application area.
    bool PokeRow(std::uint32_t n)
    {
        const std::uint32_t address = 0x0800 + (n % kRows) * 64 + 17;
        std::vector<std::uint8_t> byte;
        if (m_Control.PeekMemory(m_nBoard, address, 1, byte) != 0)
            return false;
        byte[0] = static_cast<std::uint8_t>(~byte[0]);
        return m_Control.PokeMemory(m_nBoard, address, byte) == 0;
    }

    // Seconds that one ferrow-cli run with these arguments took; negative when it failed.
    double Cli(const std::string& arguments) const
    {
        const std::string command = "KORVAAPI_VIRTUAL='" + SocketPath() + "' '" + platform::ExecutableFolder() +
                                    "ferrow-cli' " + arguments + " </dev/null >/dev/null 2>&1";
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "ferrow-cli %s failed (status %d)\n", arguments.c_str(), status);
            return -1;
        }
        return seconds;
    }

private:
    std::unique_ptr<CVBoardTestServer> m_pServer;
    CVBoardClient m_Control;
    std::uint32_t m_nBoard = 0;
};

// Runs a and b alternately kRuns times, each after its own preparation; prints each and the
// median ratio b / a beside the goal (none when 0). False when a run failed or the goal was
// missed.
bool SideBySide(CBench& bench, const char* label, const std::string& a, const std::string& b,
                const std::function<bool(int)>& beforeB, double goal)
{
    std::vector<double> as, bs, ratios;
    for (int i = 0; i < kRuns; ++i) {
        const double ta = bench.Cli(a);
        if (ta < 0 || !beforeB(i))
            return false;
        const double tb = bench.Cli(b);
        if (tb < 0)
            return false;
        as.push_back(ta);
        bs.push_back(tb);
        ratios.push_back(tb / ta);
        std::printf("  %s run %d: %.3f s against %.3f s, ratio %.3f\n", label, i + 1, tb, ta, ratios.back());
    }
    const double ratio = Median(ratios);
    std::printf("%s: median %.3f s against %.3f s, median ratio %.3f", label, Median(bs), Median(as), ratio);
    if (goal <= 0) {
        std::printf("\n");
        return true;
    }
    const bool met = ratio <= goal;
    std::printf(" (goal <= %.2f: %s)\n", goal, met ? "met" : "MISSED");
    return met;
}

// The exchanges of one way of programming, counted by the board list on a board that holds
// `held` with `pokedRows` rows changed behind ferrow's back.
std::uint64_t Exchanges(const HEXMEMIMAGE& held, std::uint32_t pokedRows, const HEXMEMIMAGE& image, bool changed,
                        bool fast, bool pipeline)
{
    CBench bench(0);
    if (!bench.Ready())
        return 0;
    setenv(kVBoardSocketEnv, bench.SocketPath().c_str(), 1);
    CUsbApi api;
    CDemoBoardList list(api);
    list.SwitchMode(kModeBoot);
    bool ok = list.SelectByName("TESMAR FS USB 0 (Boot)") && FastProgramDevice(list, held);
    for (std::uint32_t n = 0; ok && n < pokedRows; ++n)
        ok = bench.PokeRow(n * 7);
    list.m_nExchanges = 0;
    FASTOPTIONS fastOptions;
    fastOptions.pipeline = pipeline;
    if (ok && changed) {
        CHANGEDOPTIONS options;
        options.fast = fast;
        options.fastOptions = fastOptions;
        CHANGEPLAN plan;
        ok = ProgramChanged(list, image, kAllMemories, options, plan);
    } else if (ok) {
        ok = fast ? FastProgramDevice(list, image, fastOptions) : ProgramDevice(list, image);
    }
    unsetenv(kVBoardSocketEnv);
    return ok ? list.m_nExchanges : 0;
}

unsigned long long Count(std::uint64_t exchanges) { return static_cast<unsigned long long>(exchanges); }

}  // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    PrintLoad();
    const HEXMEMIMAGE image = FullImage();
    const HEXMEMIMAGE other = OtherFullImage();

    std::printf("exchanges for a full 30 KB image: program %llu, program --fast %llu; program --changed with one "
                "row changed %llu, --changed --fast %llu; --changed --fast with every row changed %llu\n",
                Count(Exchanges(image, 0, image, false, false, false)), Count(Exchanges(image, 0, image, false, true, false)),
                Count(Exchanges(image, 1, image, true, false, false)), Count(Exchanges(image, 1, image, true, true, false)),
                Count(Exchanges(other, 0, image, true, true, false)));

    CBench bench(kVBoardDefaultLatencyUs);
    if (!bench.Ready())
        return 1;
    const std::string hex = bench.File("full.hex");
    const std::string otherHex = bench.File("other.hex");
    if (!SaveHexFile(image, hex) || !SaveHexFile(other, otherHex))
        return 1;
    const auto pokeOneRow = [&bench](int run) { return bench.PokeRow(static_cast<std::uint32_t>(run) * 97); };
    const auto nothing = [](int) { return true; };
    std::printf("latency %u us:\n", kVBoardDefaultLatencyUs);
    bool met = true;
    met = SideBySide(bench, "one row: program --changed --fast / program --fast", "program -q --fast '" + hex + "'",
                     "program -q --changed --fast '" + hex + "'", pokeOneRow, 0.25) &&
          met;
    // program --fast leaves the one image, --changed the other: every row differs each time.
    met = SideBySide(bench, "every row: program --changed --fast / program --fast", "program -q --fast '" + hex + "'",
                     "program -q --changed --fast '" + otherHex + "'", nothing, 1.25) &&
          met;
    met = SideBySide(bench, "one row: program --changed --fast --pipeline / program --fast --pipeline",
                     "program -q --fast --pipeline '" + hex + "'", "program -q --changed --fast --pipeline '" + hex + "'",
                     pokeOneRow, 0) &&
          met;
    met = SideBySide(bench, "one row: program --changed / program", "program -q '" + hex + "'",
                     "program -q --changed '" + hex + "'", pokeOneRow, 0) &&
          met;
    PrintLoad();
    return met ? 0 : 1;
}
