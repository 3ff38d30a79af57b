// Client of the virtual board server (`ferrow-vboard`). Used by the transport library's virtual
// backend, by `ferrow-vboard ctl`, by the desktop program's "Virtual board" window and by tests.
//
// Every call returns 0 on success or an errno value: ETIMEDOUT, ENODEV (no such board, or the
// board detached or was unplugged), EBUSY (pipe already open), EBADF (not connected / no pipe
// open), EINVAL (bad argument, or an address that is neither a socket path nor
// tcp:127.0.0.1:PORT), EOVERFLOW (answer longer than the buffer), EIO (server gone or the
// connection broke), or from Connect/Open the errno of connecting (ENOENT, ECONNREFUSED, ...) or
// EACCES: on TCP this user has no key (sim/vboard_key.h), or the server refused it. Nothing
// throws.
//
// Thread-safety: each object is one connection; its calls may come from several threads and are
// carried out one at a time. Close() may be called from another thread while a Read waits: the
// Read then returns EBADF at once. Different objects are independent.
//
// Timing: a call costs one request and one reply on the socket and adds no sleep of its own;
// while replies come within microseconds it looks for the next one briefly before it sleeps
// (CVBoardSpin), as far as the process's look budget allows (CVBoardLookBudget). A Read with
// time-out T and nothing to read returns ETIMEDOUT after about T. A read of an answer carried
// ahead sleeps until shortly before it is due and looks for the rest (VBoardWakeAt).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/board_types.h"
#include "sim/vboard_protocol.h"
#include "sim/vboard_socket.h"
#include "sim/vboard_system.h"

struct VBOARDINFO {
    std::uint32_t id = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string instanceId; // USB\VID_04D8&PID_000B\VBOARD-<id>
    bool attached = false;
    bool led3 = false;
    bool led4 = false;
    bool dataLogging = false;
    bool temperatureHeld = false;
    double temperature = 0.0; // degrees Celsius
    std::uint16_t potentiometer = 0;
};

// One socket connection with its request/reply exchange. Not used directly.
class CVBoardConnection {
public:
    CVBoardConnection() = default;
    ~CVBoardConnection();
    CVBoardConnection(const CVBoardConnection&) = delete;
    CVBoardConnection& operator=(const CVBoardConnection&) = delete;

    int Connect(const std::string& socketPath);
    void Close();
    // Close that first sends farewell (a request whose reply is awaited briefly) when no other
    // call is in flight; with one in flight the socket is shut down to end that call at once.
    void CloseWith(const std::vector<std::uint8_t>* farewell);
    bool IsConnected() const;
    // Sends one request and waits for its reply: status mapped to errno, reply fields in reply.
    // waitMs bounds the wait for the reply (kVBoardNoTimeout: no bound); past it the connection
    // ends (ETIMEDOUT), since a late reply would be taken for the next one. A connection that
    // broke (EIO) or timed out is closed at once: its socket does not outlive the failure.
    // Without look the reply is slept for at once: its caller waits for something later anyway.
    // With replyNotBefore the reply is taken only shortly before that moment (VBoardWakeAt),
    // slept for until then.
    int Exchange(std::span<const std::uint8_t> request, std::vector<std::uint8_t>& reply, std::uint32_t waitMs,
                 bool look = true,
                 std::optional<std::chrono::steady_clock::time_point> replyNotBefore = std::nullopt);
    // The same with the reply's fields left in buffer, where reply shows them: an exchange
    // without the heap.
    using Buffer = std::uint8_t[4 + kVBoardMaxBody];
    int Exchange(std::span<const std::uint8_t> request, Buffer& buffer, std::span<const std::uint8_t>& reply,
                 std::uint32_t waitMs, bool look = true,
                 std::optional<std::chrono::steady_clock::time_point> replyNotBefore = std::nullopt);

private:
    int ExchangeLocked(std::span<const std::uint8_t> request, Buffer& buffer, std::span<const std::uint8_t>& reply,
                       std::uint32_t waitMs, bool look,
                       std::optional<std::chrono::steady_clock::time_point> replyNotBefore);

    // Sets what IsConnected answers (m_fdMutex held).
    void Settle() { m_connected.store(m_socket.IsOpen() && !m_closing, std::memory_order_release); }

    CVBoardSocket m_socket;
    bool m_closing = false;
    // m_socket is open and not closing: read without the lock by every call of an exchange.
    std::atomic<bool> m_connected{false};
    CVBoardSpin m_spin;             // whether replies come quickly enough to look for them
    mutable std::mutex m_mutex;     // one exchange at a time
    mutable std::mutex m_fdMutex;   // guards m_socket against a Close from another thread
};

// The control connection: list the boards and work them.
class CVBoardClient {
public:
    // socketPath: a Unix domain socket's path or tcp:127.0.0.1:PORT; empty:
    // VBoardDefaultSocketPath().
    int Connect(const std::string& socketPath = std::string());
    void Close() { m_conn.Close(); }
    bool IsConnected() const { return m_conn.IsConnected(); }

    // How long each control call waits for the server's reply (5 s unless set); a server that
    // does not answer in that time costs the call ETIMEDOUT and the connection.
    void SetReplyWait(std::uint32_t waitMs) { m_replyWaitMs = waitMs; }

    // Every board the server hosts, attached or not, in id order; changeCount (optional) grows
    // with every plug, unplug, detach and attach. Many boards take several pages; the listing
    // is one consistent picture of the boards.
    int ListBoards(std::vector<VBOARDINFO>& boards, std::uint32_t* changeCount = nullptr);
    int Plug(EFirmware firmware, std::uint32_t* boardId = nullptr);
    int Unplug(std::uint32_t boardId);
    // Plugs an unplugged board back in with its memories, under its old id.
    int Replug(std::uint32_t boardId);
    int ResetToBootloader(std::uint32_t boardId);
    // Holds the temperature at celsius until Drift.
    int SetTemperature(std::uint32_t boardId, double celsius);
    int Drift(std::uint32_t boardId);
    // 0..1023; larger values: EINVAL.
    int SetPotentiometer(std::uint32_t boardId, std::uint32_t value);
    int InjectFault(std::uint32_t boardId, const BOARDFAULT& fault);
    int ClearFaults(std::uint32_t boardId);
    // The bytes [address, address + length) of a board's memories as the server holds them, in
    // the map of the Peek request (vboard_protocol.h), asked for a page at a time.
    int PeekMemory(std::uint32_t boardId, std::uint32_t address, std::uint32_t length,
                   std::vector<std::uint8_t>& bytes);
    // Sets bytes from address on, behind the host's back, a page at a time: a range that leaves
    // its memory part way fails (EINVAL) with the pages before it set.
    int PokeMemory(std::uint32_t boardId, std::uint32_t address, std::span<const std::uint8_t> bytes);
    // Asks the server to end: it answers, then closes every connection, saves the boards'
    // states and exits. The connection is closed afterwards.
    int Shutdown();

private:
    int Simple(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>* reply = nullptr);
    // One page of the listing: the boards from id firstId on that fit one reply.
    int ListPage(std::uint32_t firstId, std::vector<VBOARDINFO>& boards, std::uint32_t& changes, bool& more);
    CVBoardConnection m_conn;
    std::uint32_t m_replyWaitMs = 5000;
};

// The answers of one board that the server handed to this host with its writes (CarryWrite,
// CarryAheadWrite), kept for the board's IN pipe: shared by the OUT and the IN pipe of the board
// that one host (a process) opens with it. It holds at most kDepth answers (two in flight, as a
// program that pipelines keeps them), and a write asks for its answer only while no read of the
// IN pipe is waiting at the server, so that no answer is ever carried past a read that waits for
// it. The server carries an answer only when it holds none unread, so the mailbox's answers are
// always older than the server's and are read first. An answer carried ahead is handed to a
// read when it is due, as the server would have handed it over.
class CVBoardMailbox {
public:
    static constexpr std::size_t kDepth = 2;

    // While it exists its board counts as one this process works (CVBoardLookBudget).
    CVBoardMailbox();
    ~CVBoardMailbox();
    CVBoardMailbox(const CVBoardMailbox&) = delete;
    CVBoardMailbox& operator=(const CVBoardMailbox&) = delete;
    std::uint64_t Session() const { return m_session; }
    // How many reads the mailbox has served so far.
    std::uint64_t Served();

private:
    friend class CVBoardPipe;
    // Wakes the threads that wait for the mailbox to change (m_mutex held).
    void Changed()
    {
        if (m_waiting > 0)
            m_changed.notify_all();
    }
    // Waits on m_changed (m_mutex held through lock) as wait(lock, args...) would.
    template <typename Wait>
    auto Waiting(Wait wait)
    {
        ++m_waiting;
        struct DONE {
            int& waiting;
            ~DONE() { --waiting; }
        } done{m_waiting};
        return wait();
    }
    const std::uint64_t m_session; // nonzero, made up at random
    std::mutex m_mutex;
    std::condition_variable m_changed;
    struct CARRIED {
        std::uint8_t bytes[kVBoardMaxPacket];
        std::uint8_t size = 0;
        std::chrono::steady_clock::time_point due; // the epoch: due already
    };
    // The answers in the order they came, kept in place. Only a write that found room carries
    // one, one write at a time, so there is always room for what it brings.
    class CANSWERS {
    public:
        bool empty() const { return m_count == 0; }
        std::size_t size() const { return m_count; }
        CARRIED& front() { return m_slots[m_first]; }
        void push_back(const CARRIED& answer)
        {
            if (m_count < kDepth)
                m_slots[(m_first + m_count++) % kDepth] = answer;
        }
        void pop_front()
        {
            m_first = (m_first + 1) % kDepth;
            --m_count;
        }
        void clear() { m_count = 0; }

    private:
        CARRIED m_slots[kDepth];
        std::size_t m_first = 0;
        std::size_t m_count = 0;
    };
    CANSWERS m_answers;
    vboard_system::CFineTimerPeriod m_timerPeriod; // the waits for due answers wake on time
    std::uint64_t m_served = 0;
    int m_waiting = 0;      // threads waiting on m_changed: only they need waking
    int m_carrying = 0;     // writes in flight that may bring an answer
    bool m_reading = false; // a read of the IN pipe waits at the server
};

// One open pipe of one board: its own connection to the server.
class CVBoardPipe {
public:
    // direction 0 = OUT (host to board), 1 = IN. socketPath empty: VBoardDefaultSocketPath().
    // mailbox (optional): the board's mailbox in this host. With one, the OUT pipe's writes take
    // their answers along when the server can hand them over at once, and the IN pipe's reads
    // take them from there: one exchange then costs one round trip to the server, not two.
    int Open(const std::string& socketPath, std::uint32_t boardId, std::uint32_t direction,
             std::shared_ptr<CVBoardMailbox> mailbox = nullptr);
    // Closes the pipe (acknowledged by the server before the call returns) and the connection.
    void Close();
    bool IsOpen() const { return m_conn.IsConnected(); }

    // One packet of at most 64 bytes (0 allowed). actual (optional) gets the bytes written, 0
    // after a failure.
    int Write(const void* data, std::uint32_t length, std::uint32_t* actual, std::uint32_t timeoutMs);
    // One packet into data (capacity length, 1..64 asked for; more than 64 is asked as 64).
    // actual (optional) gets its length, 0 after a failure. Nothing is written into data after
    // the call returns.
    int Read(void* data, std::uint32_t length, std::uint32_t* actual, std::uint32_t timeoutMs);

private:
    // A read served from the mailbox: 1 when it was not (the server is to be asked, with what is
    // left of timeoutMs, and the mailbox marked reading), else 0 or the errno of the read.
    int ReadFromMailbox(void* data, std::uint32_t length, std::uint32_t* actual, std::uint32_t& timeoutMs);
    // Waits (lock held) until the first answer in the mailbox is due, the read's time-out (from
    // now) has come, or the answers went; false when the time-out came first.
    bool WaitUntilDue(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point now,
                      std::uint32_t timeoutMs);

    CVBoardConnection m_conn;
    // The last write's answer came ahead of its time: the next write's reply is slept for.
    std::atomic<bool> m_aheadLast{false};
    // How long after its send the last answer carried ahead was due, in nanoseconds.
    std::atomic<std::int64_t> m_aheadNs{0};
    // The server does not know CarryAheadWrite (one from before it): CarryWrite is asked instead.
    std::atomic<bool> m_noAhead{false};
    std::uint32_t m_direction = 0;
    std::shared_ptr<CVBoardMailbox> m_mailbox;
};
