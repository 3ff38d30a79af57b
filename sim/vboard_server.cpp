// The virtual board server: the boards with their pipes and answer queues (CVBoardHost), and the
// listening socket with one thread per client (CVBoardServer).
#include "sim/vboard_server.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "sim/vboard_files.h"
#include "sim/vboard_key.h"

namespace {

using Clock = std::chrono::steady_clock;

// A read that waits long looks this often whether its client is still there.
constexpr std::chrono::milliseconds kHangUpCheck{100};
constexpr std::size_t kMaxClients = 256;
constexpr std::size_t kMaxStateFile = 1 << 20;
// How many requests in a row a connection must have had served without waiting before it is lent
// to a looker.
constexpr int kQuickRunToLend = 4;

std::vector<std::uint8_t> Reply(EVBoardOp op, EVBoardStatus status, const CVBoardWriter* fields = nullptr)
{
    const bool withFields = fields && status == EVBoardStatus::Ok;
    std::vector<std::uint8_t> body(2 + (withFields ? fields->Body().size() : 0));
    body[0] = std::uint8_t(op);
    body[1] = std::uint8_t(status);
    if (withFields && !fields->Body().empty())
        std::memcpy(body.data() + 2, fields->Body().data(), fields->Body().size());
    return body;
}

// A writer of an Ok reply's body, its op and status written already: the reply is then Take()n
// without a copy.
CVBoardWriter OkReply(EVBoardOp op)
{
    CVBoardWriter w;
    w.U8(std::uint8_t(op));
    w.U8(std::uint8_t(EVBoardStatus::Ok));
    return w;
}

} // namespace

// =============================================================================================
struct CVBoardHost::HOSTEDBOARD {
    struct QUEUEDANSWER {
        std::vector<std::uint8_t> bytes;
        Clock::time_point readyAt;
    };
    struct PIPESLOT {
        bool open = false;
        std::uint32_t attach = 0;
        std::uint64_t session = 0;
    };

    // Set once at plug; the board model guards itself.
    std::uint32_t id = 0;
    std::unique_ptr<CVirtualBoard> board;
    // Unplugged (and not plugged back): no longer listed, and its pipes are over.
    std::atomic<bool> removed{false};

    // Guards what follows; changed wakes the waits on this board's pipes.
    std::mutex mutex;
    std::condition_variable changed;
    PIPESLOT slots[2];
    std::deque<QUEUEDANSWER> answers;
    std::uint32_t answersAttach = 0;
    CBusTimeline timeline; // on a full-speed bus: when the board is free again

    // Guarded by the host's list lock.
    bool seenAttached = true;
    std::uint32_t seenAttach = 1;
    std::uint64_t savedRevision = 0;

    // Answers belong to one attachment: a board that re-enumerated starts with none, and idle.
    std::deque<QUEUEDANSWER>& Answers()
    {
        const std::uint32_t attach = board->AttachCount();
        if (answersAttach != attach) {
            answers.clear();
            timeline.Reset();
            answersAttach = attach;
        }
        return answers;
    }

    // Wakes every wait on this board's pipes (they look at the board again).
    void Wake()
    {
        std::lock_guard lock(mutex);
        changed.notify_all();
    }
};

CVBoardHost::CVBoardHost(std::uint32_t latencyUs, std::string stateDir, EBusTiming timing)
    : m_latency(timing == EBusTiming::Latency ? latencyUs : 0), m_timing(timing), m_stateDir(std::move(stateDir))
{
}

CVBoardHost::~CVBoardHost() = default;

std::string CVBoardHost::StatePath(std::uint32_t id) const
{
    return m_stateDir + "/board-" + std::to_string(id) + ".state";
}

std::uint32_t CVBoardHost::Plug(EFirmware firmware, std::string* error)
{
    std::lock_guard lock(m_mutex);
    const std::uint32_t id = m_nextId;
    CBoardMemory memory = firmware == EFirmware::Demo ? CBoardMemory::WithDemoApplication() : CBoardMemory();
    if (!m_stateDir.empty()) {
        const std::string path = StatePath(id);
        if (vboard_files::Exists(path)) {
            std::vector<std::uint8_t> bytes;
            std::string why;
            if (!vboard_files::ReadWholeFile(path, bytes, kMaxStateFile, &why)) {
                *error = why;
                return 0;
            }
            auto loaded = CBoardMemory::Deserialize(bytes, &why);
            if (!loaded) {
                *error = path + ": " + why;
                return 0;
            }
            memory = *loaded;
        }
    }
    auto b = std::make_shared<HOSTEDBOARD>();
    b->id = id;
    b->board = std::make_unique<CVirtualBoard>(firmware, std::move(memory));
    b->answersAttach = b->board->AttachCount();
    b->seenAttach = b->answersAttach;
    m_boards.push_back(std::move(b));
    ++m_nextId;
    ++m_changes;
    return id;
}

std::shared_ptr<CVBoardHost::HOSTEDBOARD> CVBoardHost::Find(std::uint32_t id) const
{
    // Boards are appended in id order and never leave the list.
    auto it = std::lower_bound(m_boards.begin(), m_boards.end(), id,
                               [](const std::shared_ptr<HOSTEDBOARD>& b, std::uint32_t wanted) { return b->id < wanted; });
    return it != m_boards.end() && (*it)->id == id ? *it : nullptr;
}

bool CVBoardHost::PipeAlive(const HOSTEDBOARD& b, const CONNECTION& conn)
{
    return !b.removed && b.board->AttachedAs(conn.attach);
}

void CVBoardHost::Remove(HOSTEDBOARD& b)
{
    // The board stays in the list with its memories, so that it can be plugged back in.
    b.removed = true;
    b.board->Unplug();
    {
        std::lock_guard lock(b.mutex);
        b.answers.clear();
        b.timeline.Reset();
        b.changed.notify_all();
    }
    ++m_changes;
}

std::vector<std::uint8_t> CVBoardHost::HandleRequest(CONNECTION& conn, std::span<const std::uint8_t> body,
                                                     const std::function<bool()>& clientGone,
                                                     Clock::time_point receivedAt, bool mayWait)
{
    CVBoardReader r(body);
    std::uint8_t opByte = 0;
    if (!r.U8(opByte))
        return Reply(EVBoardOp(0), EVBoardStatus::InvalidArgument);
    const auto op = EVBoardOp(opByte);

    if (m_shutdown)
        return Reply(op, EVBoardStatus::IoError);
    switch (op) {
    case EVBoardOp::Write:
    case EVBoardOp::StampedWrite:
    case EVBoardOp::CarryWrite:
    case EVBoardOp::CarryAheadWrite:
        if (!conn.pipe)
            return Reply(op, EVBoardStatus::BadHandle);
        return Write(op, conn, r, receivedAt, clientGone, mayWait);
    case EVBoardOp::Read:
        if (!conn.pipe)
            return Reply(op, EVBoardStatus::BadHandle);
        return Read(conn, r, receivedAt, clientGone, mayWait);
    case EVBoardOp::ClosePipe:
        if (!r.AtEnd())
            return Reply(op, EVBoardStatus::InvalidArgument);
        if (!conn.pipe)
            return Reply(op, EVBoardStatus::BadHandle);
        Release(conn);
        return Reply(op, EVBoardStatus::Ok);
    case EVBoardOp::OpenPipe:
        if (conn.pipe)
            return Reply(op, EVBoardStatus::InvalidArgument);
        return OpenPipe(conn, r);
    case EVBoardOp::Key:
        // The server has checked it already where a key is needed.
        return Reply(op, conn.pipe ? EVBoardStatus::InvalidArgument : EVBoardStatus::Ok);
    case EVBoardOp::Shutdown:
        if (conn.pipe || !r.AtEnd())
            return Reply(op, EVBoardStatus::InvalidArgument);
        conn.shutdownAsked = true;
        return Reply(op, EVBoardStatus::Ok);
    case EVBoardOp::List:
    case EVBoardOp::Plug:
    case EVBoardOp::Unplug:
    case EVBoardOp::Replug:
    case EVBoardOp::ResetBoot:
    case EVBoardOp::SetTemp:
    case EVBoardOp::SetPot:
    case EVBoardOp::Fault:
    case EVBoardOp::ClearFaults:
    case EVBoardOp::Drift:
    case EVBoardOp::Peek:
    case EVBoardOp::Poke:
        if (conn.pipe)
            return Reply(op, EVBoardStatus::InvalidArgument);
        if (op == EVBoardOp::List)
            return List(r);
        if (op == EVBoardOp::Plug) {
            std::uint8_t firmware = 0;
            if (!r.U8(firmware) || !r.AtEnd() ||
                (firmware != std::uint8_t(EFirmware::Bootloader) && firmware != std::uint8_t(EFirmware::Demo)))
                return Reply(op, EVBoardStatus::InvalidArgument);
            std::string error;
            const std::uint32_t id = Plug(EFirmware(firmware), &error);
            if (!id) {
                std::fprintf(stderr, "ferrow-vboard: cannot plug a board: %s\n", error.c_str());
                return Reply(op, EVBoardStatus::IoError);
            }
            CVBoardWriter w;
            w.U32(id);
            return Reply(op, EVBoardStatus::Ok, &w);
        }
        return Control(op, r);
    }
    return Reply(op, EVBoardStatus::InvalidArgument);
}

std::vector<std::uint8_t> CVBoardHost::List(CVBoardReader& r)
{
    std::uint32_t firstId = 0;
    if (!r.AtEnd() && (!r.U32(firstId) || !r.AtEnd()))
        return Reply(EVBoardOp::List, EVBoardStatus::InvalidArgument);
    // Op, status, change count, record count and the more flag leave this much for records.
    constexpr std::size_t kRoom = kVBoardMaxBody - 2 - 4 - 4 - 1;
    std::lock_guard lock(m_mutex);
    CVBoardWriter records;
    std::uint32_t count = 0;
    bool more = false;
    for (auto& b : m_boards) {
        if (b->removed || b->id < firstId)
            continue;
        const BOARDSTATUS s = b->board->Status();
        const std::uint16_t pid = ProductIdOf(s.firmware);
        const std::string text = VBoardInstanceId(pid, b->id);
        if (records.Body().size() + 16 + text.size() > kRoom) {
            more = true;
            break;
        }
        if (s.attached != b->seenAttached || s.attachCount != b->seenAttach) {
            b->seenAttached = s.attached;
            b->seenAttach = s.attachCount;
            ++m_changes;
        }
        records.U32(b->id);
        records.U16(kBoardVendorId);
        records.U16(pid);
        records.U8(std::uint8_t((s.attached ? 0x01 : 0) | (s.led3 ? 0x02 : 0) | (s.led4 ? 0x04 : 0) |
                                (s.dataLogging ? 0x08 : 0) | (s.temperatureHeld ? 0x10 : 0)));
        records.I32(std::int32_t(std::lround(s.temperature * 1000.0)));
        records.U16(s.potentiometer);
        records.U8(std::uint8_t(text.size()));
        records.Bytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        ++count;
    }
    CVBoardWriter w;
    w.U32(m_changes);
    w.U32(count);
    w.Bytes(records.Body());
    w.U8(more ? 1 : 0);
    return Reply(EVBoardOp::List, EVBoardStatus::Ok, &w);
}

std::vector<std::uint8_t> CVBoardHost::Control(EVBoardOp op, CVBoardReader& r)
{
    std::uint32_t id = 0;
    if (!r.U32(id))
        return Reply(op, EVBoardStatus::InvalidArgument);
    std::lock_guard lock(m_mutex);
    std::shared_ptr<HOSTEDBOARD> found = Find(id);
    if (op == EVBoardOp::Replug) {
        if (!r.AtEnd())
            return Reply(op, EVBoardStatus::InvalidArgument);
        // Only a board that was pulled out can be plugged back in.
        if (!found || !found->removed)
            return Reply(op, EVBoardStatus::NoDevice);
        if (!found->board->Replug())
            return Reply(op, EVBoardStatus::NoDevice);
        found->removed = false;
        ++m_changes;
        return Reply(op, EVBoardStatus::Ok);
    }
    if (op == EVBoardOp::Peek || op == EVBoardOp::Poke)
        return PeekOrPoke(op, found.get(), r);
    HOSTEDBOARD* b = found && !found->removed ? found.get() : nullptr;
    switch (op) {
    case EVBoardOp::Unplug:
    case EVBoardOp::ResetBoot:
    case EVBoardOp::ClearFaults:
    case EVBoardOp::Drift:
        if (!r.AtEnd())
            return Reply(op, EVBoardStatus::InvalidArgument);
        if (!b)
            return Reply(op, EVBoardStatus::NoDevice);
        if (op == EVBoardOp::Unplug) {
            Remove(*b);
        } else if (op == EVBoardOp::ResetBoot) {
            b->board->ResetToBootloader();
            b->Wake(); // pipes of the old attachment end now
        } else if (op == EVBoardOp::ClearFaults) {
            b->board->ClearFaults();
        } else {
            b->board->DriftTemperature();
        }
        return Reply(op, EVBoardStatus::Ok);

    case EVBoardOp::SetTemp: {
        std::int32_t milli = 0;
        if (!r.I32(milli) || !r.AtEnd() || milli < -1000000 || milli > 1000000)
            return Reply(op, EVBoardStatus::InvalidArgument);
        if (!b)
            return Reply(op, EVBoardStatus::NoDevice);
        b->board->SetTemperature(milli / 1000.0);
        return Reply(op, EVBoardStatus::Ok);
    }
    case EVBoardOp::SetPot: {
        std::uint16_t value = 0;
        if (!r.U16(value) || !r.AtEnd() || value > 1023)
            return Reply(op, EVBoardStatus::InvalidArgument);
        if (!b)
            return Reply(op, EVBoardStatus::NoDevice);
        b->board->SetPotentiometer(value);
        return Reply(op, EVBoardStatus::Ok);
    }
    case EVBoardOp::Fault: {
        BOARDFAULT fault;
        std::uint8_t kind = 0;
        if (!r.U8(kind) || !r.U32(fault.afterCommands) || !r.U32(fault.param) || !r.U8(fault.value) || !r.AtEnd() ||
            kind < std::uint8_t(EFaultKind::DropAnswer) || kind > std::uint8_t(EFaultKind::StuckFlashByte))
            return Reply(op, EVBoardStatus::InvalidArgument);
        if (!b)
            return Reply(op, EVBoardStatus::NoDevice);
        fault.kind = EFaultKind(kind);
        if (!b->board->InjectFault(fault))
            return Reply(op, EVBoardStatus::InvalidArgument);
        return Reply(op, EVBoardStatus::Ok);
    }
    default:
        return Reply(op, EVBoardStatus::InvalidArgument);
    }
}

std::vector<std::uint8_t> CVBoardHost::PeekOrPoke(EVBoardOp op, HOSTEDBOARD* b, CVBoardReader& r)
{
    // The memories stay with a board that was pulled out, so they can be reached then too.
    std::uint32_t address = 0;
    if (!r.U32(address))
        return Reply(op, EVBoardStatus::InvalidArgument);
    if (op == EVBoardOp::Peek) {
        std::uint16_t length = 0;
        if (!r.U16(length) || !r.AtEnd() || length < 1 || length > kVBoardMaxPeek)
            return Reply(op, EVBoardStatus::InvalidArgument);
        if (!b)
            return Reply(op, EVBoardStatus::NoDevice);
        std::vector<std::uint8_t> bytes(length);
        if (!b->board->PeekMemory(address, bytes))
            return Reply(op, EVBoardStatus::InvalidArgument);
        CVBoardWriter w;
        w.Bytes(bytes);
        return Reply(op, EVBoardStatus::Ok, &w);
    }
    const auto bytes = r.Rest();
    if (bytes.empty() || bytes.size() > kVBoardMaxPeek)
        return Reply(op, EVBoardStatus::InvalidArgument);
    if (!b)
        return Reply(op, EVBoardStatus::NoDevice);
    if (!b->board->PokeMemory(address, bytes))
        return Reply(op, EVBoardStatus::InvalidArgument);
    return Reply(op, EVBoardStatus::Ok);
}

std::vector<std::uint8_t> CVBoardHost::OpenPipe(CONNECTION& conn, CVBoardReader& r)
{
    const auto op = EVBoardOp::OpenPipe;
    std::uint32_t id = 0;
    std::uint8_t direction = 0;
    std::uint32_t sessionLow = 0, sessionHigh = 0;
    if (!r.U32(id) || !r.U8(direction) || direction > 1 ||
        (!r.AtEnd() && (!r.U32(sessionLow) || !r.U32(sessionHigh) || !r.AtEnd())))
        return Reply(op, EVBoardStatus::InvalidArgument);
    const std::uint64_t session = std::uint64_t(sessionHigh) << 32 | sessionLow;
    std::shared_ptr<HOSTEDBOARD> b;
    {
        std::lock_guard lock(m_mutex);
        b = Find(id);
    }
    if (!b || b->removed || !b->board->IsAttached())
        return Reply(op, EVBoardStatus::NoDevice);
    std::lock_guard lock(b->mutex);
    const std::uint32_t attach = b->board->AttachCount();
    HOSTEDBOARD::PIPESLOT& slot = b->slots[direction];
    if (slot.open && slot.attach == attach)
        return Reply(op, EVBoardStatus::Busy);
    slot = HOSTEDBOARD::PIPESLOT{true, attach, session};
    conn = CONNECTION{true, id, direction, attach, b, session, {}};
    return Reply(op, EVBoardStatus::Ok);
}

void CVBoardHost::Release(CONNECTION& conn)
{
    if (!conn.pipe || !conn.hosted) {
        conn = CONNECTION{};
        return;
    }
    HOSTEDBOARD& b = *conn.hosted;
    {
        std::lock_guard lock(b.mutex);
        HOSTEDBOARD::PIPESLOT& slot = b.slots[conn.direction & 1];
        if (slot.open && slot.attach == conn.attach)
            slot.open = false;
    }
    conn = CONNECTION{};
}

bool CVBoardHost::TakesPacket(HOSTEDBOARD& b, Clock::time_point now) const
{
    if (m_timing == EBusTiming::FullSpeed)
        return b.timeline.Takes(now, b.Answers().size());
    return b.Answers().size() < kVBoardAnswerQueue;
}

bool CVBoardHost::CanCarry(HOSTEDBOARD& b, const CONNECTION& conn, Clock::time_point readyAt, bool ahead) const
{
    // Only an answer that the IN pipe's host could read this moment (or, ahead, once its latency
    // has run), in its turn, and only to a host that holds that IN pipe itself. On a full-speed
    // bus no answer is ever ready when its write is: the IN transfer completes on a later frame
    // boundary.
    const HOSTEDBOARD::PIPESLOT& in = b.slots[1];
    return m_timing == EBusTiming::Latency && conn.session != 0 && in.open && in.attach == conn.attach &&
           in.session == conn.session && (ahead || readyAt <= Clock::now()) && b.Answers().empty();
}

std::vector<std::uint8_t> CVBoardHost::Write(EVBoardOp op, CONNECTION& conn, CVBoardReader& r,
                                             Clock::time_point receivedAt, const std::function<bool()>& clientGone,
                                             bool mayWait)
{
    std::uint32_t timeout = 0, sentLow = 0, sentHigh = 0;
    const bool carrying = op == EVBoardOp::CarryWrite || op == EVBoardOp::CarryAheadWrite;
    const bool stamped = op == EVBoardOp::StampedWrite || carrying;
    if (!r.U32(timeout) || (stamped && (!r.U32(sentLow) || !r.U32(sentHigh))) || r.Rest().size() > kVBoardMaxPacket)
        return Reply(op, EVBoardStatus::InvalidArgument);
    if (conn.direction != 0)
        return Reply(op, EVBoardStatus::BadHandle);
    // The request's bytes stay put while it is carried out.
    const std::span<const std::uint8_t> packet = r.Rest();

    // On the bus a transfer's time-out runs from its request, else from the first look at the
    // board below.
    const bool fullSpeed = m_timing == EBusTiming::FullSpeed;
    const auto start = fullSpeed ? receivedAt : Clock::now();
    const auto deadline =
        timeout == kVBoardNoTimeout ? Clock::time_point::max() : start + std::chrono::milliseconds(timeout);
    // The board takes the packet when the client sent it (the socket's transit is part of the
    // modelled USB time, but never counts for more than all of it), or when it has room again
    // after a wait.
    Clock::time_point takenAt = receivedAt;
    if (stamped) {
        const auto sentAt = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
            std::chrono::nanoseconds(std::int64_t(std::uint64_t(sentHigh) << 32 | sentLow))));
        takenAt = std::clamp(sentAt, receivedAt - m_latency, receivedAt);
    }
    // The host's send time as this clock has it: what an answer carried ahead is due after.
    const Clock::time_point sendPoint = takenAt;
    HOSTEDBOARD& b = *conn.hosted;
    Lock lock(b.mutex);
    for (bool first = true;;) {
        if (m_shutdown)
            return Reply(op, EVBoardStatus::IoError);
        if (!PipeAlive(b, conn))
            return Reply(op, EVBoardStatus::NoDevice);
        const auto now = first && !fullSpeed ? start : Clock::now();
        first = false;
        if (TakesPacket(b, now)) {
            if (!fullSpeed)
                break;
            // On the bus the packet went in the moment the board was free, however late this
            // thread woke: perhaps after the write's time-out.
            takenAt = b.timeline.TakenAt(receivedAt);
            if (takenAt <= deadline)
                break;
            return Reply(op, EVBoardStatus::TimedOut);
        }
        // The board still holds answers nobody read, or is still at work: it NAKs the packet.
        if (now >= deadline)
            return Reply(op, EVBoardStatus::TimedOut);
        if (!mayWait)
            return {};
        auto until = std::min(deadline, now + kHangUpCheck);
        if (fullSpeed && b.Answers().empty())
            until = std::min(until, b.timeline.DoneAt());
        b.changed.wait_until(lock, until);
        if (clientGone && clientGone())
            return Reply(op, EVBoardStatus::IoError);
        takenAt = Clock::now();
    }

    const EFirmware running = b.board->Running();
    BOARDREPLY reply = b.board->HandlePacket(packet);
    const auto readyAt = fullSpeed ? b.timeline.Took(takenAt, running, packet, reply.holdBack)
                                   : takenAt + m_latency + reply.holdBack;
    std::optional<std::vector<std::uint8_t>> carried;
    // A stalled answer stays at the board: what comes after it waits behind it there.
    const bool ahead = op == EVBoardOp::CarryAheadWrite && reply.holdBack.count() == 0;
    if (reply.unplugged) {
        lock.unlock();
        Remove(b);
    } else if (reply.detached) {
        b.answers.clear();
        b.changed.notify_all();
    } else if (reply.answer) {
        if (carrying && CanCarry(b, conn, readyAt, ahead)) {
            carried = std::move(reply.answer);
        } else {
            // On the full-speed bus the next packet is taken when it comes; with a latency its
            // send time counts, and a late look for it costs nothing.
            if (fullSpeed && reply.holdBack.count() == 0)
                conn.nextRequestDue = readyAt;
            b.answers.push_back(HOSTEDBOARD::QUEUEDANSWER{std::move(*reply.answer), readyAt});
            b.changed.notify_all();
        }
    }
    CVBoardWriter w = OkReply(op);
    w.U32(std::uint32_t(packet.size()));
    if (carrying) {
        w.U8(carried ? 1 : 0);
        if (carried && op == EVBoardOp::CarryAheadWrite) {
            const auto due = std::uint64_t(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(readyAt - sendPoint, Clock::duration{}))
                    .count());
            w.U32(std::uint32_t(due));
            w.U32(std::uint32_t(due >> 32));
        }
        if (carried)
            w.Bytes(*carried);
    }
    return w.Take();
}

std::vector<std::uint8_t> CVBoardHost::Read(CONNECTION& conn, CVBoardReader& r, Clock::time_point receivedAt,
                                            const std::function<bool()>& clientGone, bool mayWait)
{
    const auto op = EVBoardOp::Read;
    std::uint32_t ask = 0, timeout = 0;
    if (!r.U32(ask) || !r.U32(timeout) || !r.AtEnd() || ask < 1 || ask > kVBoardMaxPacket)
        return Reply(op, EVBoardStatus::InvalidArgument);
    if (conn.direction != 1)
        return Reply(op, EVBoardStatus::BadHandle);

    // On the bus a transfer's time-out runs from its request.
    const bool fullSpeed = m_timing == EBusTiming::FullSpeed;
    const auto deadline = timeout == kVBoardNoTimeout
                              ? Clock::time_point::max()
                              : (fullSpeed ? receivedAt : Clock::now()) + std::chrono::milliseconds(timeout);
    HOSTEDBOARD& b = *conn.hosted;
    Lock lock(b.mutex);
    for (;;) {
        if (m_shutdown)
            return Reply(op, EVBoardStatus::IoError);
        if (!PipeAlive(b, conn))
            return Reply(op, EVBoardStatus::NoDevice);
        auto& answers = b.Answers();
        const auto now = Clock::now();
        // When this read can take the oldest answer: on a full-speed bus the IN transfer
        // completes on a frame boundary, and never past its own time-out.
        Clock::time_point readyAt = Clock::time_point::max();
        if (!answers.empty())
            readyAt = fullSpeed ? BusInCompletesAt(receivedAt, answers.front().readyAt) : answers.front().readyAt;
        if (readyAt <= now && (!fullSpeed || readyAt <= deadline)) {
            std::vector<std::uint8_t> packet = std::move(answers.front().bytes);
            answers.pop_front();
            if (fullSpeed)
                b.timeline.Read(readyAt);
            b.changed.notify_all(); // a writer may wait for room
            if (packet.size() > ask)
                return Reply(op, EVBoardStatus::Overflow);
            CVBoardWriter w = OkReply(op);
            w.Bytes(packet);
            return w.Take();
        }
        if (now >= deadline)
            return Reply(op, EVBoardStatus::TimedOut);
        if (!mayWait)
            return {};
        auto until = std::min(deadline, now + kHangUpCheck);
        Clock::time_point wakeAt = Clock::time_point::max();
        if (!answers.empty() && readyAt <= deadline) {
            wakeAt = VBoardWakeAt(readyAt);
            if (now >= wakeAt) {
                // Due within moments: a sleep could wake past it, so look until then when a core
                // can be spared, and sleep until it otherwise.
                lock.unlock();
                const bool due = VBoardLookUntil(readyAt);
                lock.lock();
                if (due)
                    continue;
                wakeAt = Clock::time_point::max();
                until = std::min(until, readyAt);
            } else {
                until = std::min(until, wakeAt);
            }
        }
        if (b.changed.wait_until(lock, until) == std::cv_status::timeout && until == wakeAt)
            VBoardWoke(wakeAt);
        if (clientGone && clientGone())
            return Reply(op, EVBoardStatus::IoError);
    }
}

void CVBoardHost::Shutdown()
{
    m_shutdown = true;
    std::vector<std::shared_ptr<HOSTEDBOARD>> boards;
    {
        std::lock_guard lock(m_mutex);
        boards = m_boards;
        m_shutdownChanged.notify_all();
    }
    for (auto& b : boards)
        b->Wake();
}

bool CVBoardHost::IsShutDown() const
{
    return m_shutdown;
}

void CVBoardHost::WaitForShutdown(std::chrono::milliseconds atMost)
{
    Lock lock(m_mutex);
    m_shutdownChanged.wait_for(lock, atMost, [this] { return m_shutdown.load(); });
}

bool CVBoardHost::SaveChangedStates(std::string* error)
{
    std::lock_guard saving(m_saveMutex);
    struct PENDING {
        std::uint32_t id;
        std::uint64_t revision;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<PENDING> pending;
    {
        std::lock_guard lock(m_mutex);
        for (auto& b : m_boards) {
            const std::uint64_t revision = b->board->MemoryRevision();
            if (!m_stateDir.empty() && revision != b->savedRevision)
                pending.push_back(PENDING{b->id, revision, b->board->Memory().Serialize()});
        }
    }
    bool ok = true;
    for (const auto& p : pending) {
        std::string why;
        if (!vboard_files::WriteFileAtomically(StatePath(p.id), p.bytes, &why)) {
            ok = false;
            if (error)
                *error = why;
            continue;
        }
        std::lock_guard lock(m_mutex);
        if (auto b = Find(p.id))
            b->savedRevision = p.revision;
    }
    return ok;
}

// =============================================================================================
CVBoardServer::~CVBoardServer()
{
    if (m_listening)
        Finish();
}

bool CVBoardServer::Start(const VBOARDSERVEROPTIONS& options, std::string* error)
{
    // Every thread of the server starts from this one and keeps its precise timed waits.
    VBoardPreciseTimers();
    VBOARDADDRESS address;
    if (!VBoardParseAddress(options.socketPath.empty() ? VBoardDefaultSocketPath() : options.socketPath, address,
                            error))
        return false;
    m_stateDir = options.stateDir;
    if (!m_stateDir.empty() && !vboard_files::MakeStateFolder(m_stateDir, error))
        return false;

    m_host = std::make_unique<CVBoardHost>(options.latencyUs, m_stateDir, options.timing);
    for (EFirmware firmware : options.boards) {
        if (!m_host->Plug(firmware, error))
            return false;
    }
    // Anyone on the machine reaches a TCP port: only this user's key opens it.
    if (address.tcp && !VBoardEnsureKey(m_key, error)) {
        *error = "no key for TCP connections: " + *error;
        return false;
    }
    if (!m_listener.Listen(address, error))
        return false;
    m_tcp = address.tcp;
    m_path = m_listener.Address().Text();
    m_timerPeriod = std::make_unique<vboard_system::CFineTimerPeriod>();

    // A quarter of the cores look for requests of connections in a quick run of exchanges.
    for (int i = 0, lookers = std::max(1, (VBoardUsableCores() + 3) / 4); i < lookers; ++i) {
        auto& looker = m_lookers.emplace_back(std::make_unique<LOOKER>());
        looker->thread = std::thread([this, l = looker.get()] { Look(*l); });
    }

    if (!m_stateDir.empty()) {
        m_saver = std::thread([this] {
            std::string lastError;
            while (!m_host->IsShutDown()) {
                m_host->WaitForShutdown(std::chrono::milliseconds(500));
                std::string why;
                if (!m_host->SaveChangedStates(&why) && why != lastError)
                    std::fprintf(stderr, "ferrow-vboard: cannot save a board state: %s\n", why.c_str());
                lastError = why;
            }
        });
    }
    m_listening = true;
    return true;
}

void CVBoardServer::Stop()
{
    m_listener.Stop();
}

int CVBoardServer::Run()
{
    if (!m_listening)
        return 1;
    const std::function<void(CVBoardSocket&&)> admit = [this](CVBoardSocket&& socket) { Admit(std::move(socket)); };
    const std::function<void()> makeRoom = [this] {
        std::lock_guard lock(m_clientsMutex);
        EvictIdleClient();
    };
    m_listener.Serve(admit, makeRoom);
    Finish();
    return 0;
}

void CVBoardServer::Admit(CVBoardSocket&& socket)
{
    std::lock_guard lock(m_clientsMutex);
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        if (it->done) {
            it->thread.join();
            it->socket.Close();
            it = m_clients.erase(it);
        } else {
            ++it;
        }
    }
    if (m_clients.size() >= kMaxClients && !EvictIdleClient())
        return; // the connection closes with socket
    CLIENT& c = m_clients.emplace_back();
    c.socket = std::move(socket);
    c.admitted = !m_tcp;
    c.idleSince = Clock::now().time_since_epoch().count();
    c.thread = std::thread([this, &c] {
        Serve(c);
        c.done = true;
    });
}

bool CVBoardServer::EvictIdleClient()
{
    CLIENT* oldest = nullptr;
    for (auto& c : m_clients) {
        const std::int64_t since = c.idleSince;
        if (c.done || c.holdsPipe || since == 0)
            continue;
        if (!oldest || since < oldest->idleSince)
            oldest = &c;
    }
    if (!oldest)
        return false;
    // Its thread sees the end of the stream and leaves; the socket is closed when the thread
    // is joined, at a later accept.
    oldest->socket.Shutdown();
    oldest->idleSince = 0;
    return true;
}

void CVBoardServer::MoveUnreadToFront(CLIENT& c)
{
    if (c.start == 0)
        return;
    std::copy(c.buffer.begin() + std::ptrdiff_t(c.start), c.buffer.begin() + std::ptrdiff_t(c.end), c.buffer.begin());
    c.end -= c.start;
    c.start = 0;
}

bool CVBoardServer::Admits(std::span<const std::uint8_t> body)
{
    const bool keyed = !body.empty() && body[0] == std::uint8_t(EVBoardOp::Key);
    if (keyed && VBoardKeyMatches(body.subspan(1), m_key))
        return true;
    const unsigned refused = ++m_refused;
    std::fprintf(stderr, "ferrow-vboard: refused a connection %s (%u refused so far)\n",
                 keyed ? "with a wrong key" : "that sent no key", refused);
    return false;
}

CVBoardServer::ESTEP CVBoardServer::HandleBuffered(CLIENT& c, bool mayWait, bool blockingSend)
{
    if (c.end - c.start < 4)
        return ESTEP::NeedMore;
    const std::uint8_t* head = c.buffer.data() + c.start;
    const std::uint32_t size = std::uint32_t(head[0]) | std::uint32_t(head[1]) << 8 | std::uint32_t(head[2]) << 16 |
                               std::uint32_t(head[3]) << 24;
    if (size == 0 || size > kVBoardMaxBody)
        return ESTEP::Broken; // not a client of ours: drop it
    const std::size_t need = 4 + size;
    if (c.end - c.start < need)
        return ESTEP::NeedMore;
    CVBoardSocket& socket = c.socket;
    auto gone = [&socket] { return socket.PeerGone(); };
    c.idleSince = 0;
    const std::span<const std::uint8_t> body(c.buffer.data() + c.start + 4, need - 4);
    // On TCP nothing is carried out before the connection has shown its user's key.
    const bool refused = !c.admitted && !Admits(body);
    c.admitted = !refused;
    std::vector<std::uint8_t> reply = refused ? std::vector<std::uint8_t>{body[0], std::uint8_t(EVBoardStatus::Refused)}
                                              : m_host->HandleRequest(c.conn, body, gone, c.receivedAt, mayWait);
    if (reply.empty()) {
        c.idleSince = c.expectedSince.time_since_epoch().count();
        return ESTEP::WouldWait;
    }
    c.holdsPipe = c.conn.pipe;
    c.start += need;
    // Framed in place, on the heap only past a frame's body (which no reply reaches).
    std::uint8_t small[4 + kVBoardMaxBody];
    std::vector<std::uint8_t> large;
    std::uint8_t* framed = small;
    if (reply.size() > kVBoardMaxBody) {
        large.resize(4 + reply.size());
        framed = large.data();
    }
    for (int i = 0; i < 4; ++i)
        framed[i] = std::uint8_t(reply.size() >> (8 * i));
    std::memcpy(framed + 4, reply.data(), reply.size());
    const std::span<const std::uint8_t> bytes(framed, 4 + reply.size());
    if (blockingSend) {
        if (!socket.SendAll(bytes))
            return ESTEP::Broken;
    } else {
        const long sent = socket.SendNow(bytes);
        if (sent == CVBoardSocket::kBroken)
            return ESTEP::Broken;
        c.unsent.assign(bytes.begin() + sent, bytes.end());
    }
    if (refused)
        return ESTEP::Broken; // told why, and dropped
    // Asked to end: once the answer is out, as on a stop signal.
    if (c.conn.shutdownAsked)
        Stop();
    c.expectedSince = Clock::now();
    c.idleSince = c.expectedSince.time_since_epoch().count();
    return ESTEP::Handled;
}

void CVBoardServer::Serve(CLIENT& c)
{
    CVBoardSocket& socket = c.socket;
    VBoardPreciseTimers();
    c.expectedSince = c.receivedAt = Clock::now();
    // Requests are read in as large pieces as they come; a client may send several at once.
    c.buffer.assign(4 * (4 + kVBoardMaxBody), 0);
    // Whether the connection has just come back from a looker that waited for its next request
    // in vain: its next one is slept for.
    bool backFromLooking = false;
    // Requests in a row that needed no waiting: a connection is lent to a looker only in such a
    // run (its reads find their answers ready), not while its reads wait for a modelled latency.
    int quickRun = 0;
    for (;;) {
        if (!c.unsent.empty()) {
            if (!socket.SendAll(c.unsent))
                break;
            c.unsent.clear();
        }
        if (c.broken)
            break;
        // A request that would wait is carried out all the same, waiting; it ends the run of
        // requests that a looker could serve.
        ESTEP step = HandleBuffered(c, false, true);
        if (step == ESTEP::WouldWait) {
            quickRun = 0;
            step = HandleBuffered(c, true, true);
        } else if (step == ESTEP::Handled) {
            ++quickRun;
        }
        if (step == ESTEP::Handled) {
            backFromLooking = false;
            continue;
        }
        if (step != ESTEP::NeedMore)
            break;
        MoveUnreadToFront(c);
        // A client in a run of exchanges sends its next request within microseconds, or just
        // after the answer it waits for is due: look for it then rather than sleep through it.
        const bool fresh = c.end == c.start;
        long n = CVBoardSocket::kNothingYet;
        if (fresh && !backFromLooking) {
            c.idleSince = c.expectedSince.time_since_epoch().count();
            // With a latency a pipe's request is slept for whenever it comes: a write's own send
            // time counts, and a read waits for its answer all the same. One that comes soon
            // after the last reply does so because this end answered late, not because its
            // client is in a quick run. Control requests, and every request without a latency
            // (and on the full-speed bus), are looked for as their pace plans: the moment they
            // are received counts.
            const bool sleepFor = m_host->HasLatency() && c.conn.pipe;
            CVBoardSpin::LOOK look = sleepFor ? CVBoardSpin::LOOK{c.expectedSince, c.expectedSince}
                                              : c.spin.Plan(c.expectedSince, !m_host->HasLatency());
            const auto due = c.conn.nextRequestDue;
            c.conn.nextRequestDue = {};
            const bool quick = look.until > look.from && look.from <= c.expectedSince;
            if (due > c.expectedSince && due - c.expectedSince < kHangUpCheck) {
                look = CVBoardSpin::LOOK{due - kVBoardExpectSpinUs, due + kVBoardSpinUs};
            } else if (quick && quickRun >= kQuickRunToLend && Lend(c)) {
                // A looker served the connection until its requests stopped coming quickly, it
                // ended, or a request has to wait.
                backFromLooking = c.end == c.start;
                quickRun = c.end == c.start ? quickRun : 0;
                continue;
            }
            // Looking costs a core while it lasts: only so many threads of the server look
            // at once (the process's look budget), the others sleep until their request
            // comes.
            n = VBoardRecvLooking(socket, c.buffer.data() + c.end, c.buffer.size() - c.end, look);
        }
        if (n == CVBoardSocket::kNothingYet)
            n = socket.ReceiveSleeping(c.buffer.data() + c.end, c.buffer.size() - c.end);
        if (n <= 0)
            break;
        c.receivedAt = Clock::now();
        if (fresh && !backFromLooking)
            c.spin.Arrived(c.expectedSince);
        backFromLooking = false;
        c.end += std::size_t(n);
    }
    m_host->Release(c.conn);
    socket.Shutdown();
}

bool CVBoardServer::Lend(CLIENT& c)
{
    LOOKER* chosen = nullptr;
    for (auto& looker : m_lookers)
        if (!chosen || looker->load < chosen->load)
            chosen = looker.get();
    if (!chosen)
        return false;
    {
        std::lock_guard lock(c.lendMutex);
        c.lent = true;
    }
    ++chosen->load;
    {
        std::lock_guard lock(chosen->mutex);
        chosen->incoming.push_back(&c);
        chosen->hasIncoming = true;
    }
    chosen->changed.notify_one();
    std::unique_lock lock(c.lendMutex);
    c.lendChanged.wait(lock, [&c] { return !c.lent; });
    return true;
}

void CVBoardServer::GiveBack(CLIENT& c)
{
    // Woken under the lock: the connection's thread may end, and the client go, as soon as the
    // lock is free, so nothing of it is touched after that.
    std::lock_guard lock(c.lendMutex);
    c.lent = false;
    c.lendChanged.notify_one();
}

void CVBoardServer::Look(LOOKER& looker)
{
    VBoardPreciseTimers();
    // How long a looker without connections goes on looking for a new one before it sleeps,
    // and how long a connection may keep it waiting for its next request (or the rest of one).
    constexpr auto kIdleLook = std::chrono::microseconds(200);
    constexpr auto kWindow = kVBoardSpinUs;
    std::vector<CLIENT*> mine;
    Clock::time_point idleSince = Clock::now();
    for (unsigned sweep = 1;; ++sweep) {
        if (mine.empty() || looker.hasIncoming) {
            std::unique_lock lock(looker.mutex);
            if (mine.empty() && looker.incoming.empty() && !looker.stop) {
                if (Clock::now() - idleSince < kIdleLook) {
                    lock.unlock();
                    std::this_thread::yield();
                    continue;
                }
                looker.changed.wait(lock, [&looker] { return !looker.incoming.empty() || looker.stop; });
            }
            if (looker.stop) {
                for (CLIENT* c : looker.incoming)
                    mine.push_back(c);
                looker.incoming.clear();
                lock.unlock();
                for (CLIENT* c : mine)
                    GiveBack(*c);
                return;
            }
            mine.insert(mine.end(), looker.incoming.begin(), looker.incoming.end());
            looker.incoming.clear();
            looker.hasIncoming = false;
        }
        for (auto it = mine.begin(); it != mine.end();) {
            CLIENT& c = **it;
            bool giveBack = false;
            MoveUnreadToFront(c);
            const bool fresh = c.end == c.start;
            const long n = c.socket.ReceiveNow(c.buffer.data() + c.end, c.buffer.size() - c.end);
            const auto now = Clock::now();
            if (n > 0) {
                c.receivedAt = now;
                if (fresh)
                    c.spin.Arrived(c.expectedSince);
                c.end += std::size_t(n);
                for (;;) {
                    const ESTEP step = HandleBuffered(c, false, false);
                    if (step == ESTEP::Handled && c.unsent.empty())
                        continue;
                    if (step == ESTEP::Broken)
                        c.broken = true;
                    giveBack = step != ESTEP::NeedMore;
                    break;
                }
            } else if (n != CVBoardSocket::kNothingYet) {
                giveBack = true; // the connection ended: its own thread sees it too
            } else {
                giveBack = now - (fresh ? c.expectedSince : c.receivedAt) > kWindow;
            }
            if (giveBack) {
                it = mine.erase(it);
                --looker.load;
                GiveBack(c);
            } else {
                ++it;
            }
        }
        if (mine.empty())
            idleSince = Clock::now();
        if (sweep % 8 == 0)
            std::this_thread::yield();
    }
}

void CVBoardServer::StopLookers()
{
    for (auto& looker : m_lookers) {
        {
            std::lock_guard lock(looker->mutex);
            looker->stop = true;
        }
        looker->changed.notify_all();
    }
    for (auto& looker : m_lookers)
        if (looker->thread.joinable())
            looker->thread.join();
    m_lookers.clear();
}

void CVBoardServer::Finish()
{
    if (m_host)
        m_host->Shutdown();
    {
        std::lock_guard lock(m_clientsMutex);
        for (auto& c : m_clients)
            c.socket.Shutdown();
        for (auto& c : m_clients) {
            c.thread.join();
            c.socket.Close();
        }
        m_clients.clear();
    }
    StopLookers();
    if (m_saver.joinable())
        m_saver.join();
    if (m_host && !m_stateDir.empty()) {
        std::string why;
        if (!m_host->SaveChangedStates(&why))
            std::fprintf(stderr, "ferrow-vboard: cannot save a board state: %s\n", why.c_str());
    }
    m_listener.Close();
    m_timerPeriod.reset();
    m_listening = false;
}
