// The virtual board server: hosts boards and serves the wire protocol of vboard_protocol.h on a
// Unix domain socket or on TCP (127.0.0.1), one thread per client connection; each board has its own lock, so boards
// are served in parallel. A connection in a quick run of exchanges is served meanwhile by one of
// a few looker threads, which look for the requests of many connections at once.
//
// CVBoardHost is the part without sockets: the boards, their pipes and answer queues, and the
// handling of one request body. CVBoardServer puts it on a listening socket.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "sim/bus_timing.h"
#include "sim/firmware.h"
#include "sim/vboard_protocol.h"
#include "sim/vboard_listener.h"
#include "sim/vboard_socket.h"
#include "sim/vboard_system.h"

class CVBoardHost {
public:
    // One hosted board with its pipes and answer queue (defined with the host's code).
    struct HOSTEDBOARD;

    // What one client connection has open.
    struct CONNECTION {
        bool pipe = false;
        std::uint32_t board = 0;
        std::uint32_t direction = 0;
        std::uint32_t attach = 0; // the board's attachment the pipe belongs to
        std::shared_ptr<HOSTEDBOARD> hosted; // the board of the pipe
        std::uint64_t session = 0;           // the host the pipe belongs to (0: not said)
        // When the client is likely to send its next request (the last written packet's answer
        // is due then; it writes again once it has read it); the epoch when nobody knows.
        std::chrono::steady_clock::time_point nextRequestDue{};
        // The client has asked the server to end (Shutdown, answered Ok).
        bool shutdownAsked = false;
    };

    // timing FullSpeed: the full-speed bus of sim/bus_timing.h; latencyUs is not used then.
    CVBoardHost(std::uint32_t latencyUs, std::string stateDir, EBusTiming timing = EBusTiming::Latency);
    ~CVBoardHost();

    // Adds a board; with a state folder its memories come from there when a state for its id
    // exists. Returns the board's id, or 0 (error says why).
    std::uint32_t Plug(EFirmware firmware, std::string* error);

    // One request body in, its reply body out. clientGone is asked now and then while a read or
    // a write waits, so that a client that left does not keep its pipe. receivedAt is when the
    // request came in: a written packet's modelled latency counts from then, and on the
    // full-speed bus a read's IN transfer is requested then.
    //
    // Boards are served independently: a request on one board's pipe holds only that board's
    // lock, and never while it waits, so no board waits for another.
    //
    // mayWait false: a read or write that would have to wait (for an answer, for room in the
    // answer queue) is not carried out, and an empty reply says so; nothing has changed then.
    std::vector<std::uint8_t> HandleRequest(CONNECTION& conn, std::span<const std::uint8_t> body,
                                            const std::function<bool()>& clientGone,
                                            std::chrono::steady_clock::time_point receivedAt =
                                                std::chrono::steady_clock::now(),
                                            bool mayWait = true);
    // The connection has ended: its pipe closes.
    void Release(CONNECTION& conn);

    // Ends every waiting read (IoError) and refuses further waits.
    void Shutdown();
    bool IsShutDown() const;
    // Whether the time of an exchange is a latency that counts from the packet's send time.
    bool HasLatency() const { return m_timing == EBusTiming::Latency && m_latency.count() > 0; }
    // Writes the state of every board whose memories changed since it was last written.
    // Returns false (error says why) when a state could not be written.
    bool SaveChangedStates(std::string* error);
    // Waits until the host is shut down or the time has passed.
    void WaitForShutdown(std::chrono::milliseconds atMost);

private:
    using Lock = std::unique_lock<std::mutex>;

    std::shared_ptr<HOSTEDBOARD> Find(std::uint32_t id) const;
    // True while the pipe's attachment of its board lasts.
    static bool PipeAlive(const HOSTEDBOARD& b, const CONNECTION& conn);
    void Remove(HOSTEDBOARD& b);
    std::string StatePath(std::uint32_t id) const;

    std::vector<std::uint8_t> List(CVBoardReader& r);
    std::vector<std::uint8_t> Control(EVBoardOp op, CVBoardReader& r);
    // Peek or Poke of board b's memories (b null: no such board).
    static std::vector<std::uint8_t> PeekOrPoke(EVBoardOp op, HOSTEDBOARD* b, CVBoardReader& r);
    std::vector<std::uint8_t> OpenPipe(CONNECTION& conn, CVBoardReader& r);
    std::vector<std::uint8_t> Write(EVBoardOp op, CONNECTION& conn, CVBoardReader& r,
                                    std::chrono::steady_clock::time_point receivedAt,
                                    const std::function<bool()>& clientGone, bool mayWait);
    // Whether the board takes a written packet now, or NAKs it (b's lock held).
    bool TakesPacket(HOSTEDBOARD& b, std::chrono::steady_clock::time_point now) const;
    // Whether a CarryWrite's answer, due at readyAt, goes back with its reply (b's lock held);
    // ahead: also before it is due.
    bool CanCarry(HOSTEDBOARD& b, const CONNECTION& conn, std::chrono::steady_clock::time_point readyAt,
                  bool ahead) const;
    std::vector<std::uint8_t> Read(CONNECTION& conn, CVBoardReader& r, std::chrono::steady_clock::time_point receivedAt,
                                   const std::function<bool()>& clientGone, bool mayWait);

    const std::chrono::microseconds m_latency;
    const EBusTiming m_timing;
    const std::string m_stateDir;
    // Guards the board list and the ids; each board's pipes and answers have their own lock.
    mutable std::mutex m_mutex;
    std::condition_variable m_shutdownChanged;
    std::vector<std::shared_ptr<HOSTEDBOARD>> m_boards; // in id order
    std::uint32_t m_nextId = 1;
    std::atomic<std::uint32_t> m_changes{0};
    std::atomic<bool> m_shutdown{false};
    std::mutex m_saveMutex;
};

struct VBOARDSERVEROPTIONS {
    std::string socketPath;           // a path or tcp:127.0.0.1:PORT; empty: VBoardDefaultSocketPath()
    std::vector<EFirmware> boards;    // plugged at start, numbered from 1
    std::string stateDir;             // empty: memories live only as long as the server
    std::uint32_t latencyUs = kVBoardDefaultLatencyUs;
    EBusTiming timing = EBusTiming::Latency;
};

class CVBoardServer {
public:
    CVBoardServer() = default;
    ~CVBoardServer();
    CVBoardServer(const CVBoardServer&) = delete;
    CVBoardServer& operator=(const CVBoardServer&) = delete;

    // Plugs the boards and starts listening. False (error says why) when the address is not one,
    // the socket belongs to another live server or cannot be made, a board state cannot be
    // read, or (on TCP) this user's key can be neither read nor made.
    bool Start(const VBOARDSERVEROPTIONS& options, std::string* error);
    // Serves until Stop() or a Shutdown request; then closes every connection, writes the
    // boards' states and removes the socket.
    int Run();
    // Makes Run end. Callable from any thread, not from a signal handler (sim/vboard_stop.h
    // hands signals to a thread).
    void Stop();
    // Where it listens: the path, or tcp:127.0.0.1:PORT with the port it was given.
    const std::string& SocketPath() const { return m_path; }

private:
    void Finish();
    // Takes a new connection on, or drops it when the server is full.
    void Admit(CVBoardSocket&& socket);
    // Whether the first request of a TCP connection shows this user's key (counted and logged
    // when it does not).
    bool Admits(std::span<const std::uint8_t> body);

    std::unique_ptr<CVBoardHost> m_host;
    std::string m_path;
    std::string m_stateDir;
    CVBoardListener m_listener;
    bool m_listening = false;
    bool m_tcp = false;
    std::string m_key;                     // this user's key, on TCP
    std::atomic<unsigned> m_refused{0};    // connections refused for their key
    std::unique_ptr<vboard_system::CFineTimerPeriod> m_timerPeriod;
    struct CLIENT {
        CVBoardSocket socket;
        bool admitted = false; // TCP: once it showed the key
        std::thread thread;
        std::atomic<bool> done{false};
        // Whether the connection holds a pipe, and since when it waits for a request (0 while
        // it carries one out), in steady-clock ticks: the longest-idle control connection
        // makes room when the server is full.
        std::atomic<bool> holdsPipe{false};
        std::atomic<std::int64_t> idleSince{0};

        // The connection's state, used by whichever thread serves it at the moment: its own,
        // or a looker it has been lent to (its own thread then waits until it comes back).
        CVBoardHost::CONNECTION conn;
        CVBoardSpin spin;
        // When the connection began to expect its next request, and when bytes last came in.
        std::chrono::steady_clock::time_point expectedSince{}, receivedAt{};
        std::vector<std::uint8_t> buffer; // requests as they came, from start to end
        std::size_t start = 0, end = 0;
        std::vector<std::uint8_t> unsent; // the part of a reply a looker could not send at once
        bool broken = false;              // the connection is over
        std::mutex lendMutex;
        std::condition_variable lendChanged;
        bool lent = false;
    };
    // A thread that looks for the next requests of the connections lent to it, all at once,
    // and serves each request that needs no waiting: a few of them serve every connection in
    // a quick run of exchanges, so that many boards at work need fewer cores than one thread
    // each looking for its own next request.
    struct LOOKER {
        std::thread thread;
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<CLIENT*> incoming; // lent, not yet taken over
        std::atomic<bool> hasIncoming{false};
        std::atomic<int> load{0};      // connections lent to it
        bool stop = false;
    };
    enum class ESTEP { Handled, NeedMore, WouldWait, Broken };
    // Moves the part of the buffer not yet served to its start, making room for what comes.
    static void MoveUnreadToFront(CLIENT& client);
    // Serves the first request in the client's buffer when it has come whole. Without mayWait
    // a request that would wait is left where it is (WouldWait); without blockingSend a reply
    // the socket does not take at once is kept in unsent.
    ESTEP HandleBuffered(CLIENT& client, bool mayWait, bool blockingSend);
    void Serve(CLIENT& client);
    // Lends the connection to the least busy looker and waits until it comes back; false when
    // there is no looker.
    bool Lend(CLIENT& client);
    static void GiveBack(CLIENT& client);
    void Look(LOOKER& looker);
    void StopLookers();
    // Ends the control connection that has waited longest for its next request, to make room
    // for a new one. False when every connection holds a pipe or is busy.
    bool EvictIdleClient();
    std::mutex m_clientsMutex;
    std::list<CLIENT> m_clients;
    std::vector<std::unique_ptr<LOOKER>> m_lookers;
    std::thread m_saver;
};
