// Program Device in the desktop program against `ferrow-cli program`, measured as a user meets
// them: whole processes programming a full 30 KB program-memory image into the same board of
// `ferrow-vboard serve` (default latency), in turns (alternating, five runs of each after one
// unmeasured run of each, medians).
//
//  - wall time of `gui_bench --program-device FILE` (offscreen: start, Load HEX File, Program
//    Device, exit) against `ferrow-cli program FILE`; goal <= 1.05
//  - processor time (user + system) of the same processes, from wait4; goal <= 1.10
//  - for reading the processor time: what starting alone costs each side (`gui_bench
//    --first-window`: start, main window shown and painted, exit; `ferrow-cli list`), and the
//    ratio of the two processor times without it (no goal)
//
// Usage: gui_program_bench [--bin DIR]   DIR holds the ferrow-cli, gui_bench and libkorvaapi.so
// to measure (default: the folder of gui_program_bench).
// Prints each figure beside its goal; exit status 1 when a goal is missed, 2 when it cannot run.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "board/platform.h"
#include "image/hexfile.h"
#include "sim/vboard_protocol.h"
#include "sim/vboard_testing.h"

extern char** environ;

namespace {

constexpr int kRuns = 5;
constexpr double kWallGoal = 1.05;
constexpr double kCpuGoal = 1.10;

struct RUN {
    double wall = -1; // seconds; negative when the run failed
    double cpu = 0;   // user + system seconds of the process
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

// Runs the program as a whole process with KORVAAPI_VIRTUAL naming the socket. Its output is
// thrown away; what it writes to stderr is kept in errors and shown when it fails.
RUN RunProcess(const std::vector<std::string>& args, const std::string& socket, const std::string& errors)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "KORVAAPI_VIRTUAL=", 17) != 0)
            env.emplace_back(*e);
    env.push_back(std::string(kVBoardSocketEnv) + "=" + socket);
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    RUN run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0)
        return run;
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        const int log = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(log >= 0 ? log : null, STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
        return run;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "gui_program_bench: %s failed (status %d); its errors:\n", args[0].c_str(), status);
        if (std::FILE* log = std::fopen(errors.c_str(), "r")) {
            char line[512];
            while (std::fgets(line, sizeof line, log))
                std::fputs(line, stderr);
            std::fclose(log);
        }
        return run;
    }
    run.wall = wall;
    run.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    return run;
}

bool Report(const char* label, const std::vector<double>& gui, const std::vector<double>& cli,
            const std::vector<double>& ratios, double goal)
{
    const double ratio = Median(ratios);
    const bool met = ratio <= goal;
    std::printf("%s: median %.3f s against %.3f s, median ratio %.3f (goal <= %.2f) %s\n", label, Median(gui),
                Median(cli), ratio, goal, met ? "met" : "MISSED");
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string bin = platform::ExecutableFolder();
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--bin" && i + 1 < argc) {
            bin = std::string(argv[++i]) + "/";
        } else {
            std::fprintf(stderr, "usage: gui_program_bench [--bin DIR]\n");
            return 2;
        }
    }
    const std::string cli = bin + "ferrow-cli", gui = bin + "gui_bench";
    for (const std::string& program : {cli, gui}) {
        if (access(program.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "gui_program_bench: %s not found\n", program.c_str());
            return 2;
        }
    }
    PrintLoad();

    VBOARDTESTOPTIONS options;
    options.boards = "boot";
    options.latencyUs = kVBoardDefaultLatencyUs;
    CVBoardTestServer server(options);
    if (!server.IsRunning()) {
        std::fprintf(stderr, "gui_program_bench: server did not start: %s\n", server.Error().c_str());
        return 2;
    }
    const std::string hex = server.Folder() + "/full.hex";
    if (!SaveHexFile(FullImage(), hex))
        return 2;
    const std::vector<std::string> cliArgs{cli, "program", hex}, guiArgs{gui, "--program-device", hex};
    const std::string errors = server.Folder() + "/errors.txt";
    const auto run = [&](const std::vector<std::string>& args) { return RunProcess(args, server.SocketPath(), errors); };

    // One run of each first, unmeasured, so that neither side pays for a cold start alone.
    if (run(cliArgs).wall < 0 || run(guiArgs).wall < 0)
        return 2;
    std::vector<double> cliWall, guiWall, wallRatios, cliCpu, guiCpu, cpuRatios;
    for (int i = 0; i < kRuns; ++i) {
        const RUN c = run(cliArgs);
        const RUN g = run(guiArgs);
        if (c.wall < 0 || g.wall < 0)
            return 2;
        cliWall.push_back(c.wall);
        guiWall.push_back(g.wall);
        wallRatios.push_back(g.wall / c.wall);
        cliCpu.push_back(c.cpu);
        guiCpu.push_back(g.cpu);
        cpuRatios.push_back(g.cpu / c.cpu);
        std::printf("  run %d: desktop program %.3f s (processor %.3f s) against ferrow-cli %.3f s (processor "
                    "%.3f s), ratios %.3f and %.3f\n",
                    i + 1, g.wall, g.cpu, c.wall, c.cpu, wallRatios.back(), cpuRatios.back());
    }
    // Starting alone, in turns too.
    std::vector<double> cliStart, guiStart;
    for (int i = 0; i < kRuns; ++i) {
        const RUN c = run({cli, "list"}), g = run({gui, "--first-window"});
        if (c.wall < 0 || g.wall < 0)
            return 2;
        cliStart.push_back(c.cpu);
        guiStart.push_back(g.cpu);
    }
    const double guiWork = Median(guiCpu) - Median(guiStart), cliWork = Median(cliCpu) - Median(cliStart);
    std::printf("starting alone: desktop program %.3f s processor (first window), ferrow-cli %.3f s (list); "
                "processor time without it %.3f s against %.3f s, ratio %.3f\n",
                Median(guiStart), Median(cliStart), guiWork, cliWork, guiWork / cliWork);
    const bool wallMet = Report("Program Device / ferrow-cli program, wall time", guiWall, cliWall, wallRatios, kWallGoal);
    const bool cpuMet = Report("Program Device / ferrow-cli program, processor time", guiCpu, cliCpu, cpuRatios, kCpuGoal);
    PrintLoad();
    return wallMet && cpuMet ? 0 : 1;
}
