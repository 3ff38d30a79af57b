// The boards of the virtual board server named by KORVAAPI_VIRTUAL. Each pipe is a connection of
// its own to the server, which keeps pipes exclusive and tells when a board has gone.
#include "usblib/backend.h"

#if defined(KORVA_HAVE_VBOARD)

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "sim/vboard_client.h"
#include "usblib/korvaapi.h"

namespace korva {
namespace {

constexpr std::uint32_t kPacketSize = 64;
// How long a listing waits for the server's answer (it comes within microseconds from a server
// that works), and how long a server that let it wait is then left alone.
constexpr std::uint32_t kListWaitMs = 1500;
constexpr std::chrono::seconds kHungServerPause{3};

// The mailbox of each board of each server that a pipe of this process holds open: the board's
// OUT and IN pipes, opened one after the other from separate listings, share it, so that a write
// can bring its answer along for the next read.
std::shared_ptr<CVBoardMailbox> MailboxOf(const std::string& socketPath, std::uint32_t boardId)
{
    static std::mutex lock;
    static std::map<std::pair<std::string, std::uint32_t>, std::weak_ptr<CVBoardMailbox>> mailboxes;
    std::lock_guard<std::mutex> guard(lock);
    std::erase_if(mailboxes, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<CVBoardMailbox>& slot = mailboxes[{socketPath, boardId}];
    std::shared_ptr<CVBoardMailbox> mailbox = slot.lock();
    if (!mailbox) {
        mailbox = std::make_shared<CVBoardMailbox>();
        slot = mailbox;
    }
    return mailbox;
}

class CVirtualPipe final : public IPipe {
public:
    explicit CVirtualPipe(std::uint32_t direction) : m_direction(direction) {}
    ~CVirtualPipe() override { m_pipe.Close(); }

    int Open(const std::string& socketPath, std::uint32_t boardId)
    {
        const int err = m_pipe.Open(socketPath, boardId, m_direction, MailboxOf(socketPath, boardId));
        if (err == 0)
            return 0;
        // A server that has gone away took its boards with it.
        if (err == ENOENT || err == ECONNREFUSED || err == EIO)
            return ENODEV;
        return Normalised(err);
    }

    int Transfer(void* data, std::uint32_t length, std::uint32_t* actual, std::uint32_t timeoutMs) override
    {
        return m_direction == KORVA_DIR_OUT ? Write(static_cast<const std::uint8_t*>(data), length, actual, timeoutMs)
                                            : Read(static_cast<std::uint8_t*>(data), length, actual, timeoutMs);
    }

    void Cancel() override { m_pipe.Close(); }

private:
    using Clock = std::chrono::steady_clock;

    // When a transfer of length bytes started, for what is left of its time-out after its first
    // packet: a transfer of one packet, as nearly all are, has its whole time-out and never asks.
    static Clock::time_point StartOf(std::uint32_t length)
    {
        return length > kPacketSize ? Clock::now() : Clock::time_point{};
    }

    // What is left of the time-out that started at start (KORVA_INFINITE stays so); all of it
    // for a transfer that did not ask when it started.
    static std::uint32_t Remaining(Clock::time_point start, std::uint32_t timeoutMs)
    {
        if (timeoutMs == KORVA_INFINITE || timeoutMs == 0 || start == Clock::time_point{})
            return timeoutMs;
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        return spent >= timeoutMs ? 0 : timeoutMs - static_cast<std::uint32_t>(spent);
    }

    int Normalised(int err) const
    {
        switch (err) {
        case ETIMEDOUT:
        case ENODEV:
        case EBUSY:
        case EBADF:
        case ENOMEM:
            return err;
        case EIO:
            // The connection broke: the server, and with it the board, is gone.
            return m_pipe.IsOpen() ? EIO : ENODEV;
        default:
            return EIO;
        }
    }

    // A bulk write is sent as packets of at most 64 bytes, like the bus does.
    int Write(const std::uint8_t* data, std::uint32_t length, std::uint32_t* actual, std::uint32_t timeoutMs)
    {
        const auto start = StartOf(length);
        std::uint32_t sent = 0;
        do {
            const std::uint32_t chunk = std::min(length - sent, kPacketSize);
            std::uint32_t moved = 0;
            const int err = m_pipe.Write(data + sent, chunk, &moved, Remaining(start, timeoutMs));
            if (err != 0)
                return Normalised(err);
            sent += moved;
        } while (sent < length);
        *actual = sent;
        return 0;
    }

    // A bulk read ends with a short packet or a full buffer, like the bus does.
    int Read(std::uint8_t* data, std::uint32_t length, std::uint32_t* actual, std::uint32_t timeoutMs)
    {
        const auto start = StartOf(length);
        std::uint32_t received = 0;
        while (received < length) {
            const std::uint32_t room = std::min(length - received, kPacketSize);
            std::uint32_t moved = 0;
            const int err = m_pipe.Read(data + received, room, &moved, Remaining(start, timeoutMs));
            if (err != 0)
                return err == EOVERFLOW ? EIO : Normalised(err);
            received += moved;
            if (moved < kPacketSize)
                break;
        }
        *actual = received;
        return 0;
    }

    const std::uint32_t m_direction;
    CVBoardPipe m_pipe;
};

class CVirtualBoardEntry final : public IBoard {
public:
    CVirtualBoardEntry(std::string socketPath, std::uint32_t boardId) : m_socket(std::move(socketPath)), m_id(boardId)
    {
    }

    int OpenPipe(std::uint32_t direction, std::unique_ptr<IPipe>& pipe) override
    {
        auto opened = std::make_unique<CVirtualPipe>(direction);
        if (const int err = opened->Open(m_socket, m_id); err != 0)
            return err;
        pipe = std::move(opened);
        return 0;
    }

private:
    const std::string m_socket;
    const std::uint32_t m_id;
};

std::atomic<std::uint64_t> g_listings{0};

// Asks the server for its boards through a connection made already.
int ListBoards(CVBoardClient& client, std::vector<VBOARDINFO>& boards)
{
    g_listings.fetch_add(1, std::memory_order_relaxed);
    return client.ListBoards(boards);
}

} // namespace

std::uint64_t VirtualBoardListings()
{
    return g_listings.load(std::memory_order_relaxed);
}

void EnumerateVirtualBoards(const std::string& socketPath, std::vector<SInterface>& out)
{
    // Control connections are kept for listing, so that a device count costs one request and
    // not a new connection each time; each is made again when the socket changes or breaks.
    // Threads that list at the same moment (a gang of boards, each in its own thread) each take
    // a connection of their own, so that no listing waits for another's reply. A server that
    // does not answer in time costs one listing its wait; the listings of the next few seconds
    // skip it at once, so a caller that lists again and again is not held up each time.
    struct LISTER {
        std::string connectedTo;
        CVBoardClient client;
    };
    static std::mutex lock;
    static std::vector<std::unique_ptr<LISTER>> idle;
    static std::string hungServer;
    static std::chrono::steady_clock::time_point hungUntil{};
    constexpr std::size_t kKeptListers = 16;

    std::unique_ptr<LISTER> lister;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (hungServer == socketPath && std::chrono::steady_clock::now() < hungUntil)
            return;
        if (!idle.empty()) {
            lister = std::move(idle.back());
            idle.pop_back();
        }
    }
    if (!lister)
        lister = std::make_unique<LISTER>();
    std::vector<VBOARDINFO> boards;
    CVBoardClient& client = lister->client;
    client.SetReplyWait(kListWaitMs);
    int err = EBADF;
    if (lister->connectedTo == socketPath && client.IsConnected())
        err = ListBoards(client, boards);
    // A kept connection that broke (the server restarted) is made again once; one that timed
    // out is not asked again now.
    if (err != 0 && err != ETIMEDOUT) {
        lister->connectedTo.clear();
        err = client.Connect(socketPath);
        if (err == 0) {
            lister->connectedTo = socketPath;
            err = ListBoards(client, boards);
        }
    }
    if (err != 0) {
        lister->connectedTo.clear();
        client.Close();
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        if (err == ETIMEDOUT) {
            hungServer = socketPath;
            hungUntil = std::chrono::steady_clock::now() + kHungServerPause;
        } else if (err == 0 && hungServer == socketPath) {
            hungServer.clear();
        }
        if (idle.size() < kKeptListers)
            idle.push_back(std::move(lister));
    }
    if (err != 0)
        return;
    for (const VBOARDINFO& board : boards) {
        if (!board.attached)
            continue;
        out.push_back(SInterface{"vboard:" + std::to_string(board.id), board.instanceId,
                                 std::make_shared<CVirtualBoardEntry>(socketPath, board.id)});
    }
}

} // namespace korva

#else

namespace korva {

// Built without the virtual board client: the server's boards are not seen.
void EnumerateVirtualBoards(const std::string&, std::vector<SInterface>&) {}

std::uint64_t VirtualBoardListings()
{
    return 0;
}

} // namespace korva

#endif
