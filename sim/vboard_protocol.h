// The wire protocol of the virtual board server `ferrow-vboard`, over a Unix domain stream
// socket (mode 0600) or a TCP connection to 127.0.0.1 (sim/vboard_socket.h).
//
// Framing. Every message in either direction is one frame:
//     u32  body length (little-endian, 1..kVBoardMaxBody)
//     body: u8 op, then the op's fields
// All integers are little-endian. A server that receives a frame whose length is 0 or above
// kVBoardMaxBody closes the connection; a frame whose fields are too short or too long for its op,
// or an unknown op, is answered with status InvalidArgument and the connection stays usable.
//
// Replies. Each request gets exactly one reply frame, in order:
//     u8  op (the request's op)
//     u8  status (EVBoardStatus)
//     the op's reply fields (only when status is Ok)
//
// Keys. On TCP, which every user of the machine can reach, a connection's first request must be
// Key with the key of the server's user (sim/vboard_key.h); a connection whose first request is
// anything else, or whose key is wrong, gets the reply status Refused and is closed, and the
// server's log counts it. A Unix domain socket is reached by its user alone and needs no key
// (Key is answered Ok there, whatever it carries).
//
// Connections. A fresh connection is a control connection: it may send the control ops. An
// OpenPipe request turns it into a pipe connection for one pipe of one board, which then takes
// only Write, Read and ClosePipe (anything else: InvalidArgument). Closing the socket also
// closes its pipe; ClosePipe does the same and is acknowledged, so a client that closes and
// reopens a pipe at once never races its own close (the connection is a control connection
// again afterwards). A client that vanishes while a Read or a Write waits loses its pipe within
// 100 ms. When the server holds its most connections (256), a new one makes room by ending the
// control connection that has waited longest for a request; a client finds its connection
// closed and connects again.
//
// Requests and their reply fields:
//   List        (0x01) [u32 first id]                u32 change count, u32 n, n x board record,
//                                                    u8 more
//               (the boards from the first id on, 0 when left out, as many as fit one frame;
//               more = 1 when boards were left out, to be asked for from the next id on)
//   Plug        (0x02) u8 firmware (EFirmware)       u32 board id
//   Unplug      (0x03) u32 board id                  -
//   ResetBoot   (0x04) u32 board id                  -     (hold S2 and press reset)
//   SetTemp     (0x05) u32 board id, i32 milli-°C    -     (holds the value; see Drift)
//   SetPot      (0x06) u32 board id, u16 0..1023     -
//   Fault       (0x07) u32 board id, u8 kind (EFaultKind), u32 k, u32 param, u8 value   -
//   ClearFaults (0x08) u32 board id                  -
//   Drift       (0x09) u32 board id                  -     (temperature drifts again)
//   Replug      (0x0A) u32 board id                  -     (an unplugged board is plugged back in
//               with its memories and its id, running the firmware it ran when it left;
//               NoDevice for a board that is not unplugged)
//   Peek        (0x0B) u32 board id, u32 address, u16 length (1..kVBoardMaxPeek)   the bytes
//   Poke        (0x0C) u32 board id, u32 address, 1..kVBoardMaxPeek bytes          -
//               (the board's memories as the server holds them, behind the host's back, in
//               one map: program memory 0x000000..0x007FFF, EEPROM 0xF00000..0xF000FF, user ID
//               0x200000..0x200007, configuration 0x300000..0x30000D, device ID
//               0x3FFFFE..0x3FFFFF. Poke sets bytes as they are, without the rules of flash,
//               and cannot change the bootloader block 0x000000..0x0007FF or the device ID. A
//               range not wholly inside one memory answers InvalidArgument, an unknown board
//               NoDevice; an unplugged board keeps its memories and can be reached)
//   Key         (0x16) 64 bytes: the key's hex digits  -
//   Shutdown    (0x17) -                             -     (the server answers, then ends as
//               on SIGTERM: every connection closes and the boards' states are saved)
//   OpenPipe    (0x10) u32 board id, u8 direction (0 = OUT, 1 = IN) [, u64 host session]   -
//               (a nonzero session says which host the pipe belongs to: the OUT and IN pipes of
//               one board opened with the same session share one host, see CarryWrite)
//   Write       (0x11) u32 time-out ms, 0..64 packet bytes            u32 bytes written
//   Read        (0x12) u32 max length (1..64), u32 time-out ms        the packet's bytes
//   ClosePipe   (0x13) -                             -
//   StampedWrite (0x14) u32 time-out ms, u64 send time, 0..64 packet bytes   u32 bytes written
//               (a Write that says when the client sent it: nanoseconds on the monotonic clock
//               that client and server share, CLOCK_MONOTONIC on Linux)
//   CarryWrite  (0x15) u32 time-out ms, u64 send time, 0..64 packet bytes
//                                                    u32 bytes written, u8 carried, answer bytes
//               (a StampedWrite whose reply may carry the packet's answer: carried = 1 when the
//               answer could be read at once, no older answer was waiting, and the board's IN
//               pipe is open with the same nonzero host session as this OUT pipe. The answer has
//               then been read, as if by an IN transfer the host kept waiting, and the host
//               hands it to its next Read of the IN pipe itself; one exchange then costs one
//               request and one reply instead of two of each)
//   CarryAheadWrite (0x18) u32 time-out ms, u64 send time, 0..64 packet bytes
//                                                    u32 bytes written, u8 carried, [u64 due
//                                                    after, answer bytes]
//               (a CarryWrite whose answer may also be carried while its latency still runs,
//               when no stall holds it back: the reply then says when it is due, in nanoseconds
//               after the write's send time, and the host's next Read of the IN pipe hands it
//               over at that moment, not before; the host waits out the latency itself, and the
//               server no thread of its own for it. The moment is relative because the clocks of
//               host and server need not be one: a Windows host under wine and a Linux server,
//               say, where the send time only counts within the latency)
//
// Board record in a List reply:
//   u32 id (stable for the board's life, across unplug and replug; boards are numbered from 1 and
//   ids are never reused)
//   u16 vendor id, u16 product id (of the running firmware; of the next one while detached)
//   u8 flags: bit 0 attached, bit 1 LED D3 on, bit 2 LED D4 on, bit 3 data logging,
//             bit 4 temperature held
//   i32 temperature in milli-°C, u16 potentiometer
//   u8 text length, instance identifier text, e.g. USB\VID_04D8&PID_000B\VBOARD-1
// Only attached boards are listed as devices by a transport; a board detached by its reset is
// listed with flag bit 0 clear for the short time until it attaches again. The change count grows
// with every plug, unplug, detach and attach, so a poller can tell that the device set changed.
//
// Pipes. Each board has one OUT and one IN pipe of endpoint 1, opened exclusively: a second
// OpenPipe of a pipe that is open answers Busy. A pipe belongs to one attachment of its board:
// after the board detaches (reset, unplug) every call on it answers NoDevice until it is closed.
// OpenPipe of an unknown or detached board answers NoDevice.
//   Write hands the packet to the board at once and answers at once (time-out: how long to wait
//   while the board still holds kVBoardAnswerQueue unread answers, which a real board would NAK;
//   on the full-speed bus, while it is busy or holds one).
//   Read waits for the oldest unread answer: time-out 0 answers at once, kVBoardNoTimeout waits
//   without limit; when nothing arrives in time it answers TimedOut. An answer longer than the
//   asked length answers Overflow (the answer is consumed). A board that detaches while a Read
//   waits ends the wait at once with NoDevice.
// Timing. The server models the USB time of an exchange (--latency-us) from the moment the board
// took the written packet: the answer can be read from that moment plus the latency (measured on
// a monotonic clock; a Read that arrives earlier waits for that absolute deadline, and answers at
// once when it arrives later). The board takes a Write's packet when the server has received its
// frame, a StampedWrite's when the client sent it: the socket's transit is then part of the
// modelled time, as the bus's is on a real board, though never more than all of it (the send time
// counts as no earlier than receipt minus the latency, and no later than receipt). A Write that
// waited for room in the answer queue is taken when the room came. A fault's stall adds to the
// latency.
//   With --timing full-speed the server models a full-speed bus instead (sim/bus_timing.h): an
// answer is ready after its command's processing time (erases and writes take milliseconds), a
// Read completes on the first 1 ms frame boundary at or after both its receipt and that moment
// (so a Read with time-out 0 answers TimedOut), and the board takes a written packet only once
// it has finished the previous command and holds no unread answer: a Write waits until then, or
// answers TimedOut, since the board keeps at most one answer. A packet is taken at its receipt,
// or the moment the board became free. No CarryWrite carries an answer then. Answers stay at
// the board when their pipes close or their client goes, for the next host that reads; a stall
// holds its answer back, and the board with it.
//
// Waiting. Waking a thread that sleeps costs tens of microseconds on some machines (virtual ones
// above all), more than an exchange itself. So both ends look for an expected frame for a short,
// bounded time (kVBoardSpinUs) before they sleep, and only while frames have recently come that
// quickly (CVBoardSpin); a connection that is idle or slow sleeps at once. Only so many threads
// of a process look at once (CVBoardLookBudget, half the cores it may run on, or one for each
// board it works when it works more), and a look ends early when another thread waited for its
// core; the others sleep, and every sleep ends when the
// frame comes, never by looking again. The server's timed waits ask for wake-ups without timer
// slack, and a wait for a modelled latency sleeps until shortly before its deadline (as long
// before it as wake-ups lately came late, at most kVBoardDeadlineSpinUs) and looks for the rest
// when the budget has room. A host that carries its answers ahead (CarryAheadWrite) waits out
// the latency itself in that way, and sleeps through the write's reply, which comes long before
// the answer is due; the server then sleeps between its requests. On the server's side a
// connection whose requests come back to back, and need no waiting, is looked for by one of a
// few looker threads (a quarter of the cores) that look for many connections at once, so that
// many boards at work keep fewer cores busy than one looking thread each.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/board_types.h"

constexpr std::uint32_t kVBoardMaxBody = 1024;
constexpr std::uint32_t kVBoardMaxPacket = 64;
constexpr std::uint32_t kVBoardNoTimeout = 0xFFFFFFFFu;
constexpr std::uint32_t kVBoardAnswerQueue = 4;
// The most bytes one Peek or Poke carries.
constexpr std::uint32_t kVBoardMaxPeek = 512;
// The modelled time per exchange when --latency-us is not given: a full-speed bulk OUT and IN
// take at least about one 1 ms frame between them.
constexpr std::uint32_t kVBoardDefaultLatencyUs = 1000;
// Environment variable that names the server's socket (a path or tcp:127.0.0.1:PORT) for every
// client.
constexpr const char* kVBoardSocketEnv = "KORVAAPI_VIRTUAL";

enum class EVBoardOp : std::uint8_t {
    List = 0x01,
    Plug = 0x02,
    Unplug = 0x03,
    ResetBoot = 0x04,
    SetTemp = 0x05,
    SetPot = 0x06,
    Fault = 0x07,
    ClearFaults = 0x08,
    Drift = 0x09,
    Replug = 0x0A,
    Peek = 0x0B,
    Poke = 0x0C,
    OpenPipe = 0x10,
    Write = 0x11,
    Read = 0x12,
    ClosePipe = 0x13,
    StampedWrite = 0x14,
    CarryWrite = 0x15,
    Key = 0x16,
    Shutdown = 0x17,
    CarryAheadWrite = 0x18,
};

// Status codes on the wire. The client turns them into errno values (VBoardStatusToErrno).
enum class EVBoardStatus : std::uint8_t {
    Ok = 0,
    TimedOut = 1,        // ETIMEDOUT
    NoDevice = 2,        // ENODEV: no such board, detached, unplugged
    Busy = 3,            // EBUSY: the pipe is open elsewhere
    BadHandle = 4,       // EBADF: no pipe open on this connection
    IoError = 5,         // EIO
    InvalidArgument = 6, // EINVAL: malformed request, wrong direction, packet too long
    Overflow = 7,        // EOVERFLOW: answer longer than the read asked for
    Refused = 8,         // EACCES: on TCP, no key or a wrong one (the connection then closes)
};

int VBoardStatusToErrno(EVBoardStatus status);

// How long an end looks for an expected frame before it sleeps.
constexpr std::chrono::microseconds kVBoardSpinUs{50};
// A thread that gave way to others while looking and got its core back only this much later
// stops looking: another thread needed the core.
constexpr std::chrono::microseconds kVBoardContendedUs{20};
// The longest stretch before a modelled latency ends that an end looks for instead of sleeping
// through; how long it looks is what its wake-ups have lately come late by (VBoardWakeAt).
constexpr std::chrono::microseconds kVBoardDeadlineSpinUs{60};
// How long before a frame expected after a steady wait (CVBoardSpin) an end looks for it: its
// sleep may carry the system's timer slack besides its wake-up's lateness.
constexpr std::chrono::microseconds kVBoardExpectSpinUs{150};
// The longest steady wait whose end is looked for (CVBoardSpin).
constexpr std::chrono::microseconds kVBoardPredictUs{20000};

// The cores this process may run on (its affinity mask, which taskset and container limits set).
int VBoardUsableCores();

// Asks that this thread's timed waits wake on time, not up to the system's timer slack late
// (Linux; elsewhere nothing). Threads started afterwards by this thread inherit it.
void VBoardPreciseTimers();

// The same for the life of the object, on a thread that is not the virtual board's own (a
// caller's thread inside the library): its own setting comes back afterwards.
class CVBoardPreciseTimers {
public:
    // now: the caller's last look at the clock.
    explicit CVBoardPreciseTimers(std::chrono::steady_clock::time_point now);
    ~CVBoardPreciseTimers();
    CVBoardPreciseTimers(const CVBoardPreciseTimers&) = delete;
    CVBoardPreciseTimers& operator=(const CVBoardPreciseTimers&) = delete;

private:
    long m_previous;
};

// What a sleep for a due moment stands for, and so how early it is aimed.
enum class EVBoardWake {
    // One exchange: each microsecond woken early is looked away for that one exchange, so the
    // wake-up is aimed at the lower third of the lateness.
    Single,
    // Two exchanges in flight, whose answers come due one just after the other: one sleep
    // serves both, and each microsecond it wakes too late delays both, so it is aimed where
    // seven wake-ups in eight come earlier.
    Paired,
};

// A wait for a moment that has to be kept to the microsecond (an answer due after its modelled
// latency): when a sleep for it should end so that it ends on time, as late as this process's
// wake-ups of that kind have lately come (a running estimate, at most kVBoardDeadlineSpinUs),
// the rest then looked for with VBoardLookUntil.
std::chrono::steady_clock::time_point VBoardWakeAt(std::chrono::steady_clock::time_point due,
                                                   EVBoardWake kind = EVBoardWake::Single);
// A sleep that was to end at meant has ended now (or at the moment woke, read already), by its
// time-out: how late it came counts.
void VBoardWoke(std::chrono::steady_clock::time_point meant, EVBoardWake kind = EVBoardWake::Single);
void VBoardWoke(std::chrono::steady_clock::time_point meant, std::chrono::steady_clock::time_point woke,
                EVBoardWake kind = EVBoardWake::Single);
// Looks at the clock until due when a core can be spared (true: due has come); false at once,
// or as soon as another thread needs the core, and the caller sleeps instead.
bool VBoardLookUntil(std::chrono::steady_clock::time_point due);

// When a connection should look for its next frame rather than sleep through its arrival. Frames
// that came within kVBoardSpinUs of being expected are looked for at once, for kVBoardSpinUs.
// Frames that came after a steady wait of up to kVBoardPredictUs (a modelled latency) are slept
// for until kVBoardExpectSpinUs before the same wait would end, then looked for until
// kVBoardSpinUs after it. Anything slower is slept for.
class CVBoardSpin {
public:
    using Clock = std::chrono::steady_clock;
    struct LOOK {
        Clock::time_point from;   // sleep until then (or until the frame comes)
        Clock::time_point until;  // then look until then; from == until: just sleep
    };
    // The plan for a frame expected from since on; without predict, frames that came after a
    // steady wait are slept for (their time does not count, or the wait is kept elsewhere).
    LOOK Plan(Clock::time_point since, bool predict = true) const;
    // A frame expected from since on has come now.
    void Arrived(Clock::time_point since) { m_last = Clock::now() - since; }

private:
    Clock::duration m_last{0};
};

// The threads of this process that may look for a frame at the same moment. Looking keeps a core
// busy while it lasts; a process with many connections (the server) whose connections all looked
// at once would take more cores than the machine has and slow down the very threads whose frames
// they look for. A thread that finds no room sleeps instead and is woken by its frame. A program
// that works more boards at once than its share of the cores (a gang of them, a thread each) may
// look for every one of them, as as many programs of one board each would: it has no more
// threads looking than they would have between them, and each of its looks still gives way to
// a thread that waits for the core.
class CVBoardLookBudget {
public:
    explicit CVBoardLookBudget(int size) : m_size(size) {}
    // The budget every connection of this process shares: a share of the cores it may run on.
    static CVBoardLookBudget& Process();
    // True when there was room (give it back with Give()).
    bool Take();
    void Give() { m_taken.fetch_sub(1, std::memory_order_release); }
    int Size() const { return std::max(m_size, m_boards.load(std::memory_order_relaxed)); }
    // A board that this process begins to work, and one that it has stopped working.
    void AddBoard() { m_boards.fetch_add(1, std::memory_order_relaxed); }
    void RemoveBoard() { m_boards.fetch_sub(1, std::memory_order_relaxed); }

private:
    std::atomic<int> m_taken{0};
    std::atomic<int> m_boards{0};
    const int m_size;
};

// A place in the process's look budget, held while a thread looks (false: there was none, and
// the thread sleeps instead).
class CVBoardLookTicket {
public:
    CVBoardLookTicket() : m_held(CVBoardLookBudget::Process().Take()) {}
    ~CVBoardLookTicket() { Release(); }
    CVBoardLookTicket(const CVBoardLookTicket&) = delete;
    CVBoardLookTicket& operator=(const CVBoardLookTicket&) = delete;
    explicit operator bool() const { return m_held; }
    // Gives way to any other thread that is ready to run. When one did run for a while (every
    // core is taken), looking on would only keep such threads from their work: the place is
    // given back and false returned.
    bool GiveWay();
    void Release();

private:
    bool m_held;
};

class CVBoardSocket;

// A receive on socket as look plans it: sleeps until look.from unless data comes first, then
// tries without sleeping until look.until, giving way to other threads between tries. Returns
// what CVBoardSocket::ReceiveNow returned, kNothingYet when nothing came by look.until.
long VBoardRecvLooking(CVBoardSocket& socket, void* buffer, std::size_t size, const CVBoardSpin::LOOK& look);

// The address a client or server uses when none is given: $KORVAAPI_VIRTUAL if set and not
// empty, else on POSIX systems $XDG_RUNTIME_DIR/ferrow-vboard.sock, else
// /tmp/ferrow-vboard-<uid>.sock, and on Windows tcp:127.0.0.1:47630.
std::string VBoardDefaultSocketPath();

// Instance identifier text of a board: USB\VID_04D8&PID_000B\VBOARD-<id>.
std::string VBoardInstanceId(std::uint16_t productId, std::uint32_t boardId);

// Little-endian field writer and bounds-checked reader for frame bodies.
class CVBoardWriter {
public:
    // Room for a request or reply that carries one packet, so that building one does not grow
    // the buffer a byte at a time.
    CVBoardWriter() { m_bytes.reserve(4 + 32 + kVBoardMaxPacket); }
    void U8(std::uint8_t v) { m_bytes.push_back(v); }
    void U16(std::uint16_t v) { U8(std::uint8_t(v)), U8(std::uint8_t(v >> 8)); }
    void U32(std::uint32_t v) { U16(std::uint16_t(v)), U16(std::uint16_t(v >> 16)); }
    void I32(std::int32_t v) { U32(std::uint32_t(v)); }
    void Bytes(std::span<const std::uint8_t> b) { m_bytes.insert(m_bytes.end(), b.begin(), b.end()); }
    // The body with its length prefix, ready to send.
    std::vector<std::uint8_t> Frame() const;
    const std::vector<std::uint8_t>& Body() const { return m_bytes; }
    // The body itself, which the writer then no longer holds.
    std::vector<std::uint8_t> Take() { return std::move(m_bytes); }

private:
    std::vector<std::uint8_t> m_bytes;
};

// A frame of at most Capacity body bytes built in place, length prefix first: the requests of
// every exchange are made without the heap. A field past the capacity throws std::length_error.
template <std::size_t Capacity>
class CVBoardFixedFrame {
public:
    void U8(std::uint8_t v)
    {
        Room(1);
        m_bytes[m_size++] = v;
    }
    void U32(std::uint32_t v)
    {
        Room(4);
        for (int i = 0; i < 4; ++i)
            m_bytes[m_size++] = std::uint8_t(v >> (8 * i));
    }
    void Bytes(std::span<const std::uint8_t> b)
    {
        Room(b.size());
        if (!b.empty())
            std::memcpy(m_bytes + m_size, b.data(), b.size());
        m_size += b.size();
    }
    // The frame, ready to send.
    std::span<const std::uint8_t> Frame()
    {
        const auto n = std::uint32_t(m_size - 4);
        for (int i = 0; i < 4; ++i)
            m_bytes[i] = std::uint8_t(n >> (8 * i));
        return {m_bytes, m_size};
    }

private:
    void Room(std::size_t n) const
    {
        if (sizeof m_bytes - m_size < n)
            throw std::length_error("frame too long");
    }

    std::uint8_t m_bytes[4 + Capacity];
    std::size_t m_size = 4;
};

class CVBoardReader {
public:
    explicit CVBoardReader(std::span<const std::uint8_t> body) : m_body(body) {}
    // Each returns false, reading nothing, when too few bytes are left.
    bool U8(std::uint8_t& v);
    bool U16(std::uint16_t& v);
    bool U32(std::uint32_t& v);
    bool I32(std::int32_t& v);
    bool Bytes(std::size_t n, std::span<const std::uint8_t>& out);
    std::span<const std::uint8_t> Rest() const { return m_body.subspan(m_pos); }
    bool AtEnd() const { return m_pos == m_body.size(); }

private:
    std::span<const std::uint8_t> m_body;
    std::size_t m_pos = 0;
};
