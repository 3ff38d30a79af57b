// Answers carried back with their writes: the host hands a written packet's answer over with the
// write's reply only when the board's IN pipe could read it at once (or, carried ahead, once it
// is due) and belongs to the same host, and pipes that share a mailbox answer every exchange,
// faults included, exactly as pipes that ask the server for each answer.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/vboard_client.h"
#include "sim/vboard_server.h"
#include "sim/vboard_testing.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

const Bytes kVersion{0x00, 0x02};

Bytes Le32(std::uint32_t v)
{
    return Bytes{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The host alone, with board 1's pipes opened under the sessions given (0: none said).
struct HOST {
    CVBoardHost host;
    CVBoardHost::CONNECTION out, in;

    HOST(std::chrono::microseconds latency, std::uint32_t outSession, std::uint32_t inSession)
        : host(std::uint32_t(latency.count()), std::string())
    {
        std::string error;
        EXPECT_EQ(host.Plug(EFirmware::Bootloader, &error), 1u) << error;
        EXPECT_EQ(Send(out, Bytes{0x10} + Le32(1) + Bytes{0} + Le32(outSession) + Le32(0)), (Bytes{0x10, 0}));
        if (inSession)
            EXPECT_EQ(Send(in, Bytes{0x10} + Le32(1) + Bytes{1} + Le32(inSession) + Le32(0)), (Bytes{0x10, 0}));
        else
            EXPECT_EQ(Send(in, Bytes{0x10} + Le32(1) + Bytes{1}), (Bytes{0x10, 0}));
    }
    Bytes Send(CVBoardHost::CONNECTION& conn, const Bytes& body)
    {
        return host.HandleRequest(conn, body, [] { return false; });
    }
    // A write of the version command sent at sentAt (ns on the steady clock) with op: 0x14
    // stamped, 0x15 carrying, 0x18 carrying ahead.
    Bytes WriteOp(std::uint8_t op, std::uint64_t sentAt = Now())
    {
        return Send(out, Bytes{op} + Le32(100) + Le32(std::uint32_t(sentAt)) + Le32(std::uint32_t(sentAt >> 32)) +
                             kVersion);
    }
    Bytes WriteVersion(bool carry) { return WriteOp(carry ? 0x15 : 0x14); }
    static std::uint64_t Now()
    {
        return std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count());
    }
    // How many answers the IN pipe can read at once.
    int Readable()
    {
        int n = 0;
        while (Send(in, Bytes{0x12} + Le32(64) + Le32(0)).at(1) == 0)
            ++n;
        return n;
    }
};

TEST(VBoardCarry, TheHostCarriesOnlyWhatTheSameHostsInPipeCouldReadAtOnce)
{
    struct CASE {
        const char* what;
        std::chrono::microseconds latency;
        std::uint32_t outSession, inSession;
        bool olderAnswerWaiting, inClosed;
        bool carried;
    } cases[] = {
        {"same host, no latency", 0us, 7, 7, false, false, true},
        {"no session said", 0us, 0, 0, false, false, false},
        {"the IN pipe belongs to another host", 0us, 7, 8, false, false, false},
        {"the answer is not due yet", 30s, 7, 7, false, false, false},
        {"an older answer waits for the IN pipe", 0us, 7, 7, true, false, false},
        {"the IN pipe is closed", 0us, 7, 7, false, true, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        HOST h(c.latency, c.outSession, c.inSession);
        if (c.olderAnswerWaiting) {
            ASSERT_EQ(h.WriteVersion(false).at(1), 0);
        }
        if (c.inClosed) {
            ASSERT_EQ(h.Send(h.in, {0x13}), (Bytes{0x13, 0}));
        }
        const Bytes reply = h.WriteVersion(true);
        ASSERT_GE(reply.size(), 7u);
        EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 7), (Bytes{0x15, 0, 2, 0, 0, 0, std::uint8_t(c.carried)}));
        if (c.carried) {
            EXPECT_EQ(Bytes(reply.begin() + 7, reply.begin() + 9), kVersion) << "the answer echoes its command";
            EXPECT_EQ(h.Readable(), 0) << "a carried answer is read once";
        } else {
            EXPECT_EQ(reply.size(), 7u);
            if (!c.inClosed && c.latency == 0us) {
                EXPECT_EQ(h.Readable(), c.olderAnswerWaiting ? 2 : 1) << "the answer waits at the board";
            }
        }
    }
}

TEST(VBoardCarry, AnAnswerCarriedAheadSaysWhenItIsDueAndAStalledOneStaysAtTheBoard)
{
    HOST h(30s, 7, 7);
    const std::uint64_t sentAt = HOST::Now();
    const Bytes reply = h.WriteOp(0x18, sentAt);
    ASSERT_GE(reply.size(), 17u);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 7), (Bytes{0x18, 0, 2, 0, 0, 0, 1}));
    const auto dueAfter = [](const Bytes& reply) {
        std::uint64_t after = 0;
        for (int i = 7; i >= 0; --i)
            after = after << 8 | reply[7 + std::size_t(i)];
        return after;
    };
    EXPECT_EQ(dueAfter(reply), 30'000'000'000u) << "due a latency after the packet was sent";
    EXPECT_EQ(Bytes(reply.begin() + 15, reply.begin() + 17), kVersion) << "the answer echoes its command";
    EXPECT_EQ(h.Readable(), 0) << "a carried answer is read once";
    // A host whose clock is not the server's (Windows under wine, a Linux server) sends a stamp
    // from long ago or far ahead: its answer is still due a latency after its own send time.
    for (const std::uint64_t foreign : {std::uint64_t(1), sentAt + 3'600'000'000'000u}) {
        const Bytes other = h.WriteOp(0x18, foreign);
        ASSERT_GE(other.size(), 17u);
        EXPECT_EQ(dueAfter(other), 30'000'000'000u) << foreign;
    }

    // The next packet's answer is stalled: it stays at the board, later ones behind it.
    CVBoardHost::CONNECTION control;
    ASSERT_EQ(h.Send(control, Bytes{0x07} + Le32(1) + Bytes{std::uint8_t(EFaultKind::StallAnswer)} + Le32(1) +
                                  Le32(10) + Bytes{0}),
              (Bytes{0x07, 0}));
    EXPECT_EQ(h.WriteOp(0x18), (Bytes{0x18, 0, 2, 0, 0, 0, 0}));
    EXPECT_EQ(h.WriteOp(0x18), (Bytes{0x18, 0, 2, 0, 0, 0, 0}));
}

// One board's OUT and IN pipes, sharing a mailbox or not.
struct PIPES {
    std::shared_ptr<CVBoardMailbox> mailbox;
    CVBoardPipe out, in;

    PIPES(const std::string& socket, std::uint32_t board, bool shared)
        : mailbox(shared ? std::make_shared<CVBoardMailbox>() : nullptr)
    {
        EXPECT_EQ(out.Open(socket, board, 0, mailbox), 0);
        EXPECT_EQ(in.Open(socket, board, 1, mailbox), 0);
    }
    // Reads one answer: its errno and bytes.
    std::pair<int, Bytes> Read(std::uint32_t timeoutMs)
    {
        std::uint8_t buffer[64];
        std::uint32_t actual = 0;
        const int err = in.Read(buffer, sizeof buffer, &actual, timeoutMs);
        return {err, Bytes(buffer, buffer + actual)};
    }
    int WriteVersion() { return out.Write(kVersion.data(), std::uint32_t(kVersion.size()), nullptr, 500); }
};

TEST(VBoardCarry, PipesSharingAMailboxAnswerAsPipesThatAskTheServer)
{
    struct CASE {
        const char* what;
        EFaultKind kind;
        std::uint32_t param;
    } cases[] = {
        {"dropped answer", EFaultKind::DropAnswer, 0},
        {"corrupted answer", EFaultKind::CorruptAnswer, 0},
        {"answer stalled past the read's time-out", EFaultKind::StallAnswer, 600},
        {"board unplugged before its answer", EFaultKind::UnplugAfter, 0},
    };
    // At latency 0 answers are carried when ready; with a latency, ahead of it.
    for (const unsigned latencyUs : {0u, 1000u})
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(latencyUs);
        VBOARDTESTOPTIONS options;
        options.boards = "boot,boot";
        options.latencyUs = latencyUs;
        CVBoardTestServer server(options);
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        CVBoardClient control;
        ASSERT_EQ(control.Connect(server.SocketPath()), 0);

        // Board 1 asks the server for every answer, board 2 shares a mailbox; each gets the
        // fault on its tenth packet, when the server has long been serving the quick run of
        // exchanges from its lookers, then more exchanges and a last look into its IN pipe.
        std::vector<std::pair<int, Bytes>> seen[2];
        for (std::uint32_t board : {1u, 2u}) {
            PIPES pipes(server.SocketPath(), board, board == 2);
            BOARDFAULT fault;
            fault.kind = c.kind;
            fault.afterCommands = 10;
            fault.param = c.param;
            ASSERT_EQ(control.InjectFault(board, fault), 0);
            for (int i = 0; i < 14; ++i) {
                seen[board - 1].push_back({pipes.WriteVersion(), {}});
                // Time-outs well apart from the answers' times, so that a loaded machine's
                // pauses do not make one board's run differ from the other's.
                seen[board - 1].push_back(pipes.Read(400));
            }
            std::this_thread::sleep_for(200ms);
            seen[board - 1].push_back(pipes.Read(0));
            if (pipes.mailbox) {
                EXPECT_GT(pipes.mailbox->Served(), 0u) << "the exchanges before the fault were carried";
            }
        }
        ASSERT_EQ(seen[0].size(), seen[1].size());
        for (std::size_t i = 0; i < seen[0].size(); ++i) {
            EXPECT_EQ(seen[1][i].first, seen[0][i].first) << "step " << i;
            EXPECT_EQ(seen[1][i].second, seen[0][i].second) << "step " << i;
        }
    }
}

TEST(VBoardCarry, AReadAlreadyWaitingGetsItsAnswer)
{
    VBOARDTESTOPTIONS options;
    options.boards = "boot";
    CVBoardTestServer server(options);
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    PIPES pipes(server.SocketPath(), 1, true);
    // The read starts in another thread a little before, at or after the write: its answer is
    // never carried past it into the mailbox.
    for (int i = 0; i < 200; ++i) {
        std::pair<int, Bytes> answer;
        std::thread reader([&] { answer = pipes.Read(2000); });
        std::this_thread::sleep_for(std::chrono::microseconds(i % 5 * 20));
        ASSERT_EQ(pipes.WriteVersion(), 0);
        reader.join();
        ASSERT_EQ(answer.first, 0) << "round " << i;
        ASSERT_EQ(Bytes(answer.second.begin(), answer.second.begin() + 2), kVersion) << "round " << i;
    }
}

TEST(VBoardCarry, AnAnswerCarriedAheadIsReadWhenItIsDueAndNotBefore)
{
    VBOARDTESTOPTIONS options;
    options.boards = "boot";
    // Long enough that a loaded machine's pauses between the steps stay well inside it.
    options.latencyUs = 200'000;
    CVBoardTestServer server(options);
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    PIPES pipes(server.SocketPath(), 1, true);
    for (int round = 0; round < 3; ++round) {
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(pipes.WriteVersion(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 120ms) << "the write does not wait for the answer";
        EXPECT_EQ(pipes.Read(0).first, ETIMEDOUT) << "not due yet";
        EXPECT_EQ(pipes.Read(10).first, ETIMEDOUT) << "due after the read's time-out";
        const auto [err, bytes] = pipes.Read(1000);
        const auto took = std::chrono::steady_clock::now() - sent;
        EXPECT_EQ(err, 0);
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 2), kVersion);
        EXPECT_GE(took, 200ms);
        EXPECT_LT(took, 1000ms);
    }
    EXPECT_EQ(pipes.mailbox->Served(), 3u) << "every answer was carried ahead";
}

TEST(VBoardCarry, ACloseEndsAReadWaitingForAWriteInFlight)
{
    // With a long latency the board holds four answers nobody can read yet, so the fifth write
    // waits for room; a read started meanwhile waits for that write, until the IN pipe closes.
    VBOARDTESTOPTIONS options;
    options.boards = "boot";
    options.latencyUs = 1'000'000;
    CVBoardTestServer server(options);
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    PIPES pipes(server.SocketPath(), 1, true);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(pipes.WriteVersion(), 0);
    std::thread writer([&] { pipes.out.Write(kVersion.data(), std::uint32_t(kVersion.size()), nullptr, 900); });
    std::this_thread::sleep_for(100ms);
    std::pair<int, Bytes> answer{-1, {}};
    std::thread reader([&] { answer = pipes.Read(3000); });
    std::this_thread::sleep_for(100ms);
    const auto closing = std::chrono::steady_clock::now();
    pipes.in.Close();
    reader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 500ms);
    EXPECT_EQ(answer.first, EBADF);
    writer.join();
}

} // namespace
