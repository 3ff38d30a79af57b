// Listing boards, measured as a user meets it: whole processes against `ferrow-vboard serve`,
// each pair side by side in one run (alternating, five runs of each, medians).
//
//  1. `ferrow-cli list` with 127 boards (boot and demo boards in turn) against `list` with one
//     boot board; goal <= 2.5 of the time.
//  2. The desktop program's first window (`gui_bench --first-window`: start, main window shown
//     and painted, exit) with the same 127 boards against one; goal <= 1.3 of the time.
//  3. The requests that one `ferrow-cli list` sends to the server, counted by a relay between
//     the two, with 1, 32, 64 and 127 boards, and how many of them begin a board listing. A
//     count that grows linearly with the boards makes 127 boards cost about twice 64 boards
//     (goal <= 2.5; a quadratic one makes it nearly 4).
//
// Usage: list_bench [--bin DIR]   DIR holds the ferrow-cli, gui_bench and libkorvaapi.so to
// measure (default: the folder of list_bench), e.g. a copy of another build's bin/ folder.
// Prints each figure beside its goal; exit status 1 when a goal is missed, 2 when it cannot run.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_common.h"
#include "board/platform.h"
#include "sim/vboard_protocol.h"
#include "sim/vboard_testing.h"

extern char** environ;

namespace {

constexpr int kRuns = 5;
constexpr int kManyBoards = 127;

std::string Boards(int n)
{
    std::string boards;
    for (int i = 0; i < n; ++i)
        boards += std::string(i ? "," : "") + (i % 2 ? "demo" : "boot");
    return boards;
}

// Runs the program with the arguments as a whole process, its output thrown away, with
// KORVAAPI_VIRTUAL naming the socket. Returns the wall seconds, negative when it failed.
double RunProcess(const std::vector<std::string>& args, const std::string& socket, bool mustSucceed)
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

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return -1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (mustSucceed && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
        std::fprintf(stderr, "list_bench: %s failed (status %d)\n", args[0].c_str(), status);
        return -1;
    }
    return seconds;
}

std::unique_ptr<CVBoardTestServer> StartServer(int boards)
{
    VBOARDTESTOPTIONS options;
    options.boards = Boards(boards);
    options.latencyUs = kVBoardDefaultLatencyUs;
    auto server = std::make_unique<CVBoardTestServer>(options);
    if (!server->IsRunning()) {
        std::fprintf(stderr, "list_bench: server did not start: %s\n", server->Error().c_str());
        return nullptr;
    }
    return server;
}

// Runs the program on one board and on many in turn; prints each pair and the medians, and the
// median ratio beside its goal. Returns 0 when met, 1 when missed, 2 when a run failed.
int SideBySide(const char* label, const std::vector<std::string>& args, const CVBoardTestServer& one,
               const CVBoardTestServer& many, double goal)
{
    std::vector<double> ones, manys, ratios;
    // One run of each first, unmeasured, so that neither side pays for a cold start alone.
    RunProcess(args, one.SocketPath(), false);
    RunProcess(args, many.SocketPath(), false);
    for (int i = 0; i < kRuns; ++i) {
        const double a = RunProcess(args, one.SocketPath(), true);
        const double b = RunProcess(args, many.SocketPath(), true);
        if (a < 0 || b < 0)
            return 2;
        ones.push_back(a);
        manys.push_back(b);
        ratios.push_back(b / a);
        std::printf("  %s run %d: %.1f ms with %d boards against %.1f ms with one, ratio %.2f\n", label, i + 1,
                    b * 1e3, kManyBoards, a * 1e3, ratios.back());
    }
    const double ratio = Median(ratios);
    const bool met = ratio <= goal;
    std::printf("%s: median %.1f ms with %d boards against %.1f ms with one, median ratio %.2f (goal <= %.2f) %s\n",
                label, Median(manys) * 1e3, kManyBoards, Median(ones) * 1e3, ratio, goal, met ? "met" : "MISSED");
    return met ? 0 : 1;
}

// Sits between the clients and a server's socket, passes every byte on unchanged, and counts the
// request frames that the clients send (u32 length, then the body whose first byte is the op).
class CCountingRelay {
public:
    CCountingRelay(const std::string& listenPath, std::string serverPath) : m_server(std::move(serverPath))
    {
        m_listen = Bound(listenPath);
        if (m_listen >= 0)
            m_acceptor = std::thread([this] { Accept(); });
    }

    ~CCountingRelay()
    {
        m_stop = true;
        if (m_acceptor.joinable())
            m_acceptor.join();
        for (std::thread& t : m_relays)
            t.join();
        if (m_listen >= 0)
            close(m_listen);
    }

    bool Ready() const { return m_listen >= 0; }
    std::uint64_t Requests() const { return m_requests; }
    // List requests for the first page (from board id 0): one per board listing.
    std::uint64_t Listings() const { return m_listings; }
    void Reset() { m_requests = m_listings = 0; }

private:
    static sockaddr_un Address(const std::string& path)
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        return addr;
    }

    static int Bound(const std::string& path)
    {
        const sockaddr_un addr = Address(path);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
            if (fd >= 0)
                close(fd);
            return -1;
        }
        return fd;
    }

    void Accept()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const sockaddr_un addr = Address(m_server);
            const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (server < 0 || connect(server, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
                close(client);
                if (server >= 0)
                    close(server);
                continue;
            }
            m_relays.emplace_back([this, client, server] { Relay(client, server); });
        }
    }

    static bool SendAll(int fd, const char* data, ssize_t size)
    {
        while (size > 0) {
            const ssize_t sent = send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            data += sent;
            size -= sent;
        }
        return true;
    }

    void Count(std::vector<std::uint8_t>& pending)
    {
        std::size_t at = 0;
        while (pending.size() - at >= 4) {
            std::uint32_t length = 0;
            std::memcpy(&length, pending.data() + at, 4); // little-endian, as this machine is
            if (pending.size() - at - 4 < length)
                break;
            const std::uint8_t* body = pending.data() + at + 4;
            ++m_requests;
            if (length >= 1 && body[0] == static_cast<std::uint8_t>(EVBoardOp::List)) {
                std::uint32_t first = 0;
                if (length >= 5)
                    std::memcpy(&first, body + 1, 4);
                if (first == 0)
                    ++m_listings;
            }
            at += 4 + length;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
    }

    void Relay(int client, int server)
    {
        std::vector<std::uint8_t> pending;
        char buffer[4096];
        bool open = true;
        while (open && !m_stop) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0)
                continue;
            for (int side = 0; side < 2 && open; ++side) {
                if (!(p[side].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t got = recv(p[side].fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    open = false;
                    break;
                }
                if (side == 0) {
                    pending.insert(pending.end(), buffer, buffer + got);
                    Count(pending);
                }
                open = SendAll(side == 0 ? server : client, buffer, got);
            }
        }
        close(client);
        close(server);
    }

    const std::string m_server;
    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_requests{0}, m_listings{0};
    std::thread m_acceptor;
    std::list<std::thread> m_relays; // touched by the acceptor only, and joined after it ended
};

// The requests of one `ferrow-cli list` at each number of boards; the ratio of 127 boards to 64
// against its goal. Returns 0 when met, 1 when missed, 2 when it could not run.
int CountRequests(const std::string& cli)
{
    std::vector<std::pair<int, std::uint64_t>> figures;
    for (int boards : {1, 32, 64, kManyBoards}) {
        std::unique_ptr<CVBoardTestServer> server = StartServer(boards);
        if (!server)
            return 2;
        const std::string relayPath = server->Folder() + "/relay.sock";
        std::uint64_t requests = 0, listings = 0;
        {
            CCountingRelay relay(relayPath, server->SocketPath());
            if (!relay.Ready() || RunProcess({cli, "list"}, relayPath, true) < 0)
                return 2;
            // The relay has passed on every request by the time the listing could print.
            requests = relay.Requests();
            listings = relay.Listings();
        }
        unlink(relayPath.c_str());
        std::printf("  list with %3d boards: %5llu requests to the server (%.2f per board), %llu board listings\n",
                    boards, static_cast<unsigned long long>(requests), static_cast<double>(requests) / boards,
                    static_cast<unsigned long long>(listings));
        figures.emplace_back(boards, requests);
    }
    const double ratio = static_cast<double>(figures[3].second) / static_cast<double>(figures[2].second);
    const bool met = ratio <= 2.5;
    std::printf("requests of list: %d boards %.2f times 64 boards (goal <= 2.50, linear about 2) %s\n", kManyBoards,
                ratio, met ? "met" : "MISSED");
    return met ? 0 : 1;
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
            std::fprintf(stderr, "usage: list_bench [--bin DIR]\n");
            return 2;
        }
    }
    const std::string cli = bin + "ferrow-cli";
    const std::string gui = bin + "gui_bench";
    if (access(cli.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "list_bench: %s not found\n", cli.c_str());
        return 2;
    }
    PrintLoad();

    int worst = 0;
    const auto note = [&worst](int outcome) { worst = std::max(worst, outcome); };
    {
        std::unique_ptr<CVBoardTestServer> one = StartServer(1), many = StartServer(kManyBoards);
        if (!one || !many)
            return 2;
        note(SideBySide("ferrow-cli list", {cli, "list"}, *one, *many, 2.5));
        if (access(gui.c_str(), X_OK) == 0)
            note(SideBySide("first window", {gui, "--first-window"}, *one, *many, 1.3));
        else
            std::printf("first window: skipped, %s not found (built with the desktop program)\n", gui.c_str());
    }
    note(CountRequests(cli));
    PrintLoad();
    return worst;
}
