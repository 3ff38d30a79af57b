// When the server's host makes a written packet's answer readable: from the moment the board took
// the packet, which a stamped write may put before its receipt by the socket's transit, but never
// by more than the modelled latency and never after the receipt.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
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

} // namespace
