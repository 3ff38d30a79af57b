// Times ferrow's HEX reader and writer on one file, for bench/hex/run.sh.
//   bench_hex generate FILE   writes a 2 MiB program-memory image in 16-byte records
//   bench_hex time FILE [N]   loads and saves FILE N times (default 5), prints the best times:
//                             "load SECONDS" and "save SECONDS"
//   bench_hex run PROGRAM ARGS...
//                             runs the program once as a whole process (its output thrown
//                             away), prints its wall time and
//                             peak resident memory: "seconds SECONDS" and "rss_kib KIB". This
//                             process stays small, so the child's peak is its own.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image/hexfile.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

int Generate(const std::string& path)
{
    HEXMEMIMAGE image;
    CByteBuf bytes;
    std::string data(2 << 20, '\0');
    unsigned state = 12345;
    for (char& c : data) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    bytes.SetData(reinterpret_cast<const std::uint8_t*>(data.data()), static_cast<std::int32_t>(data.size()));
    image.FindRegion(kRegionProgram)->AddBlock(0x0000, bytes);
    std::string error;
    if (!SaveHexFile(image, path, &error)) {
        std::fprintf(stderr, "bench_hex: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    return 0;
}

int Time(const std::string& path, int rounds)
{
    double bestLoad = 1e9;
    double bestSave = 1e9;
    const std::string out = path + ".ferrow-out.hex";
    for (int i = 0; i < rounds; ++i) {
        HEXMEMIMAGE image;
        const auto start = std::chrono::steady_clock::now();
        if (!LoadHexFile(image, path) || !image.HasData()) {
            std::fprintf(stderr, "bench_hex: %s did not load\n", path.c_str());
            return 1;
        }
        const auto loaded = std::chrono::steady_clock::now();
        if (!SaveHexFile(image, out)) {
            std::fprintf(stderr, "bench_hex: %s not written\n", out.c_str());
            return 1;
        }
        const auto saved = std::chrono::steady_clock::now();
        bestLoad = std::min(bestLoad, Seconds(loaded - start));
        bestSave = std::min(bestSave, Seconds(saved - loaded));
    }
    std::remove(out.c_str());
    std::printf("load %.6f\nsave %.6f\n", bestLoad, bestSave);
    return 0;
}

int Run(char** argv)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        // Its output is not what is measured.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    if (wait4(child, &status, 0, &usage) != child)
        return 1;
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_hex: %s failed (status %d)\n", argv[0], status);
        return 1;
    }
    std::printf("seconds %.6f\nrss_kib %ld\n", seconds, usage.ru_maxrss);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string(argv[1]) == "generate")
        return Generate(argv[2]);
    if (argc >= 3 && std::string(argv[1]) == "time")
        return Time(argv[2], argc >= 4 ? std::max(1, std::atoi(argv[3])) : 5);
    if (argc >= 3 && std::string(argv[1]) == "run")
        return Run(argv + 2);
    std::fprintf(stderr, "usage: bench_hex generate FILE | bench_hex time FILE [ROUNDS] | bench_hex run PROGRAM ARGS...\n");
    return 2;
}
