// Client of the virtual board server: one socket per object, one request and one reply per call.
#include "sim/vboard_client.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <random>
#include <thread>

#include "sim/vboard_key.h"

namespace {

// How long past its own time-out a call waits for the server's reply before it gives the
// connection up: the server always answers within the time-out, so this only catches a hung one.
constexpr std::uint32_t kReplyGraceMs = 3000;
constexpr std::uint32_t kControlWaitMs = 5000;
// How long a connect waits for a server whose queue of new connections is full (a hung one).
constexpr std::chrono::milliseconds kConnectWait{1000};
// How long closing a pipe waits for the server to acknowledge it.
constexpr std::uint32_t kFarewellWaitMs = 1000;
// A listing whose pages keep changing under it is tried this many times.
constexpr int kListTries = 8;
// The longest sleep between two looks whether a Close from another thread ends a wait.
constexpr std::chrono::milliseconds kSleepStretch{2};

enum class ERecv { Ok, TimedOut, Broken };

std::uint32_t WaitFor(std::uint32_t timeoutMs)
{
    if (timeoutMs == kVBoardNoTimeout || timeoutMs > kVBoardNoTimeout - kReplyGraceMs)
        return kVBoardNoTimeout;
    return timeoutMs + kReplyGraceMs;
}

// Receives one reply frame before the deadline (none: no deadline) and hands out its body, looking
// for it as look plans before sleeping. TimedOut when the deadline passed, Broken on hang-up or
// anything that is not exactly one well-formed frame.
ERecv RecvFrame(CVBoardSocket& socket, CVBoardConnection::Buffer& buffer, std::span<const std::uint8_t>& body,
                std::optional<std::chrono::steady_clock::time_point> deadline, CVBoardSpin::LOOK look)
{
    std::size_t have = 0, need = 4;
    if (deadline) {
        look.from = std::min(look.from, *deadline);
        look.until = std::min(look.until, *deadline);
    }
    // Without a look the frame may have come already (a reply taken late on purpose): one try
    // before the first wait.
    {
        const long n = look.until > look.from ? VBoardRecvLooking(socket, buffer, sizeof buffer, look)
                                              : socket.ReceiveNow(buffer, sizeof buffer);
        if (n == 0 || n == CVBoardSocket::kBroken)
            return ERecv::Broken;
        if (n > 0)
            have = std::size_t(n);
    }
    for (;;) {
        if (need == 4 && have >= 4) {
            const std::uint32_t size = std::uint32_t(buffer[0]) | std::uint32_t(buffer[1]) << 8 |
                                       std::uint32_t(buffer[2]) << 16 | std::uint32_t(buffer[3]) << 24;
            if (size < 2 || size > kVBoardMaxBody)
                return ERecv::Broken;
            need = 4 + size;
        }
        if (have >= need)
            break;
        // Until the length is known, take whatever is there: usually the whole frame at once.
        const std::size_t room = (need == 4 ? sizeof buffer : need) - have;
        long n;
        if (deadline) {
            if (!socket.WaitReadable(*deadline))
                return ERecv::TimedOut;
            n = socket.ReceiveNow(buffer + have, room);
        } else {
            n = socket.ReceiveSleeping(buffer + have, room);
        }
        if (n == CVBoardSocket::kNothingYet)
            continue;
        if (n <= 0)
            return ERecv::Broken;
        have += std::size_t(n);
    }
    if (have != need)
        return ERecv::Broken; // the server never sends a second frame unasked
    body = std::span<const std::uint8_t>(buffer + 4, need - 4);
    return ERecv::Ok;
}

// Runs a call so that nothing thrown (out of memory, mostly) leaves the library.
template <class F> int Guarded(F&& call) noexcept
{
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (...) {
        return EIO;
    }
}

std::vector<std::uint8_t> Request(EVBoardOp op)
{
    CVBoardWriter w;
    w.U8(std::uint8_t(op));
    return w.Frame();
}

std::vector<std::uint8_t> RequestWithId(EVBoardOp op, std::uint32_t id)
{
    CVBoardWriter w;
    w.U8(std::uint8_t(op));
    w.U32(id);
    return w.Frame();
}

} // namespace

// ---------------------------------------------------------------------------------------------
CVBoardConnection::~CVBoardConnection()
{
    Close();
}

int CVBoardConnection::Connect(const std::string& socketPath)
{
    return Guarded([&] {
        Close();
        VBOARDADDRESS address;
        std::string why;
        if (!VBoardParseAddress(socketPath, address, &why))
            return EINVAL;
        CVBoardSocket socket;
        if (int err = socket.Connect(address, kConnectWait))
            return err;
        std::lock_guard exchange(m_mutex);
        {
            std::lock_guard guard(m_fdMutex);
            m_socket = std::move(socket);
            m_closing = false;
            Settle();
        }
        // On TCP the server takes requests only after this user's key.
        if (address.tcp) {
            std::string key;
            if (!VBoardReadKey(key, &why)) {
                std::lock_guard guard(m_fdMutex);
                m_socket.Close();
                Settle();
                return EACCES;
            }
            CVBoardWriter w;
            w.U8(std::uint8_t(EVBoardOp::Key));
            for (const char digit : key)
                w.U8(std::uint8_t(digit));
            Buffer buffer;
            std::span<const std::uint8_t> reply;
            if (int err = ExchangeLocked(w.Frame(), buffer, reply, kControlWaitMs, true, std::nullopt)) {
                std::lock_guard guard(m_fdMutex);
                m_socket.Close();
                Settle();
                return err;
            }
        }
        return 0;
    });
}

bool CVBoardConnection::IsConnected() const
{
    return m_connected.load(std::memory_order_acquire);
}

void CVBoardConnection::Close()
{
    CloseWith(nullptr);
}

void CVBoardConnection::CloseWith(const std::vector<std::uint8_t>* farewell)
{
    {
        std::lock_guard guard(m_fdMutex);
        if (!m_socket.IsOpen() || m_closing)
            return;
        m_closing = true;
        Settle();
    }
    std::unique_lock exchange(m_mutex, std::try_to_lock);
    if (exchange.owns_lock()) {
        // Nothing in flight: say goodbye properly so the server has let go before we return.
        if (farewell) {
            Buffer buffer;
            std::span<const std::uint8_t> reply;
            ExchangeLocked(*farewell, buffer, reply, kFarewellWaitMs, true, std::nullopt);
        }
    } else {
        // A call is waiting in another thread: wake it, then wait for it to leave.
        {
            std::lock_guard guard(m_fdMutex);
            m_socket.Shutdown();
        }
        exchange.lock();
    }
    std::lock_guard guard(m_fdMutex);
    // The farewell's exchange may have found the connection broken and closed it already.
    m_socket.Close();
    Settle();
}

int CVBoardConnection::Exchange(std::span<const std::uint8_t> request, std::vector<std::uint8_t>& reply,
                                std::uint32_t waitMs, bool look,
                                std::optional<std::chrono::steady_clock::time_point> replyNotBefore)
{
    return Guarded([&] {
        reply.clear();
        Buffer buffer;
        std::span<const std::uint8_t> fields;
        const int err = Exchange(request, buffer, fields, waitMs, look, replyNotBefore);
        reply.assign(fields.begin(), fields.end());
        return err;
    });
}

int CVBoardConnection::Exchange(std::span<const std::uint8_t> request, Buffer& buffer,
                                std::span<const std::uint8_t>& reply, std::uint32_t waitMs, bool look,
                                std::optional<std::chrono::steady_clock::time_point> replyNotBefore)
{
    return Guarded([&] {
        reply = {};
        std::lock_guard exchange(m_mutex);
        if (!IsConnected())
            return EBADF;
        return ExchangeLocked(request, buffer, reply, waitMs, look, replyNotBefore);
    });
}

int CVBoardConnection::ExchangeLocked(std::span<const std::uint8_t> request, Buffer& buffer,
                                      std::span<const std::uint8_t>& reply, std::uint32_t waitMs, bool look,
                                      std::optional<std::chrono::steady_clock::time_point> replyNotBefore)
{
    reply = {};
    if (!m_socket.IsOpen())
        return EBADF;
    // A reply that did not come in time may still come; the stream cannot be trusted, so the
    // connection ends here and its socket is closed (the exchange lock keeps every other user of
    // the socket out meanwhile).
    auto broken = [this](int err) {
        std::lock_guard guard(m_fdMutex);
        const bool closing = m_closing;
        m_socket.Close();
        m_closing = false;
        Settle();
        return closing ? EBADF : err;
    };
    if (!m_socket.SendAll(request))
        return broken(EIO);

    const auto sentAt = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (waitMs != kVBoardNoTimeout)
        deadline = sentAt + std::chrono::milliseconds(waitMs);
    if (replyNotBefore) {
        // The reply is wanted only then: slept for until shortly before it, in short stretches
        // so that a Close from another thread is not kept waiting long.
        const CVBoardPreciseTimers precise(sentAt);
        const auto wakeAt = VBoardWakeAt(*replyNotBefore);
        auto now = sentAt;
        while (now < wakeAt && IsConnected()) {
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(wakeAt - now, kSleepStretch));
            now = std::chrono::steady_clock::now();
        }
        VBoardWoke(wakeAt, now);
    }
    std::span<const std::uint8_t> body;
    const ERecv received = RecvFrame(m_socket, buffer, body, deadline,
                                     look && !replyNotBefore ? m_spin.Plan(sentAt) : CVBoardSpin::LOOK{sentAt, sentAt});
    if (received != ERecv::Ok)
        return broken(received == ERecv::TimedOut ? ETIMEDOUT : EIO);
    if (!replyNotBefore)
        m_spin.Arrived(sentAt);
    if (request.size() < 5 || body[0] != request[4])
        return broken(EIO);
    const auto status = EVBoardStatus(body[1]);
    reply = body.subspan(2);
    return VBoardStatusToErrno(status);
}

// ---------------------------------------------------------------------------------------------
int CVBoardClient::Connect(const std::string& socketPath)
{
    return Guarded([&] {
        return m_conn.Connect(socketPath.empty() ? VBoardDefaultSocketPath() : socketPath);
    });
}

int CVBoardClient::Simple(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>* reply)
{
    std::vector<std::uint8_t> ignored;
    return m_conn.Exchange(request, reply ? *reply : ignored, m_replyWaitMs);
}

int CVBoardClient::ListPage(std::uint32_t firstId, std::vector<VBOARDINFO>& boards, std::uint32_t& changes, bool& more)
{
    CVBoardWriter w;
    w.U8(std::uint8_t(EVBoardOp::List));
    if (firstId > 0)
        w.U32(firstId);
    std::vector<std::uint8_t> reply;
    if (int err = Simple(w.Frame(), &reply))
        return err;
    CVBoardReader r(reply);
    std::uint32_t count = 0;
    if (!r.U32(changes) || !r.U32(count))
        return EIO;
    for (std::uint32_t i = 0; i < count; ++i) {
        VBOARDINFO info;
        std::uint8_t flags = 0, textLength = 0;
        std::int32_t milli = 0;
        std::span<const std::uint8_t> text;
        if (!r.U32(info.id) || !r.U16(info.vendorId) || !r.U16(info.productId) || !r.U8(flags) || !r.I32(milli) ||
            !r.U16(info.potentiometer) || !r.U8(textLength) || !r.Bytes(textLength, text))
            return EIO;
        if (info.id < firstId || (!boards.empty() && info.id <= boards.back().id))
            return EIO;
        info.attached = flags & 0x01;
        info.led3 = flags & 0x02;
        info.led4 = flags & 0x04;
        info.dataLogging = flags & 0x08;
        info.temperatureHeld = flags & 0x10;
        info.temperature = milli / 1000.0;
        info.instanceId.assign(text.begin(), text.end());
        boards.push_back(std::move(info));
    }
    // A server from before paged listings ends its reply with the records: everything is there.
    std::uint8_t moreFlag = 0;
    if ((!r.AtEnd() && (!r.U8(moreFlag) || !r.AtEnd())) || (moreFlag && count == 0))
        return EIO;
    more = moreFlag != 0;
    return 0;
}

int CVBoardClient::ListBoards(std::vector<VBOARDINFO>& boards, std::uint32_t* changeCount)
{
    return Guarded([&] {
        boards.clear();
        // Pages are asked for one after another; when the boards changed between two pages the
        // listing starts again, so that it never mixes two states of the server.
        for (int attempt = 0; attempt < kListTries; ++attempt) {
            std::vector<VBOARDINFO> list;
            std::uint32_t firstChanges = 0, changes = 0;
            bool more = true, consistent = true;
            for (bool first = true; more && consistent; first = false) {
                if (int err = ListPage(list.empty() ? 0 : list.back().id + 1, list, changes, more))
                    return err;
                if (first)
                    firstChanges = changes;
                consistent = changes == firstChanges;
            }
            if (!consistent)
                continue;
            boards = std::move(list);
            if (changeCount)
                *changeCount = changes;
            return 0;
        }
        return EAGAIN;
    });
}

int CVBoardClient::Plug(EFirmware firmware, std::uint32_t* boardId)
{
    return Guarded([&] {
        CVBoardWriter w;
        w.U8(std::uint8_t(EVBoardOp::Plug));
        w.U8(std::uint8_t(firmware));
        std::vector<std::uint8_t> reply;
        if (int err = Simple(w.Frame(), &reply))
            return err;
        CVBoardReader r(reply);
        std::uint32_t id = 0;
        if (!r.U32(id))
            return EIO;
        if (boardId)
            *boardId = id;
        return 0;
    });
}

int CVBoardClient::Unplug(std::uint32_t boardId)
{
    return Guarded([&] {
        return Simple(RequestWithId(EVBoardOp::Unplug, boardId));
    });
}

int CVBoardClient::Replug(std::uint32_t boardId)
{
    return Guarded([&] {
        return Simple(RequestWithId(EVBoardOp::Replug, boardId));
    });
}

int CVBoardClient::ResetToBootloader(std::uint32_t boardId)
{
    return Guarded([&] {
        return Simple(RequestWithId(EVBoardOp::ResetBoot, boardId));
    });
}

int CVBoardClient::SetTemperature(std::uint32_t boardId, double celsius)
{
    return Guarded([&] {
        if (!std::isfinite(celsius) || std::fabs(celsius) > 1000.0)
            return EINVAL;
        CVBoardWriter w;
        w.U8(std::uint8_t(EVBoardOp::SetTemp));
        w.U32(boardId);
        w.I32(std::int32_t(std::lround(celsius * 1000.0)));
        return Simple(w.Frame());
    });
}

int CVBoardClient::Drift(std::uint32_t boardId)
{
    return Guarded([&] {
        return Simple(RequestWithId(EVBoardOp::Drift, boardId));
    });
}

int CVBoardClient::SetPotentiometer(std::uint32_t boardId, std::uint32_t value)
{
    return Guarded([&] {
        if (value > 1023)
            return EINVAL;
        CVBoardWriter w;
        w.U8(std::uint8_t(EVBoardOp::SetPot));
        w.U32(boardId);
        w.U16(std::uint16_t(value));
        return Simple(w.Frame());
    });
}

int CVBoardClient::InjectFault(std::uint32_t boardId, const BOARDFAULT& fault)
{
    return Guarded([&] {
        CVBoardWriter w;
        w.U8(std::uint8_t(EVBoardOp::Fault));
        w.U32(boardId);
        w.U8(std::uint8_t(fault.kind));
        w.U32(fault.afterCommands);
        w.U32(fault.param);
        w.U8(fault.value);
        return Simple(w.Frame());
    });
}

int CVBoardClient::ClearFaults(std::uint32_t boardId)
{
    return Guarded([&] {
        return Simple(RequestWithId(EVBoardOp::ClearFaults, boardId));
    });
}

int CVBoardClient::PeekMemory(std::uint32_t boardId, std::uint32_t address, std::uint32_t length,
                              std::vector<std::uint8_t>& bytes)
{
    return Guarded([&] {
        bytes.clear();
        for (std::uint32_t done = 0; done < length;) {
            const std::uint32_t n = std::min(length - done, kVBoardMaxPeek);
            CVBoardWriter w;
            w.U8(std::uint8_t(EVBoardOp::Peek));
            w.U32(boardId);
            w.U32(address + done);
            w.U16(std::uint16_t(n));
            std::vector<std::uint8_t> reply;
            if (int err = Simple(w.Frame(), &reply))
                return err;
            if (reply.size() != n)
                return EIO;
            bytes.insert(bytes.end(), reply.begin(), reply.end());
            done += n;
        }
        return 0;
    });
}

int CVBoardClient::PokeMemory(std::uint32_t boardId, std::uint32_t address, std::span<const std::uint8_t> bytes)
{
    return Guarded([&] {
        for (std::size_t done = 0; done < bytes.size();) {
            const std::size_t n = std::min<std::size_t>(bytes.size() - done, kVBoardMaxPeek);
            CVBoardWriter w;
            w.U8(std::uint8_t(EVBoardOp::Poke));
            w.U32(boardId);
            w.U32(address + std::uint32_t(done));
            w.Bytes(bytes.subspan(done, n));
            if (int err = Simple(w.Frame()))
                return err;
            done += n;
        }
        return 0;
    });
}

int CVBoardClient::Shutdown()
{
    return Guarded([&] {
        const int err = Simple(Request(EVBoardOp::Shutdown));
        m_conn.Close();
        return err;
    });
}

// ---------------------------------------------------------------------------------------------
CVBoardMailbox::CVBoardMailbox()
    : m_session([] {
          std::random_device random;
          std::uint64_t session = 0;
          while (session == 0)
              session = std::uint64_t(random()) << 32 ^ random();
          return session;
      }())
{
    CVBoardLookBudget::Process().AddBoard();
}

CVBoardMailbox::~CVBoardMailbox()
{
    CVBoardLookBudget::Process().RemoveBoard();
}

std::uint64_t CVBoardMailbox::Served()
{
    std::lock_guard lock(m_mutex);
    return m_served;
}

int CVBoardPipe::Open(const std::string& socketPath, std::uint32_t boardId, std::uint32_t direction,
                      std::shared_ptr<CVBoardMailbox> mailbox)
{
    return Guarded([&] {
        Close();
        if (direction > 1)
            return EINVAL;
        if (int err = m_conn.Connect(socketPath.empty() ? VBoardDefaultSocketPath() : socketPath))
            return err;
        CVBoardWriter w;
        w.U8(std::uint8_t(EVBoardOp::OpenPipe));
        w.U32(boardId);
        w.U8(std::uint8_t(direction));
        if (mailbox) {
            w.U32(std::uint32_t(mailbox->Session()));
            w.U32(std::uint32_t(mailbox->Session() >> 32));
        }
        std::vector<std::uint8_t> reply;
        if (int err = m_conn.Exchange(w.Frame(), reply, kControlWaitMs)) {
            m_conn.Close();
            return err;
        }
        m_direction = direction;
        m_mailbox = std::move(mailbox);
        return 0;
    });
}

void CVBoardPipe::Close()
{
    const auto farewell = Request(EVBoardOp::ClosePipe);
    m_conn.CloseWith(&farewell);
    // What the IN pipe was handed and did not read goes with it, as a closed pipe's data does.
    if (m_mailbox && m_direction == 1) {
        std::lock_guard lock(m_mailbox->m_mutex);
        m_mailbox->m_answers.clear();
        m_mailbox->Changed();
    }
}

int CVBoardPipe::Write(const void* data, std::uint32_t length, std::uint32_t* actual, std::uint32_t timeoutMs)
{
    return Guarded([&] {
        if (actual)
            *actual = 0;
        if (length > kVBoardMaxPacket || (length && !data))
            return EINVAL;
        // Stamped with the moment it leaves, so that the modelled USB time starts there.
        const auto sentAt = std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
        // The answer is asked for only while nothing else of the IN pipe is under way; ahead of
        // its time unless the server does not know how.
        bool carry = false, alone = false;
        const bool ahead = !m_noAhead.load(std::memory_order_relaxed);
        if (m_mailbox) {
            std::lock_guard lock(m_mailbox->m_mutex);
            carry = !m_mailbox->m_reading && m_mailbox->m_carrying == 0 &&
                    m_mailbox->m_answers.size() < CVBoardMailbox::kDepth;
            alone = carry && m_mailbox->m_answers.empty();
            m_mailbox->m_carrying += carry ? 1 : 0;
        }
        // However the write ends, the mailbox gets what it brought and knows it is over.
        struct CARRYING {
            CVBoardMailbox* mailbox;
            std::optional<CVBoardMailbox::CARRIED> answer;
            ~CARRYING()
            {
                if (!mailbox)
                    return;
                std::lock_guard lock(mailbox->m_mutex);
                if (answer)
                    mailbox->m_answers.push_back(*answer);
                --mailbox->m_carrying;
                mailbox->Changed();
            }
        } carrying{carry ? m_mailbox.get() : nullptr, std::nullopt};
        const EVBoardOp op =
            carry ? (ahead ? EVBoardOp::CarryAheadWrite : EVBoardOp::CarryWrite) : EVBoardOp::StampedWrite;
        CVBoardFixedFrame<1 + 4 + 8 + kVBoardMaxPacket> w;
        w.U8(std::uint8_t(op));
        w.U32(timeoutMs);
        w.U32(std::uint32_t(sentAt));
        w.U32(std::uint32_t(sentAt >> 32));
        w.Bytes(std::span(static_cast<const std::uint8_t*>(data), length));
        CVBoardConnection::Buffer buffer;
        std::span<const std::uint8_t> reply;
        // After an answer that came ahead and was read before this write, one at a time, this
        // write's answer will most likely come ahead too, due a latency after it was sent: its
        // reply, long there by then, is taken only shortly before, so that one sleep serves the
        // write and the read of its answer. (A program that keeps two writes in flight writes
        // while an answer waits in the mailbox, and is answered at once.)
        // Hints about the pipe's last writes, good enough from any thread.
        const std::int64_t aheadNs = m_aheadNs.load(std::memory_order_relaxed);
        const bool aheadLast = m_aheadLast.load(std::memory_order_relaxed);
        std::optional<std::chrono::steady_clock::time_point> replyNotBefore;
        if (alone && ahead && aheadLast && aheadNs > 0 &&
            aheadNs <= std::chrono::duration_cast<std::chrono::nanoseconds>(kVBoardPredictUs).count())
            replyNotBefore = std::chrono::steady_clock::time_point(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::nanoseconds(std::int64_t(sentAt) + aheadNs)));
        const bool look = !(carry && aheadLast);
        m_aheadLast.store(false, std::memory_order_relaxed);
        if (int err = m_conn.Exchange(w.Frame(), buffer, reply, WaitFor(timeoutMs), look, replyNotBefore)) {
            // A server from before CarryAheadWrite refuses it, the packet untouched.
            if (err == EINVAL && op == EVBoardOp::CarryAheadWrite) {
                m_noAhead.store(true, std::memory_order_relaxed);
                carrying.mailbox = nullptr;
                {
                    std::lock_guard lock(m_mailbox->m_mutex);
                    --m_mailbox->m_carrying;
                    m_mailbox->Changed();
                }
                return Write(data, length, actual, timeoutMs);
            }
            return err;
        }
        std::uint32_t written = 0, dueLow = 0, dueHigh = 0;
        std::uint8_t hasAnswer = 0;
        CVBoardReader r(reply);
        if (!r.U32(written) || written > length || (carry && !r.U8(hasAnswer)) || hasAnswer > 1 ||
            (hasAnswer && op == EVBoardOp::CarryAheadWrite && (!r.U32(dueLow) || !r.U32(dueHigh))) ||
            (!hasAnswer && !r.AtEnd()) || r.Rest().size() > kVBoardMaxPacket)
            return EIO;
        if (hasAnswer) {
            // Due so long after this write was sent, by this host's own clock.
            const auto after = std::int64_t(std::uint64_t(dueHigh) << 32 | dueLow);
            const auto due = std::chrono::steady_clock::time_point(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::nanoseconds(std::int64_t(sentAt) + after)));
            // A reply taken late on purpose was ahead of its answer's time: the clock need not say so.
            m_aheadLast.store(replyNotBefore || due > std::chrono::steady_clock::now(), std::memory_order_relaxed);
            CVBoardMailbox::CARRIED& answer = carrying.answer.emplace();
            answer.size = std::uint8_t(r.Rest().size());
            std::copy(r.Rest().begin(), r.Rest().end(), answer.bytes);
            answer.due = due;
            m_aheadNs.store(after, std::memory_order_relaxed);
        }
        if (actual)
            *actual = written;
        return 0;
    });
}

int CVBoardPipe::ReadFromMailbox(void* data, std::uint32_t length, std::uint32_t* actual, std::uint32_t& timeoutMs)
{
    std::unique_lock lock(m_mailbox->m_mutex);
    // A write that may bring the answer is in flight (from another thread): it is waited for,
    // and the server is then given what is left of the time-out. A Close from another thread
    // ends the wait at once.
    auto settled = [this] {
        return !m_mailbox->m_answers.empty() || m_mailbox->m_carrying == 0 || !m_conn.IsConnected();
    };
    if (!settled()) {
        const auto start = std::chrono::steady_clock::now();
        if (timeoutMs == kVBoardNoTimeout)
            m_mailbox->Waiting([&] { m_mailbox->m_changed.wait(lock, settled); });
        else if (!m_mailbox->Waiting(
                     [&] { return m_mailbox->m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), settled); }))
            return ETIMEDOUT;
        if (!m_conn.IsConnected())
            return EBADF;
        if (timeoutMs != kVBoardNoTimeout) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            timeoutMs -= std::min<std::uint32_t>(timeoutMs, std::uint32_t(spent.count()));
        }
    }
    if (!m_mailbox->m_answers.empty()) {
        if (!WaitUntilDue(lock, std::chrono::steady_clock::now(), timeoutMs))
            return ETIMEDOUT;
        if (!m_conn.IsConnected())
            return EBADF;
    }
    if (m_mailbox->m_answers.empty()) {
        m_mailbox->m_reading = true;
        return 1;
    }
    const CVBoardMailbox::CARRIED& packet = m_mailbox->m_answers.front();
    const std::uint32_t size = packet.size;
    // Read as the server would have: an answer longer than asked for is consumed all the same.
    const bool fits = size <= std::min(length, kVBoardMaxPacket);
    if (fits && size > 0)
        std::memcpy(data, packet.bytes, size);
    m_mailbox->m_answers.pop_front();
    ++m_mailbox->m_served;
    lock.unlock();
    if (!fits)
        return EOVERFLOW;
    if (actual)
        *actual = size;
    return 0;
}

bool CVBoardPipe::WaitUntilDue(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point now,
                               std::uint32_t timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto timeoutAt =
        timeoutMs == kVBoardNoTimeout ? Clock::time_point::max() : now + std::chrono::milliseconds(timeoutMs);
    // The caller's thread: its timed waits wake on time while it sleeps here, and only then. Set
    // only for a sleep: after a write that slept until shortly before its answer was due, the read
    // finds it due or looks for the last microseconds, and a setting made and undone costs three
    // system calls an exchange.
    std::optional<CVBoardPreciseTimers> precise;
    auto gone = [this] { return m_mailbox->m_answers.empty() || !m_conn.IsConnected(); };
    for (bool first = true;; first = false) {
        if (gone())
            return true;
        const auto due = m_mailbox->m_answers.front().due;
        if (!first)
            now = Clock::now();
        if (due <= now)
            return true;
        if (timeoutAt < due) {
            // As at the server: the read ends with its time-out, and the answer stays.
            if (!m_mailbox->Waiting([&] { return m_mailbox->m_changed.wait_until(lock, timeoutAt, gone); }))
                return false;
            continue;
        }
        // With the next answer already here (two in flight), this sleep serves both.
        const EVBoardWake kind = m_mailbox->m_answers.size() > 1 ? EVBoardWake::Paired : EVBoardWake::Single;
        const auto wakeAt = VBoardWakeAt(due, kind);
        if (now < wakeAt) {
            if (!precise)
                precise.emplace(now);
            if (wakeAt - now <= kSleepStretch) {
                // A short sleep without the lock: a timed wait on the condition takes its lock back
                // as contended, which costs a system call more when it is let go. Whatever changed
                // meanwhile (a Close from another thread) is seen on waking.
                lock.unlock();
                std::this_thread::sleep_until(wakeAt);
                lock.lock();
                VBoardWoke(wakeAt, kind);
            } else if (!m_mailbox->Waiting([&] { return m_mailbox->m_changed.wait_until(lock, wakeAt, gone); })) {
                VBoardWoke(wakeAt, kind);
            }
            continue;
        }
        // The last few microseconds: looked for when a core can be spared, else slept.
        lock.unlock();
        const bool looked = VBoardLookUntil(due);
        lock.lock();
        if (!looked) {
            if (!precise)
                precise.emplace(Clock::now());
            m_mailbox->Waiting([&] { return m_mailbox->m_changed.wait_until(lock, due, gone); });
        }
    }
}

int CVBoardPipe::Read(void* data, std::uint32_t length, std::uint32_t* actual, std::uint32_t timeoutMs)
{
    return Guarded([&] {
        if (actual)
            *actual = 0;
        if (length == 0 || !data)
            return EINVAL;
        const std::uint32_t ask = std::min(length, kVBoardMaxPacket);
        const bool withMailbox = m_mailbox && m_conn.IsConnected();
        if (withMailbox) {
            if (const int served = ReadFromMailbox(data, length, actual, timeoutMs); served != 1)
                return served;
        }
        // From here on the server is asked; the mailbox's reading mark ends with the exchange.
        struct DONE {
            CVBoardMailbox* mailbox;
            ~DONE()
            {
                if (!mailbox)
                    return;
                std::lock_guard lock(mailbox->m_mutex);
                mailbox->m_reading = false;
                mailbox->Changed();
            }
        } done{withMailbox ? m_mailbox.get() : nullptr};
        CVBoardFixedFrame<1 + 4 + 4> w;
        w.U8(std::uint8_t(EVBoardOp::Read));
        w.U32(ask);
        w.U32(timeoutMs);
        CVBoardConnection::Buffer buffer;
        std::span<const std::uint8_t> reply;
        if (int err = m_conn.Exchange(w.Frame(), buffer, reply, WaitFor(timeoutMs)))
            return err;
        if (reply.size() > ask)
            return EIO;
        if (!reply.empty())
            std::memcpy(data, reply.data(), reply.size());
        if (actual)
            *actual = std::uint32_t(reply.size());
        return 0;
    });
}
