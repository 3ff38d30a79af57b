// The ferrow-vboard server through its client: listing, exclusive pipes, several clients, reset
// and unplug ending pipes, every injected fault, time-outs, bad input, state across restarts, the
// key of TCP connections and the shutdown request, on each kind of socket the system has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "sim/firmware.h"
#include "sim/vboard_client.h"
#include "sim/vboard_key.h"
#include "sim/vboard_protocol.h"
#include "sim/vboard_testing.h"
#include "vboard_fixture.h"

namespace {

using namespace vboard_test;

// Each test of the fixture runs against a server on a Unix domain socket (where the system has
// them) and against one on TCP.
class VBoardServer : public ::testing::TestWithParam<bool> {
protected:
    // A fatal failure here keeps the test body from running, so the tests can use `server` and
    // `client` without checking again that the server came up and the connection stands.
    void SetUp() override
    {
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        ASSERT_EQ(client.Connect(server.SocketPath()), 0);
    }
    // The parameter is already set when the fixture is built, so it can choose the socket here;
    // true means TCP. The list gives the boards their ids in order: "boot" is board 1 and "demo"
    // board 2, which the tests rely on. The server is declared before the client, so the client is
    // destroyed first and the server is still there when it goes.
    CVBoardTestServer server{Options("boot,demo", 0, "", "", GetParam())};
    CVBoardClient client;
};
INSTANTIATE_TEST_SUITE_P(OnEachSocket, VBoardServer, ::testing::ValuesIn(OnTcp()), TransportName);

// The ids count up from 1, and the same number ends the instance id. The change count is compared
// with its earlier value, not with a fixed number, because the rule tested is just that plugging
// in a board makes it grow.
TEST_P(VBoardServer, ListsBoardsWithTheirIdentity)
{
    std::vector<VBOARDINFO> boards;
    std::uint32_t changes = 0;
    ASSERT_EQ(client.ListBoards(boards, &changes), 0);
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(boards[0].id, 1u);
    EXPECT_EQ(boards[0].instanceId, "USB\\VID_04D8&PID_000B\\VBOARD-1");
    EXPECT_EQ(boards[1].instanceId, "USB\\VID_04D8&PID_000C\\VBOARD-2");
    EXPECT_EQ(boards[1].vendorId, kBoardVendorId);
    EXPECT_EQ(boards[1].productId, kDemoProductId);
    EXPECT_TRUE(boards[0].attached && boards[1].attached);

    // Ids 1 and 2 are taken, so the plugged board must get 3.
    std::uint32_t id = 0;
    ASSERT_EQ(client.Plug(EFirmware::Bootloader, &id), 0);
    EXPECT_EQ(id, 3u);
    std::uint32_t after = 0;
    ASSERT_EQ(client.ListBoards(boards, &after), 0);
    EXPECT_EQ(boards.size(), 3u);
    EXPECT_GT(after, changes);
}

TEST_P(VBoardServer, TwoClientsWorkTwoBoardsAtOnce)
{
    // Returns how far it got: -1 if the pipes would not open, the index of the first exchange that
    // failed or answered wrongly, or 300 when all were right. A result of 17 thus means that 17
    // exchanges passed and the next did not.
    auto run = [this](std::uint32_t board, Bytes expected) {
        PIPES pipes;
        if (pipes.Open(server.SocketPath(), board))
            return -1;
        for (int i = 0; i < 300; ++i) {
            Bytes answer;
            if (pipes.Exchange(kVersion, answer) || answer != expected)
                return i;
        }
        return 300;
    };
    // launch::async is needed here: a deferred task would run inside get(), and the two boards
    // would then be worked one after the other instead of at once.
    auto a = std::async(std::launch::async, run, 1u, kBootVersion);
    auto b = std::async(std::launch::async, run, 2u, kDemoVersion);
    EXPECT_EQ(a.get(), 300);
    EXPECT_EQ(b.get(), 300);
}

// A pipe is named by its board and its direction, 0 for OUT and 1 for IN, and has one owner at a
// time. A second open of the same pair gets EBUSY, while changing either half names a free pipe.
TEST_P(VBoardServer, PipesAreExclusiveAndFreedByClose)
{
    CVBoardPipe first, second, in;
    ASSERT_EQ(first.Open(server.SocketPath(), 1, 0), 0);
    EXPECT_EQ(second.Open(server.SocketPath(), 1, 0), EBUSY);
    EXPECT_EQ(in.Open(server.SocketPath(), 1, 1), 0) << "the other direction is a pipe of its own";
    EXPECT_EQ(second.Open(server.SocketPath(), 2, 0), 0) << "the same pipe of another board";
    // Lets board 2's OUT pipe go so that `second` can be used again for the failing opens below.
    second.Close();
    for (int i = 0; i < 50; ++i) { // close and reopen at once never races
        // The reopen has no retry loop, so the server must have freed the pipe by the time Close
        // returns; an EBUSY in any of the 50 rounds fails the test.
        first.Close();
        ASSERT_EQ(first.Open(server.SocketPath(), 1, 0), 0) << i;
    }
    // Two different mistakes with two different errors: a board that does not exist gives ENODEV,
    // while a direction other than 0 or 1 on a board that does exist gives EINVAL.
    EXPECT_EQ(second.Open(server.SocketPath(), 9, 0), ENODEV);
    EXPECT_EQ(second.Open(server.SocketPath(), 1, 2), EINVAL);

    std::uint8_t byte = 0;
    // Starts at a value no call here would give, so the check for 0 shows that a failing Write
    // sets the count instead of leaving it alone.
    std::uint32_t actual = 7;
    EXPECT_EQ(in.Write(&byte, 1, &actual, 100), EBADF) << "writing on an IN pipe";
    EXPECT_EQ(actual, 0u);
    EXPECT_EQ(first.Read(&byte, 1, &actual, 0), EBADF) << "reading an OUT pipe";
    CVBoardPipe never;
    EXPECT_EQ(never.Write(&byte, 1, &actual, 100), EBADF);
}

TEST_P(VBoardServer, ReadTimeOutsAndLengths)
{
    PIPES pipes;
    ASSERT_EQ(pipes.Open(server.SocketPath(), 1), 0);
    std::uint8_t buffer[64];
    // Not 0, so that the check after the timed-out read proves the count was written.
    std::uint32_t actual = 9;
    auto start = Clock::now();
    EXPECT_EQ(pipes.in.Read(buffer, 64, &actual, 0), ETIMEDOUT);
    EXPECT_EQ(actual, 0u);
    EXPECT_LT(Clock::now() - start, 100ms) << "time-out 0 returns at once";

    start = Clock::now();
    EXPECT_EQ(pipes.in.Read(buffer, 64, &actual, 150), ETIMEDOUT);
    const auto waited = Clock::now() - start;
    // The lower bound is exact, since a read must not give up before its time. The upper one is
    // loose, to leave room for a slow machine.
    EXPECT_GE(waited, 150ms);
    EXPECT_LT(waited, 2s);

    // An answer longer than the read asks for is an overflow, and it is used up.
    ASSERT_EQ(pipes.out.Write(kVersion.data(), 2, &actual, 100), 0);
    EXPECT_EQ(actual, 2u);
    // The version answer is longer than three bytes. The next read, with time-out 0, finds
    // nothing, which shows that the overflowing answer was removed whole and its rest is not
    // handed out later.
    EXPECT_EQ(pipes.in.Read(buffer, 3, &actual, 500), EOVERFLOW);
    EXPECT_EQ(pipes.in.Read(buffer, 64, &actual, 0), ETIMEDOUT);

    // A packet holds at most 64 bytes, so 65 is the smallest length that is too long. At the other
    // end a read of 0 bytes is refused as well, with EINVAL and not a time-out.
    const Bytes tooLong(65, 0x01);
    EXPECT_EQ(pipes.out.Write(tooLong.data(), 65, &actual, 100), EINVAL);
    EXPECT_EQ(pipes.in.Read(buffer, 0, &actual, 0), EINVAL);

    // A board holds only a few unread answers; past that it takes no packet (a NAK).
    for (std::uint32_t i = 0; i < kVBoardAnswerQueue; ++i)
        ASSERT_EQ(pipes.out.Write(kVersion.data(), 2, &actual, 100), 0);
    // The queue is now full, so this write waits its 50 ms and fails without leaving a request
    // behind. Reading one answer makes room for one more, and the same write then goes through.
    EXPECT_EQ(pipes.out.Write(kVersion.data(), 2, &actual, 50), ETIMEDOUT);
    EXPECT_EQ(pipes.in.Read(buffer, 64, &actual, 0), 0);
    EXPECT_EQ(Bytes(buffer, buffer + actual), kBootVersion);
    EXPECT_EQ(pipes.out.Write(kVersion.data(), 2, &actual, 50), 0);
}

TEST_P(VBoardServer, UnplugEndsAWaitingReadAndEveryPipe)
{
    PIPES pipes;
    ASSERT_EQ(pipes.Open(server.SocketPath(), 2), 0);
    // The read has no time-out, so nothing but the unplug can end it. The task holds `pipes` by
    // reference; `pipes` is declared before the future, whose destructor waits for the task, and
    // so outlives it.
    auto read = std::async(std::launch::async, [&pipes] {
        std::uint8_t buffer[64];
        std::uint32_t actual = 0;
        return pipes.in.Read(buffer, 64, &actual, kVBoardNoTimeout);
    });
    // Gives the other thread time to have its read waiting before the board is pulled out; without
    // it the unplug could come first and the test would not cover a read already under way.
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(client.Unplug(2), 0);
    ASSERT_EQ(read.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(read.get(), ENODEV);

    // The unplug ends the OUT pipe too, although no call was waiting on it. The board also leaves
    // the listing and cannot be opened or unplugged a second time.
    std::uint32_t actual = 0;
    EXPECT_EQ(pipes.out.Write(kVersion.data(), 2, &actual, 100), ENODEV);
    CVBoardPipe again;
    EXPECT_EQ(again.Open(server.SocketPath(), 2, 0), ENODEV);
    EXPECT_EQ(client.Unplug(2), ENODEV);
    std::vector<VBOARDINFO> boards;
    ASSERT_EQ(client.ListBoards(boards), 0);
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0].id, 1u);
}

TEST_P(VBoardServer, CloseFromAnotherThreadEndsAWaitingRead)
{
    CVBoardPipe in;
    ASSERT_EQ(in.Open(server.SocketPath(), 1, 1), 0);
    auto read = std::async(std::launch::async, [&in] {
        std::uint8_t buffer[64];
        std::uint32_t actual = 0;
        return in.Read(buffer, 64, &actual, kVBoardNoTimeout);
    });
    std::this_thread::sleep_for(50ms);
    // Close comes from this thread while the other is inside Read. The read ends with EBADF, since
    // its own side closed the pipe; ENODEV is what a vanished board gives.
    in.Close();
    ASSERT_EQ(read.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(read.get(), EBADF);
    // The server lets the pipe go soon after.
    CVBoardPipe again;
    // Starting at EBUSY gets the loop going. It tries up to 100 times, 10 ms apart, so for about a
    // second; success or any other error ends it at once, and the check after it tells the two
    // apart.
    int err = EBUSY;
    for (int i = 0; i < 100 && err == EBUSY; ++i) {
        err = again.Open(server.SocketPath(), 1, 1);
        if (err == EBUSY)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(err, 0);
}

TEST_P(VBoardServer, ResetReattachesAndEndsTheOldPipes)
{
    PIPES pipes;
    ASSERT_EQ(pipes.Open(server.SocketPath(), 1), 0);
    std::uint32_t actual = 0;
    const Bytes reset{0xFF};
    // The write succeeds because the board takes the packet; the reset shows in the next exchange,
    // which finds the board gone.
    ASSERT_EQ(pipes.out.Write(reset.data(), 1, &actual, 100), 0);
    Bytes answer;
    EXPECT_EQ(pipes.Exchange(kVersion, answer), ENODEV) << "the board left the bus";

    std::vector<VBOARDINFO> boards;
    // A board that is resetting stays in the listing with `attached` false, unlike an unplugged
    // one, which drops out. Index 0 is therefore still board 1.
    ASSERT_EQ(client.ListBoards(boards), 0);
    EXPECT_FALSE(boards[0].attached);
    PIPES early;
    EXPECT_EQ(early.Open(server.SocketPath(), 1), ENODEV) << "nothing to open while detached";

    // The extra 50 ms keeps the check clear of the moment when the board comes back.
    std::this_thread::sleep_for(CVirtualBoard::kReattachDelay + 50ms);
    ASSERT_EQ(client.ListBoards(boards), 0);
    EXPECT_TRUE(boards[0].attached);
    EXPECT_EQ(boards[0].productId, kBootloaderProductId) << "blank application: bootloader again";
    EXPECT_EQ(pipes.Exchange(kVersion, answer), ENODEV) << "old pipes stay gone";
    // New pipes are needed although the board has the same id as before: those opened before the
    // reset belong to the earlier attachment and go on failing with ENODEV.
    PIPES fresh;
    ASSERT_EQ(fresh.Open(server.SocketPath(), 1), 0);
    EXPECT_EQ(fresh.Exchange(kVersion, answer), 0);
    EXPECT_EQ(answer, kBootVersion);

    // The demo board, sent back to its bootloader by the control action.
    PIPES demo;
    ASSERT_EQ(demo.Open(server.SocketPath(), 2), 0);
    // The control action ends the open pipes as the 0xFF request does, but here the board can be
    // opened again with no wait for kReattachDelay. That it now answers kBootVersion shows which
    // firmware is running.
    ASSERT_EQ(client.ResetToBootloader(2), 0);
    EXPECT_EQ(demo.Exchange(kVersion, answer), ENODEV);
    ASSERT_EQ(demo.Open(server.SocketPath(), 2), 0);
    EXPECT_EQ(demo.Exchange(kVersion, answer), 0);
    EXPECT_EQ(answer, kBootVersion);
}

TEST_P(VBoardServer, SensorControlsReachTheDemoFirmware)
{
    ASSERT_EQ(client.SetTemperature(2, 25.0), 0);
    ASSERT_EQ(client.SetPotentiometer(2, 700), 0);
    // The reading runs from 0 to 1023, so 1024 is the first value refused. The refusal must leave
    // the 700 set above in place, as the exchange and the listing below check.
    EXPECT_EQ(client.SetPotentiometer(2, 1024), EINVAL);
    EXPECT_EQ(client.SetTemperature(7, 20.0), ENODEV);
    PIPES pipes;
    ASSERT_EQ(pipes.Open(server.SocketPath(), 2), 0);
    Bytes answer;
    ASSERT_EQ(pipes.Exchange({0x34}, answer), 0);
    // Values come low byte first. 0x0C80 is 3200, which is 25.0 times 128; in the potentiometer's
    // answer below, 0x02BC is 700.
    EXPECT_EQ(answer, (Bytes{0x34, 0x80, 0x0C}));
    ASSERT_EQ(pipes.Exchange({0x37}, answer), 0);
    EXPECT_EQ(answer, (Bytes{0x37, 0xBC, 0x02}));
    // Switches one LED through the pipe, and the listing then shows led4 on and led3 off: what the
    // host does and what the control connection reports are the same state.
    ASSERT_EQ(pipes.Exchange({0x32, 0x04, 0x01}, answer), 0);
    std::vector<VBOARDINFO> boards;
    ASSERT_EQ(client.ListBoards(boards), 0);
    EXPECT_TRUE(boards[1].led4);
    EXPECT_FALSE(boards[1].led3);
    EXPECT_TRUE(boards[1].temperatureHeld);
    EXPECT_DOUBLE_EQ(boards[1].temperature, 25.0);
    EXPECT_EQ(boards[1].potentiometer, 700);
}

TEST_P(VBoardServer, InjectedFaultsDoWhatTheySay)
{
    PIPES pipes;
    ASSERT_EQ(pipes.Open(server.SocketPath(), 1), 0);
    Bytes answer;

    // The number after the kind counts answers from now on. With 2 the first exchange passes, the
    // second loses its answer, and the third passes again, so the fault strikes once and is spent.
    ASSERT_EQ(client.InjectFault(1, {EFaultKind::DropAnswer, 2, 0, 0}), 0);
    EXPECT_EQ(pipes.Exchange(kVersion, answer), 0);
    EXPECT_EQ(pipes.Exchange(kVersion, answer, 100), ETIMEDOUT) << "dropped";
    EXPECT_EQ(pipes.Exchange(kVersion, answer), 0);
    EXPECT_EQ(answer, kBootVersion);

    // With a count of 1 the very next answer is hit. The exchange still returns 0, since a changed
    // answer is delivered like a good one and it is for the host to notice.
    ASSERT_EQ(client.InjectFault(1, {EFaultKind::CorruptAnswer, 1, 3, 0}), 0);
    EXPECT_EQ(pipes.Exchange(kVersion, answer), 0);
    EXPECT_EQ(answer, (Bytes{0x00, 0x02, 0x02, 0xFE}));

    // A stalled answer misses the host's time-out and turns up late, in front of the next one.
    ASSERT_EQ(client.InjectFault(1, {EFaultKind::StallAnswer, 1, 300, 0}), 0);
    EXPECT_EQ(pipes.Exchange(kVersion, answer, 100), ETIMEDOUT);
    std::uint8_t buffer[64];
    std::uint32_t actual = 0;
    // The late answer has to be read away here. Left in the queue, it would be taken for the
    // answer to the next request and put every later exchange one behind.
    EXPECT_EQ(pipes.in.Read(buffer, 64, &actual, 1000), 0);
    EXPECT_EQ(Bytes(buffer, buffer + actual), kBootVersion);

    // This fault sits on an address, not on an answer. Addresses in requests are three bytes, low
    // byte first, so 0x34 0x12 0x00 is 0x001234, the stuck byte, and it reads as 0x5A after the
    // request sent to 0x001200.
    ASSERT_EQ(client.InjectFault(1, {EFaultKind::StuckFlashByte, 1, 0x1234, 0x5A}), 0);
    ASSERT_EQ(pipes.Exchange({0x03, 0x01, 0x00, 0x12, 0x00}, answer), 0);
    ASSERT_EQ(pipes.Exchange({0x01, 0x01, 0x34, 0x12, 0x00}, answer), 0);
    EXPECT_EQ(answer.back(), 0x5A);

    // The first exchange is served and the second finds the board gone. From here on board 1 no
    // longer exists for the server.
    ASSERT_EQ(client.InjectFault(1, {EFaultKind::UnplugAfter, 2, 0, 0}), 0);
    EXPECT_EQ(pipes.Exchange(kVersion, answer), 0);
    EXPECT_EQ(pipes.Exchange(kVersion, answer), ENODEV);
    std::vector<VBOARDINFO> boards;
    ASSERT_EQ(client.ListBoards(boards), 0);
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0].id, 2u);

    // Board 2 is still there, so EINVAL must come from the count of 0 and from the unknown kind.
    // The last call is well formed but names the board that has gone, hence ENODEV.
    EXPECT_EQ(client.InjectFault(2, {EFaultKind::DropAnswer, 0, 0, 0}), EINVAL);
    EXPECT_EQ(client.InjectFault(2, {EFaultKind(0), 1, 0, 0}), EINVAL);
    EXPECT_EQ(client.InjectFault(1, {EFaultKind::DropAnswer, 1, 0, 0}), ENODEV);
}

TEST_P(VBoardServer, BadInputNeverHurtsTheServer)
{
    const std::uint8_t invalid = std::uint8_t(EVBoardStatus::InvalidArgument);
    // Bodies and replies are written without the length in front, which RAWCONN::Frame adds. A
    // refusal is two bytes: the op sent and a status.
    struct CASE {
        const char* what;
        Bytes body;
        Bytes reply;
    };
    // These frames have a right length and wrong contents. The server still knows where the next
    // frame starts, so it answers with a status and keeps the connection; sending them all down
    // one connection proves that.
    const std::vector<CASE> answered = {
        {"unknown op", {0x7E}, {0x7E, invalid}},
        {"list with extra bytes", {0x01, 0x00}, {0x01, invalid}},
        {"plug of an unknown firmware", {0x02, 0x07}, {0x02, invalid}},
        {"unplug without an id", {0x03, 0x01}, {0x03, invalid}},
        {"fault cut short", {0x07, 1, 0, 0, 0, 1}, {0x07, invalid}},
        {"open of direction 5", {0x10, 1, 0, 0, 0, 5}, {0x10, invalid}},
        {"read before open", {0x12, 1, 0, 0, 0, 0, 0, 0, 0}, {0x12, std::uint8_t(EVBoardStatus::BadHandle)}},
        {"close before open", {0x13}, {0x13, std::uint8_t(EVBoardStatus::BadHandle)}},
    };
    {
        RAWCONN raw(server.SocketPath());
        for (const auto& c : answered) {
            ASSERT_TRUE(raw.Send(RAWCONN::Frame(c.body))) << c.what;
            EXPECT_EQ(raw.Receive(), c.reply) << c.what;
        }
        // A pipe connection refuses control ops and over-long packets.
        ASSERT_TRUE(raw.Send(RAWCONN::Frame({0x10, 1, 0, 0, 0, 0})));
        // The connection now owns the OUT pipe of board 1 and serves as a pipe connection, so the
        // listing that any other connection may ask for is refused here.
        EXPECT_EQ(raw.Receive(), (Bytes{0x10, 0}));
        ASSERT_TRUE(raw.Send(RAWCONN::Frame({0x01})));
        EXPECT_EQ(raw.Receive(), (Bytes{0x01, invalid}));
        // A write is the op, four bytes of time-out and then the data. With 65 bytes of data it is
        // one over what a packet holds.
        Bytes write{0x11, 0, 0, 0, 0};
        write.resize(5 + 65, 0x00);
        ASSERT_TRUE(raw.Send(RAWCONN::Frame(write)));
        EXPECT_EQ(raw.Receive(), (Bytes{0x11, invalid}));
    }
    // Here the length itself is wrong, so the server cannot tell where the next frame would begin
    // and closes the connection without an answer. Lengths are four bytes, low byte first: 0x01
    // 0x04 is 1025, one past the limit of 1024.
    const std::vector<std::pair<const char*, Bytes>> dropped = {
        {"frame of length 0", {0, 0, 0, 0}},
        {"frame too long", {0xFF, 0xFF, 0xFF, 0x7F, 0x01}},
        {"frame one past the limit", {0x01, 0x04, 0, 0, 0x01}},
    };
    for (const auto& [what, bytes] : dropped) {
        RAWCONN raw(server.SocketPath());
        ASSERT_TRUE(raw.Send(bytes)) << what;
        EXPECT_FALSE(raw.Receive()) << what << ": the connection is closed";
    }
    {
        RAWCONN raw(server.SocketPath()); // half a frame, then gone
        // The length promises 9 bytes and 2 follow. The end of the block closes the socket, so the
        // server must give up on the rest.
        raw.Send({0x09, 0x00, 0x00, 0x00, 0x10, 0x01});
    }
    {
        RAWCONN raw(server.SocketPath()); // opens a pipe and vanishes: the pipe is freed
        raw.Send(RAWCONN::Frame({0x10, 1, 0, 0, 0, 1}));
        // Waiting for the reply makes sure the pipe was opened before the connection goes;
        // otherwise there might be nothing to free.
        raw.Receive();
    }
    // The fixture's client has been connected all along, so its listing shows that none of the
    // above disturbed another connection or the boards.
    std::vector<VBOARDINFO> boards;
    EXPECT_EQ(client.ListBoards(boards), 0);
    EXPECT_EQ(boards.size(), 2u);
    CVBoardPipe in;
    // The server notices a vanished client a little later, so EBUSY is allowed for about a second.
    int err = EBUSY;
    for (int i = 0; i < 100 && err == EBUSY; ++i) {
        err = in.Open(server.SocketPath(), 1, 1);
        if (err == EBUSY)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(err, 0);
}

TEST(VBoardServerLatency, AnAnswerTakesTheModelledTime)
{
    // The latency is in microseconds: 30000 is the 30 ms checked at the end.
    CVBoardTestServer server(Options("boot", 30000));
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    PIPES pipes;
    ASSERT_EQ(pipes.Open(server.SocketPath(), 1), 0);
    std::uint32_t actual = 0;
    // Taken before the write, so the time measured covers the whole latency, however late this
    // thread gets to run.
    const auto start = Clock::now();
    ASSERT_EQ(pipes.out.Write(kVersion.data(), 2, &actual, 100), 0);
    std::uint8_t buffer[64];
    // Looked for at once, the answer is not there yet; a loaded machine may come back to this
    // thread only after it was due, which the time taken says.
    const int early = pipes.in.Read(buffer, 64, &actual, 0);
    if (early != 0) {
        EXPECT_EQ(early, ETIMEDOUT);
        ASSERT_EQ(pipes.in.Read(buffer, 64, &actual, 1000), 0);
    }
    EXPECT_GE(Clock::now() - start, 30ms) << "the answer came before its modelled time";
    EXPECT_EQ(Bytes(buffer, buffer + actual), kBootVersion);
}

TEST(VBoardServerState, MemoriesSurviveARestart)
{
    const CTempFolder folder;
    // The test does not make this folder; that is left to the server.
    const std::string state = folder.Path() + "/state";
    {
        CVBoardTestServer server(Options("boot", 0, state));
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        PIPES pipes;
        ASSERT_EQ(pipes.Open(server.SocketPath(), 1), 0);
        Bytes answer;
        // Puts 0x12 0x34 into program memory at 0x000800; the next request puts 0x56 into EEPROM
        // address 0. The second server must give both back.
        ASSERT_EQ(pipes.Exchange({0x02, 0x10, 0x00, 0x08, 0x00, 0x12, 0x34}, answer), 0);
        ASSERT_EQ(pipes.Exchange({0x05, 0x10, 0x00, 0x00, 0x00, 0x56}, answer), 0);
        // What was set behind the host's back is kept as well.
        CVBoardClient client;
        ASSERT_EQ(client.Connect(server.SocketPath()), 0);
        const Bytes poked{0x21, 0x43};
        // The user id is 8 bytes long, so offset 6 sets its last two. The restart must bring back
        // six bytes of 0xFF followed by 0x21 0x43.
        ASSERT_EQ(client.PokeMemory(1, CBoardMemory::kUserIdBase + 6, poked), 0);
        // Stopped by hand rather than by the destructor, so that the exit status can be checked.
        // The client and the pipes are still open at this point and must not hold it up.
        EXPECT_EQ(server.Stop(), 0);
    }
    {
        CVBoardTestServer server(Options("boot", 0, state));
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        CVBoardClient client;
        ASSERT_EQ(client.Connect(server.SocketPath()), 0);
        Bytes userId;
        ASSERT_EQ(client.PeekMemory(1, CBoardMemory::kUserIdBase, CBoardMemory::kUserIdSize, userId), 0);
        EXPECT_EQ(userId, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x21, 0x43}));
        PIPES pipes;
        ASSERT_EQ(pipes.Open(server.SocketPath(), 1), 0);
        Bytes answer;
        ASSERT_EQ(pipes.Exchange({0x01, 0x02, 0x00, 0x08, 0x00}, answer), 0);
        // The answer repeats the five bytes of the request and then carries the data.
        EXPECT_EQ(answer, (Bytes{0x01, 0x02, 0x00, 0x08, 0x00, 0x12, 0x34}));
        ASSERT_EQ(pipes.Exchange({0x04, 0x01, 0x00, 0x00, 0x00}, answer), 0);
        EXPECT_EQ(answer.back(), 0x56);
    }
    // A damaged state stops the server with a clear error instead of being overwritten.
    std::FILE* f = std::fopen((state + "/board-1.state").c_str(), "r+b");
    ASSERT_TRUE(f);
    // "r+b" changes the file in place without cutting it, so its length stays right and the server
    // has to notice the damage from the contents.
    std::fseek(f, 200, SEEK_SET);
    std::fputc(0x00, f);
    std::fclose(f);
    {
        CVBoardTestServer server(Options("boot", 0, state));
        EXPECT_FALSE(server.IsRunning());
        EXPECT_NE(server.Error().find("board-1.state"), std::string::npos) << server.Error();
    }
}

TEST(VBoardCtl, DrivesARunningServer)
{
    CVBoardTestServer server;
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    // Runs one ctl action against this server and returns its exit status: 0 for done, 1 when a
    // well-formed request was refused, 2 when the command line could not be understood.
    auto run = [&server](const std::string& action, std::string* output = nullptr) {
        return VBoardRunProgram("ctl --socket " + server.SocketPath() + " " + action, output);
    };
    // The value starts with a dash, as an option does, and must still be read as a number. The
    // next line gives a number in hex: 0x3FF is 1023, the highest reading.
    EXPECT_EQ(run("set-temperature 2 -1.25"), 0);
    EXPECT_EQ(run("set-pot 2 0x3FF"), 0);
    EXPECT_EQ(run("plug boot"), 0);
    EXPECT_EQ(run("stall 1 1 100"), 0);
    EXPECT_EQ(run("stuck-byte 1 0x0900 0x5A"), 0);
    std::string text;
    EXPECT_EQ(run("list", &text), 0);
    EXPECT_NE(text.find("1 USB\\VID_04D8&PID_000B\\VBOARD-1 boot attached"), std::string::npos) << text;
    EXPECT_NE(text.find("2 USB\\VID_04D8&PID_000C\\VBOARD-2 demo attached led3=off led4=off mode=real-time "
                        "temperature=-1.25(held) potentiometer=1023"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("3 USB"), std::string::npos) << text;
    EXPECT_EQ(run("unplug 5", &text), 1);
    EXPECT_NE(text.find("no such board"), std::string::npos) << text;
    // 1024 is a good number that the server refuses, so the status is 1. "many" is no number and
    // "sideways" no firmware, so those end with 2.
    EXPECT_EQ(run("set-pot 2 1024"), 1);
    EXPECT_EQ(run("set-pot 2 many"), 2);
    EXPECT_EQ(run("plug sideways"), 2);
    // Board 3 is the one plugged in above. The first replug brings it back; the second finds no
    // unplugged board of that id.
    EXPECT_EQ(run("unplug 3"), 0);
    EXPECT_EQ(run("replug 3"), 0);
    EXPECT_EQ(run("replug 3", &text), 1);
    EXPECT_NE(text.find("no such unplugged board"), std::string::npos) << text;
    // Usage errors: status 2 and a word on what was wrong.
    struct {
        const char* words;
        const char* says;
    } const usage[] = {
        {"frobnicate 1", "unknown action 'frobnicate'"},
        {"unplug", "args"},
        {"unplug 1 2", "At Most 1"},
        {"--colour list", "--colour"},
    };
    for (const auto& u : usage) {
        EXPECT_EQ(run(u.words, &text), 2) << u.words;
        EXPECT_NE(text.find(u.says), std::string::npos) << u.words << ": " << text;
    }
    EXPECT_EQ(run("--help", &text), 0);
    EXPECT_NE(text.find("replug"), std::string::npos) << text;
    EXPECT_EQ(VBoardRunProgram("launch", &text), 2);
    EXPECT_NE(text.find("unknown subcommand 'launch'"), std::string::npos) << text;
}

TEST(VBoardCtl, DumpsAndPokesTheMemoriesBehindTheHostsBack)
{
    CVBoardTestServer server;
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    auto run = [&server](const std::string& action, std::string* output = nullptr) {
        return VBoardRunProgram("ctl --socket " + server.SocketPath() + " " + action, output);
    };
    // More than one page of the protocol, so the pieces must land one after another.
    std::string pattern;
    // Neighbouring bytes differ by 7 (00, 07, 0E and so on), so a byte lost, doubled or moved at a
    // joint between two pieces shows up.
    for (int i = 0; i < 1200; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", (i * 7) & 0xFF);
        pattern += two;
    }
    // 0x0800 is where the application begins, just above the bootloader. The two pokes after it go
    // to the EEPROM and the configuration, which have address ranges of their own.
    ASSERT_EQ(run("poke 1 0x0800 " + pattern), 0);
    ASSERT_EQ(run("poke 1 0xF00010 0102"), 0);
    ASSERT_EQ(run("poke 1 0x300001 AB"), 0);

    std::string text;
    ASSERT_EQ(run("dump 1 flash", &text), 0);
    // Every line is "ADDRESS: XX XX ..." with 16 bytes; together they are the whole program memory.
    std::vector<std::uint8_t> flash;
    std::size_t lines = 0;
    for (std::size_t at = 0; at < text.size(); ++lines) {
        const std::size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(at, end - at);
        // Six digits and a colon make 7 characters, and 16 bytes of a space and two digits make
        // 48, so each line is 55 long.
        ASSERT_EQ(line.size(), 7u + 16 * 3) << line;
        char expected[8];
        // The expected address is the number of bytes gathered so far, so a line left out,
        // repeated or out of order fails here.
        std::snprintf(expected, sizeof expected, "%06zX:", flash.size());
        ASSERT_EQ(line.substr(0, 7), expected);
        for (std::size_t i = 7; i < line.size(); i += 3)
            flash.push_back(std::uint8_t(std::stoul(line.substr(i + 1, 2), nullptr, 16)));
        at = end + 1;
    }
    EXPECT_EQ(lines, CBoardMemory::kProgramSize / 16);
    ASSERT_EQ(flash.size(), CBoardMemory::kProgramSize);
    const auto boot = CBoardMemory::BootloaderImage();
    EXPECT_TRUE(std::equal(boot.begin(), boot.end(), flash.begin())) << "the bootloader block as it is";
    for (int i = 0; i < 1200; ++i)
        ASSERT_EQ(flash[0x0800 + i], (i * 7) & 0xFF) << i;
    // The byte after the last one poked, at 0x0CB0, is still blank: the poke did not run past its
    // end.
    EXPECT_EQ(flash[0x0800 + 1200], 0xFF);

    ASSERT_EQ(run("dump 1 eeprom", &text), 0);
    EXPECT_NE(text.find("F00010: 01 02 FF FF"), std::string::npos) << text;
    ASSERT_EQ(run("dump 1 id", &text), 0);
    EXPECT_EQ(text, "200000: FF FF FF FF FF FF FF FF\n");
    ASSERT_EQ(run("dump 1 config", &text), 0);
    // The 0xAB in second place is the byte poked at 0x300001; the bytes around it show that a poke
    // of one byte leaves its neighbours alone.
    EXPECT_EQ(text, "300000: 24 AB 3F 1E 00 81 81 00 0F C0 0F A0 0F 40\n");

    // The host reads what was poked.
    PIPES pipes;
    ASSERT_EQ(pipes.Open(server.SocketPath(), 1), 0);
    Bytes answer;
    ASSERT_EQ(pipes.Exchange({0x01, 0x03, 0x00, 0x08, 0x00}, answer), 0);
    EXPECT_EQ(answer, (Bytes{0x01, 0x03, 0x00, 0x08, 0x00, 0x00, 0x07, 0x0E}));

    // Status 1 marks requests that read well but ask for the impossible, and 2 those that cannot
    // be read. The ranges are tried at their edges: two bytes at 0x7FFF end at 0x8000, outside the
    // memory, and 0x07FF is one byte below the application.
    struct {
        const char* words;
        int status;
        const char* says;
    } const refused[] = {
        {"poke 1 0x7FFF 0102", 1, "0x007FFF..0x008000 is not inside one memory"},
        {"poke 1 0x07FF 00", 1, "application 0x000800-0x007FFF"},
        {"poke 1 0x3FFFFE 00", 1, "not inside one memory"},
        {"poke 1 0xF000FF 0102", 1, "not inside one memory"},
        {"poke 9 0x0800 00", 1, "no such board"},
        {"dump 9 flash", 1, "no such board"},
        {"poke 1 0x0800 123", 2, "is not bytes in hex"},
        {"poke 1 0x0800 0g", 2, "is not bytes in hex"},
        {"poke 1 here 00", 2, "is not a number"},
        {"dump 1 rom", 2, "MEMORY must be flash, eeprom, id or config"},
        {"dump 1", 2, "args"},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(run(r.words, &text), r.status) << r.words;
        EXPECT_NE(text.find(r.says), std::string::npos) << r.words << ": " << text;
    }
    // The first refused poke began at 0x7FFF, inside the memory. That the last line is still blank
    // shows that the range is checked before anything is written, not byte by byte.
    ASSERT_EQ(run("dump 1 flash", &text), 0);
    EXPECT_NE(text.find("007FF0: FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF\n"), std::string::npos)
        << "a refused poke set nothing";

    // An unplugged board keeps its memories, and they can be reached.
    ASSERT_EQ(run("unplug 1"), 0);
    ASSERT_EQ(run("poke 1 0x200000 55"), 0);
    ASSERT_EQ(run("dump 1 id", &text), 0);
    EXPECT_EQ(text, "200000: 55 FF FF FF FF FF FF FF\n");
}

TEST_P(VBoardServer, ReplugKeepsTheIdAndTheMemories)
{
    Bytes answer;
    {
        PIPES pipes;
        ASSERT_EQ(pipes.Open(server.SocketPath(), 1), 0);
        ASSERT_EQ(pipes.Exchange({0x05, 0x10, 0x00, 0x00, 0x00, 0x5A}, answer), 0); // EEPROM 0 = 0x5A
        // Unplugged with the pipes still open, so that they can be tried both while the board is
        // away and after it is back.
        ASSERT_EQ(client.Unplug(1), 0);
        std::uint32_t actual = 0;
        EXPECT_EQ(pipes.out.Write(kVersion.data(), 2, &actual, 100), ENODEV);
        EXPECT_EQ(client.Replug(2), ENODEV) << "board 2 was never pulled out";
        EXPECT_EQ(client.Replug(9), ENODEV);
        ASSERT_EQ(client.Replug(1), 0);
        EXPECT_EQ(client.Replug(1), ENODEV) << "already back";
        EXPECT_EQ(pipes.out.Write(kVersion.data(), 2, &actual, 100), ENODEV) << "old pipes stay over";
    }
    std::vector<VBOARDINFO> boards;
    ASSERT_EQ(client.ListBoards(boards), 0);
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(boards[0].id, 1u);
    EXPECT_TRUE(boards[0].attached);
    PIPES pipes;
    ASSERT_EQ(pipes.Open(server.SocketPath(), 1), 0);
    ASSERT_EQ(pipes.Exchange({0x04, 0x01, 0x00, 0x00, 0x00}, answer), 0);
    EXPECT_EQ(answer.back(), 0x5A);
}

TEST_P(VBoardServer, AWriteWaitingForRoomNoticesItsClientLeaving)
{
    {
        RAWCONN raw(server.SocketPath());
        ASSERT_TRUE(raw.Send(RAWCONN::Frame({0x10, 1, 0, 0, 0, 0})));
        ASSERT_TRUE(raw.Receive());
        const Bytes write{0x11, 0x10, 0x27, 0, 0, 0x00, 0x02}; // 10 s time-out, version request
        // Fills the board's queue. Reading the reply to every write makes sure that it was taken
        // before the next is sent.
        for (std::uint32_t i = 0; i < kVBoardAnswerQueue; ++i) {
            ASSERT_TRUE(raw.Send(RAWCONN::Frame(write)));
            ASSERT_TRUE(raw.Receive());
        }
        ASSERT_TRUE(raw.Send(RAWCONN::Frame(write))); // waits: nobody reads the answers
        // Time for the server to take up the last write and start waiting. The end of the block
        // then closes the connection under it.
        std::this_thread::sleep_for(50ms);
    }
    const auto start = Clock::now();
    CVBoardPipe out;
    int err = EBUSY;
    // Gives up after 5 s, well before the waiting write's own 10 s are over, so a server that does
    // not notice the closed connection fails the test.
    while (err == EBUSY && Clock::now() - start < 5s) {
        err = out.Open(server.SocketPath(), 1, 0);
        if (err == EBUSY)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(err, 0);
    EXPECT_LT(Clock::now() - start, 2s) << "the pipe was freed when its client left, not at the write's time-out";
}

TEST_P(VBoardServer, IdleConnectionsLockNobodyOut)
{
    // The vector keeps all 300 connections open to the end of the test. They ask for nothing once
    // connected, so a server that gave each a place from a small fixed number would have none left
    // for the late client or for the pipes.
    std::vector<std::unique_ptr<CVBoardClient>> idle(300);
    for (auto& c : idle) {
        c = std::make_unique<CVBoardClient>();
        ASSERT_EQ(c->Connect(server.SocketPath()), 0);
    }
    CVBoardClient late;
    ASSERT_EQ(late.Connect(server.SocketPath()), 0);
    std::vector<VBOARDINFO> boards;
    EXPECT_EQ(late.ListBoards(boards), 0);
    EXPECT_EQ(boards.size(), 2u);
    PIPES pipes;
    EXPECT_EQ(pipes.Open(server.SocketPath(), 1), 0);
}

TEST(VBoardServerLimits, ListsEveryOneOf127Boards)
{
    std::string boards = "boot";
    // Gives 127 boards in all, with "demo" at the odd indexes and "boot" at the even ones. The
    // loop below works out the expected product id by the same rule, and the id is the index plus
    // 1.
    for (int i = 1; i < 127; ++i)
        boards += i % 2 ? ",demo" : ",boot";
    CVBoardTestServer server(Options(boards));
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    CVBoardClient client;
    ASSERT_EQ(client.Connect(server.SocketPath()), 0);
    std::vector<VBOARDINFO> list;
    ASSERT_EQ(client.ListBoards(list), 0);
    ASSERT_EQ(list.size(), 127u);
    for (std::uint32_t i = 0; i < 127; ++i) {
        EXPECT_EQ(list[i].id, i + 1);
        EXPECT_EQ(list[i].instanceId, VBoardInstanceId(i % 2 ? kDemoProductId : kBootloaderProductId, i + 1));
    }
    ASSERT_EQ(client.Unplug(64), 0);
    ASSERT_EQ(client.ListBoards(list), 0);
    EXPECT_EQ(list.size(), 126u);
    // Board 64 was at index 63. The boards after it move up by one place and keep their ids.
    EXPECT_EQ(list[63].id, 65u);
}

// With every place of this process's look budget taken, no wait of the client may look: each
// sleeps until its reply comes. Exchanges answered at once and after a modelled latency still
// complete with the right answers, and a read with nothing to read still ends at its time-out.
TEST(VBoardClientLooking, WithNoRoomToLookEveryWaitSleepsUntilItsReply)
{
    // Gives the places back on every way out, including a failed ASSERT. The budget belongs to the
    // whole process, so places kept here would be missing in the tests that run later.
    struct TAKEN {
        int count = 0;
        ~TAKEN()
        {
            for (; count > 0; --count)
                CVBoardLookBudget::Process().Give();
        }
    } taken;
    while (CVBoardLookBudget::Process().Take())
        ++taken.count;
    // If there had been no place to take, the budget would have been empty from the start for some
    // other reason and the test would show little.
    ASSERT_GE(taken.count, 1);
    EXPECT_FALSE(CVBoardLookTicket()) << "no place left";

    for (unsigned latencyUs : {0u, 300u}) {
        SCOPED_TRACE(latencyUs);
        CVBoardTestServer server(Options("boot", latencyUs));
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        PIPES pipes;
        ASSERT_EQ(pipes.Open(server.SocketPath(), 1), 0);
        for (int i = 0; i < 40; ++i) {
            Bytes answer;
            ASSERT_EQ(pipes.Exchange(kVersion, answer), 0) << "exchange " << i;
            EXPECT_EQ(answer, kBootVersion);
        }
        std::uint8_t buffer[64];
        std::uint32_t actual = 0;
        EXPECT_EQ(pipes.in.Read(buffer, sizeof buffer, &actual, 20), ETIMEDOUT);
    }
}


// A process that works more boards than its share of the cores (a gang, a thread per board) may
// look for every one of them at once, as as many processes of one board each would; once the
// boards are let go the budget is its share of the cores again.
TEST(VBoardClientLooking, EveryBoardAProcessWorksMayLookOnceTheyOutnumberItsShare)
{
    CVBoardLookBudget& budget = CVBoardLookBudget::Process();
    // Read before any mailbox exists, so it is the plain share of the cores. Three boards more are
    // sure to outnumber it: a share of 4 gives 7 boards.
    const int share = budget.Size();
    const int boards = share + 3;
    {
        std::vector<std::unique_ptr<CVBoardMailbox>> mailboxes;
        for (int i = 0; i < boards; ++i)
            mailboxes.push_back(std::make_unique<CVBoardMailbox>());
        EXPECT_EQ(budget.Size(), boards);
        int taken = 0;
        // Stops at one more than the boards, so a budget that is too big shows up as a count of
        // boards + 1 instead of an endless loop.
        while (taken <= boards && budget.Take())
            ++taken;
        // The places go back before the result is checked and while the mailboxes still exist, so
        // the size read at the end is not disturbed by places still taken.
        for (int i = 0; i < taken; ++i)
            budget.Give();
        EXPECT_EQ(taken, boards) << "a look for each board, and no more";
    }
    EXPECT_EQ(budget.Size(), share);
}


// On TCP a connection is served only once it has shown this user's key; every other first
// request is refused, the connection closed, and the refusal counted in the server's log.
TEST(VBoardServerTcp, OnlyAConnectionWithTheUsersKeyIsServed)
{
    CVBoardTestServer server(Options("boot", 0, "", "", true));
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    std::string key, why;
    ASSERT_TRUE(VBoardReadKey(key, &why)) << why;
    std::string wrong = key;
    // Puts '1' where the digit is '0' and '0' where it is anything else, so the key differs in
    // this one place whatever it holds.
    wrong[17] = wrong[17] == '0' ? '1' : '0';
    const std::uint8_t refused = std::uint8_t(EVBoardStatus::Refused);
    // The order of the cases matters: the server counts its refusals, and every log line expected
    // carries the running total, from 1 to 5.
    struct CASE {
        const char* what;
        Bytes first;
        const char* logged;
    } const cases[] = {
        {"no key: a listing first", {0x01}, "refused a connection that sent no key (1 refused so far)"},
        {"a key one digit off", KeyRequest(wrong), "refused a connection with a wrong key (2 refused so far)"},
        {"the key cut short", KeyRequest(key.substr(0, 63)), "with a wrong key (3 refused so far)"},
        {"the key and a byte more", KeyRequest(key + "0"), "with a wrong key (4 refused so far)"},
        {"an empty key", KeyRequest(""), "with a wrong key (5 refused so far)"},
    };
    for (const auto& c : cases) {
        // With false the connection does not show the key by itself, so the frame sent next is
        // truly its first request.
        RAWCONN raw(server.SocketPath(), false);
        ASSERT_TRUE(raw.Send(RAWCONN::Frame(c.first))) << c.what;
        EXPECT_EQ(raw.Receive(), (Bytes{c.first[0], refused})) << c.what;
        EXPECT_FALSE(raw.Receive()) << c.what << ": the connection is closed";
        EXPECT_NE(server.Log().find(c.logged), std::string::npos) << c.what << ": " << server.Log();
    }
    // The five refusals before must not count against the user: a new connection with the right
    // key is served as usual.
    RAWCONN raw(server.SocketPath(), false);
    ASSERT_TRUE(raw.Send(RAWCONN::Frame(KeyRequest(key))));
    EXPECT_EQ(raw.Receive(), (Bytes{std::uint8_t(EVBoardOp::Key), 0}));
    ASSERT_TRUE(raw.Send(RAWCONN::Frame({0x01})));
    const auto listing = raw.Receive();
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->at(1), 0) << "served once the key was shown";
}

// With port 0 the system picks the port, and serve names it alone on the first line of its
// standard output.
TEST(VBoardServerTcp, PortZeroIsNamedOnTheFirstLine)
{
    CVBoardTestServer server(Options("boot", 0, "", "", true));
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    std::ifstream out(server.Folder() + "/server.out");
    std::string first;
    std::getline(out, first);
    // Where standard output is written as text with CR LF line ends, getline leaves the CR at the
    // end of the line.
    if (!first.empty() && first.back() == '\r')
        first.pop_back();
    EXPECT_EQ(first, server.SocketPath());
    const std::string prefix = kVBoardTcpPrefix;
    // rfind from position 0 can match at the very start and nowhere else, so this asks whether the
    // line begins with the prefix.
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    const std::string port = first.substr(prefix.size());
    EXPECT_TRUE(!port.empty() && port.find_first_not_of("0123456789") == std::string::npos && port != "0") << port;
    EXPECT_NE(server.Log().find("serving 1 board(s) on " + first), std::string::npos) << server.Log();
}

// ctl shutdown ends the server as a stop signal does: it answers, saves the boards' states and
// exits with status 0.
TEST(VBoardCtl, ShutdownEndsTheServerWithItsStatesSaved)
{
    const CTempFolder folder;
    const std::string state = folder.Path() + "/state";
    const Bytes poked{0x5A};
    {
        CVBoardTestServer server(Options("boot", 0, state, "", true));
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        CVBoardClient client;
        ASSERT_EQ(client.Connect(server.SocketPath()), 0);
        ASSERT_EQ(client.PokeMemory(1, CBoardMemory::kEepromBase, poked), 0);
        std::string text;
        EXPECT_EQ(VBoardRunProgram("ctl --socket " + server.SocketPath() + " shutdown", &text), 0) << text;
        EXPECT_EQ(text, "");
        // The process has already ended by the time Stop is called, or is about to, so Stop must
        // still report its status, and 0 shows it went out in good order.
        EXPECT_EQ(server.Stop(), 0) << "it had ended by itself: " << server.Log();
        EXPECT_EQ(VBoardRunProgram("ctl --socket " + server.SocketPath() + " list", &text), 1);
        EXPECT_NE(text.find("cannot reach the server"), std::string::npos) << text;
    }
    CVBoardTestServer again(Options("boot", 0, state, "", true));
    ASSERT_TRUE(again.IsRunning()) << again.Error();
    CVBoardClient client;
    ASSERT_EQ(client.Connect(again.SocketPath()), 0);
    Bytes eeprom;
    // The poked byte was in the first server's memory when the shutdown came, so finding it in a
    // second server shows that the state was saved on the way out.
    ASSERT_EQ(client.PeekMemory(1, CBoardMemory::kEepromBase, 1, eeprom), 0);
    EXPECT_EQ(eeprom, poked);
}

} // namespace
