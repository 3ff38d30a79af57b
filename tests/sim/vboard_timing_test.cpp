// When the server's host makes a written packet's answer readable. With a latency: from the moment
// the board took the packet, which a stamped write may put before its receipt by the socket's
// transit, but never by more than the modelled latency and never after the receipt. On the
// full-speed bus: after the command's processing, on a frame; the board NAKs packets while busy
// or holding an answer, and an answer waits for whichever host reads next.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "sim/vboard_server.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const Bytes kVersion{0x00, 0x02};

std::uint64_t Nanoseconds(Clock::time_point t)
{
    return std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

struct HOSTPIPES {
    CVBoardHost host;
    CVBoardHost::CONNECTION out, in;

    explicit HOSTPIPES(std::chrono::microseconds latency) : host(std::uint32_t(latency.count()), std::string())
    {
        std::string error;
        EXPECT_EQ(host.Plug(EFirmware::Bootloader, &error), 1u) << error;
        EXPECT_EQ(Send(out, {0x10, 1, 0, 0, 0, 0}), (Bytes{0x10, 0}));
        EXPECT_EQ(Send(in, {0x10, 1, 0, 0, 0, 1}), (Bytes{0x10, 0}));
    }
    Bytes Send(CVBoardHost::CONNECTION& conn, const Bytes& body, Clock::time_point receivedAt = Clock::now())
    {
        return host.HandleRequest(conn, body, [] { return false; }, receivedAt);
    }
    // A stamped write of the version command, received now.
    Bytes StampedWrite(std::uint64_t sentAt)
    {
        Bytes body{0x14, 100, 0, 0, 0};
        for (int i = 0; i < 8; ++i)
            body.push_back(std::uint8_t(sentAt >> (8 * i)));
        body.insert(body.end(), kVersion.begin(), kVersion.end());
        return Send(out, body);
    }
    // Whether the answer can be read at once (a read with time-out 0).
    bool Readable() { return Send(in, {0x12, 64, 0, 0, 0, 0, 0, 0, 0}).at(1) == 0; }
};

TEST(VBoardHostTiming, TheLatencyCountsFromWhenTheBoardTookThePacket)
{
    const auto now = Clock::now();
    struct CASE {
        const char* what;
        std::chrono::microseconds latency;
        std::uint64_t sentAt;
        bool readableAtOnce;
    } cases[] = {
        {"sent just now, long latency", 30s, Nanoseconds(now), false},
        {"sent a second ago, long latency", 30s, Nanoseconds(now - 1s), false},
        {"sent before the whole latency: no earlier than receipt", 30s, Nanoseconds(now - 1h), true},
        {"stamp an hour ahead: no later than receipt", 0us, Nanoseconds(now + 1h), true},
        {"stamp of all ones", 0us, ~std::uint64_t(0), true},
        {"stamp zero", 0us, 0, true},
    };
    for (const auto& c : cases) {
        HOSTPIPES pipes(c.latency);
        ASSERT_EQ(pipes.StampedWrite(c.sentAt), (Bytes{0x14, 0, 2, 0, 0, 0})) << c.what;
        EXPECT_EQ(pipes.Readable(), c.readableAtOnce) << c.what;
    }
}

TEST(VBoardHostTiming, APlainWriteCountsFromItsReceipt)
{
    HOSTPIPES pipes(30s);
    ASSERT_EQ(pipes.Send(pipes.out, {0x11, 100, 0, 0, 0, 0x00, 0x02}, Clock::now() - 1h), (Bytes{0x11, 0, 2, 0, 0, 0}));
    EXPECT_TRUE(pipes.Readable()) << "received an hour ago";
    ASSERT_EQ(pipes.Send(pipes.out, {0x11, 100, 0, 0, 0, 0x00, 0x02}), (Bytes{0x11, 0, 2, 0, 0, 0}));
    EXPECT_FALSE(pipes.Readable()) << "received just now";
}

TEST(VBoardHostTiming, AStampedWriteTooShortForItsStampIsRefused)
{
    HOSTPIPES pipes(0us);
    EXPECT_EQ(pipes.Send(pipes.out, {0x14, 100, 0, 0, 0, 1, 2, 3}), (Bytes{0x14, 6}));
    EXPECT_FALSE(pipes.Readable()) << "nothing reached the board";
}

Bytes Le32(std::uint32_t v)
{
    return Bytes{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr std::uint8_t kOk = 0, kTimedOut = 1, kIoError = 5;
const Bytes kEraseTenRows{0x03, 10, 0x00, 0x08, 0x00};

// A host on the full-speed bus: board 1's pipes, opened under one session so that its writes may
// ask to carry their answers.
struct BUSHOST {
    CVBoardHost& host;
    CVBoardHost::CONNECTION out, in;

    explicit BUSHOST(CVBoardHost& h) : host(h)
    {
        EXPECT_EQ(Send(out, Bytes{0x10} + Le32(1) + Bytes{0} + Le32(7) + Le32(0)), (Bytes{0x10, 0}));
        EXPECT_EQ(Send(in, Bytes{0x10} + Le32(1) + Bytes{1} + Le32(7) + Le32(0)), (Bytes{0x10, 0}));
    }
    Bytes Send(CVBoardHost::CONNECTION& conn, const Bytes& body, bool gone = false)
    {
        return host.HandleRequest(conn, body, [gone] { return gone; });
    }
    // The status of a write of packet.
    std::uint8_t Write(const Bytes& packet, std::uint32_t timeoutMs)
    {
        return Send(out, Bytes{0x11} + Le32(timeoutMs) + packet).at(1);
    }
    // A CarryWrite: its reply says whether the answer came along.
    Bytes CarryWrite(const Bytes& packet)
    {
        const auto now = Nanoseconds(Clock::now());
        return Send(out, Bytes{0x15} + Le32(100) + Le32(std::uint32_t(now)) + Le32(std::uint32_t(now >> 32)) + packet);
    }
    // A read's reply: status, then the answer.
    Bytes Read(std::uint32_t timeoutMs, bool gone = false)
    {
        return Send(in, Bytes{0x12} + Le32(64) + Le32(timeoutMs), gone);
    }
    void Leave()
    {
        host.Release(out);
        host.Release(in);
    }
};

TEST(VBoardHostFullSpeed, ABusyBoardNaksTheNextPacketUntilItsAnswerIsRead)
{
    CVBoardHost host(0, std::string(), EBusTiming::FullSpeed);
    std::string error;
    ASSERT_EQ(host.Plug(EFirmware::Bootloader, &error), 1u) << error;
    BUSHOST h(host);
    // 100 ms of erasing: room enough for a loaded machine's delays.
    const auto start = Clock::now();
    ASSERT_EQ(h.Write(Bytes{0x03, 50, 0x00, 0x08, 0x00}, 100), kOk);
    EXPECT_EQ(h.Write(kVersion, 5), kTimedOut) << "erasing";
    EXPECT_EQ(h.Read(0), (Bytes{0x12, kTimedOut})) << "a zero-time read finds nothing";
    EXPECT_EQ(h.Read(300), (Bytes{0x12, kOk, 0x03}));
    EXPECT_GE(Clock::now() - start, 100ms) << "two milliseconds a row";

    ASSERT_EQ(h.Write(kVersion, 100), kOk);
    std::this_thread::sleep_for(3ms);
    EXPECT_EQ(h.Write(kVersion, 5), kTimedOut) << "its finished answer is unread";
    EXPECT_EQ(h.Read(0), (Bytes{0x12, kTimedOut})) << "zero time is no frame, even with an answer waiting";
    // A write that waits is taken the moment the answer is read.
    auto waiting = std::async(std::launch::async, [&h] { return h.Write(Bytes{0x01, 1, 0x00, 0x08, 0x00}, 500); });
    std::this_thread::sleep_for(3ms);
    EXPECT_EQ(h.Read(100), (Bytes{0x12, kOk, 0x00, 0x02, 0x02, 0x01}));
    EXPECT_EQ(waiting.get(), kOk);
    EXPECT_EQ(h.Read(100), (Bytes{0x12, kOk, 0x01, 1, 0x00, 0x08, 0x00, 0xFF}));
}

TEST(VBoardHostFullSpeed, AnAnswerAHostLeftReachesTheNextHost)
{
    struct CASE {
        const char* what;
        std::chrono::milliseconds beforeLeaving;
        bool diesWhileReading;
    } const cases[] = {
        {"left while the erase still runs", 0ms, false},
        {"left with the answer finished and unread", 25ms, false},
        {"died while its read waited", 0ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CVBoardHost host(0, std::string(), EBusTiming::FullSpeed);
        std::string error;
        ASSERT_EQ(host.Plug(EFirmware::Bootloader, &error), 1u) << error;
        const auto start = Clock::now();
        {
            BUSHOST first(host);
            EXPECT_EQ(first.CarryWrite(kEraseTenRows), (Bytes{0x15, kOk, 5, 0, 0, 0, 0})) << "nothing is carried";
            std::this_thread::sleep_for(c.beforeLeaving);
            if (c.diesWhileReading) {
                EXPECT_EQ(first.Read(500, true), (Bytes{0x12, kIoError}));
            }
            first.Leave();
        }
        BUSHOST next(host);
        EXPECT_EQ(next.Read(200), (Bytes{0x12, kOk, 0x03}));
        EXPECT_GE(Clock::now() - start, 20ms);
        EXPECT_EQ(next.Write(kVersion, 5), kOk) << "the board is free again";
    }
}

} // namespace
