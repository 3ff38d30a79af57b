// Starting a virtual board server for a test (static library ferrow_vboard_testing).
//
//     VBOARDTESTOPTIONS options;       // defaults: a boot and a demo board, no latency
//     options.boards = "boot,demo";
//     CVBoardTestServer server(options);
//     ASSERT_TRUE(server.IsRunning()) << server.Error();
//     setenv("KORVAAPI_VIRTUAL", server.SocketPath().c_str(), 1);
//
// The server is `ferrow-vboard serve` run as a child process on a socket in a fresh private
// temporary folder; the constructor returns once the server listens (or failed to start within a
// few seconds). The destructor ends the server (SIGTERM, then SIGKILL) and removes the folder.
// The child runs without LD_PRELOAD, so a test running under umockdev can use it too.
// The program is the one built beside the tests; the environment variable FERROW_VBOARD may name
// another.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "sim/bus_timing.h"

struct VBOARDTESTOPTIONS {
    std::string boards = "boot,demo";  // --boards
    unsigned latencyUs = 0;            // --latency-us; 0 keeps tests fast
    // FullSpeed: --timing full-speed instead of --latency-us.
    EBusTiming timing = EBusTiming::Latency;
    std::string stateDir;              // --state, empty for none
    std::string socketPath;            // --socket, empty for one in the helper's own folder
    std::vector<std::string> extraArgs;
};

class CVBoardTestServer {
public:
    explicit CVBoardTestServer(const VBOARDTESTOPTIONS& options = VBOARDTESTOPTIONS());
    ~CVBoardTestServer();
    CVBoardTestServer(const CVBoardTestServer&) = delete;
    CVBoardTestServer& operator=(const CVBoardTestServer&) = delete;

    bool IsRunning() const;
    const std::string& SocketPath() const { return m_socket; }
    const std::string& Folder() const { return m_folder; }
    // Why the server did not start (its error output included), empty when it runs.
    const std::string& Error() const { return m_error; }
    pid_t Pid() const { return m_pid; }
    // Ends the server now (SIGTERM and wait); returns its exit status (-1 when killed by a signal).
    int Stop();

    // The ferrow-vboard program the helper starts.
    static std::string ProgramPath();

private:
    std::string m_folder;
    std::string m_socket;
    std::string m_error;
    pid_t m_pid = -1;
};
