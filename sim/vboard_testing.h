// Starting a virtual board server for a test (static library ferrow_vboard_testing).
//
//     VBOARDTESTOPTIONS options;       // defaults: a boot and a demo board, no latency
//     options.boards = "boot,demo";
//     CVBoardTestServer server(options);
//     ASSERT_TRUE(server.IsRunning()) << server.Error();
//     VBoardSetEnvironment("KORVAAPI_VIRTUAL", server.SocketPath());
//
// The server is `ferrow-vboard serve` run as a child process, on a socket in a fresh private
// temporary folder, or on tcp:127.0.0.1 with a port the system picks (options.tcp; always so on
// Windows, which has no Unix domain sockets here). The constructor returns once the server
// listens (or failed to start within a few seconds). The destructor ends the server with a
// Shutdown request (killing it only when it does not end in time) and removes the folder.
// On POSIX systems the child runs without LD_PRELOAD, so a test running under umockdev can use
// it too. The program is the one built beside the tests; the environment variable FERROW_VBOARD
// may name another.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/bus_timing.h"

struct VBOARDTESTOPTIONS {
    std::string boards = "boot,demo";  // --boards
    unsigned latencyUs = 0;            // --latency-us; 0 keeps tests fast
    // FullSpeed: --timing full-speed instead of --latency-us.
    EBusTiming timing = EBusTiming::Latency;
    std::string stateDir;              // --state, empty for none
    std::string socketPath;            // --socket, empty for one of the helper's own
    bool tcp = false;                  // the helper's own socket is on TCP
    std::vector<std::string> extraArgs;
};

class CVBoardTestServer {
public:
    explicit CVBoardTestServer(const VBOARDTESTOPTIONS& options = VBOARDTESTOPTIONS());
    ~CVBoardTestServer();
    CVBoardTestServer(const CVBoardTestServer&) = delete;
    CVBoardTestServer& operator=(const CVBoardTestServer&) = delete;

    bool IsRunning() const;
    // Where it listens: the socket's path, or tcp:127.0.0.1:PORT.
    const std::string& SocketPath() const { return m_socket; }
    const std::string& Folder() const { return m_folder; }
    // Why the server did not start (its error output included), empty when it runs.
    const std::string& Error() const { return m_error; }
    // The processor time the server has used so far, in seconds (negative: unknown here).
    double ProcessorSeconds() const;
    // Its error output so far (what it logs).
    std::string Log() const;
    // Ends the server now with a Shutdown request, as the desktop program does, and waits;
    // returns its exit status (-1 when it had to be killed).
    int Stop();

    // The ferrow-vboard program the helper starts.
    static std::string ProgramPath();

private:
    struct CHILD;
    std::string m_folder;
    std::string m_socket;
    std::string m_error;
    std::unique_ptr<CHILD> m_child;
};

// Runs the ferrow-vboard program of ProgramPath with the words of arguments (split at blanks;
// none may need quotes), both of its outputs into output, and returns its exit status (-1 when
// it did not end by itself).
int VBoardRunProgram(const std::string& arguments, std::string* output = nullptr);

// Sets an environment variable of this process (value empty: removes it), on every system.
void VBoardSetEnvironment(const char* name, const std::string& value);
