// The behaviour of the seven exports, the same on every backend: discovery, pipes, transfers,
// time-outs, errors and boards that go away.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board_farm.h"
#include "usblib/discovery.h"
#include "usblib/korvaapi.h"
#include "usblib/windows_error_codes.h"

namespace {

// Whether a caller on this system takes the library's code err for a handle that is gone: it
// compares the system's code, which on Windows is the one GetLastError carries.
bool IsGone(int err)
{
#if defined(_WIN32)
    // The library's errno value is translated first, since the check expects the system's own
    // code.
    return KORVAIsGoneError(int(korva::WindowsErrorOf(err))) != 0;
#else
    return KORVAIsGoneError(err) != 0;
#endif
}

// Patterns are in lower case because they are compared with a lower-cased identifier;
// DemoAtZeroBootAtOne shows that capitals match nothing.
constexpr const char* kBoot = "vid_04d8&pid_000b";
constexpr const char* kDemo = "vid_04d8&pid_000c";
constexpr const char* kSuffix = "\\ORVN_EP1";
// For a read that is meant to run out: long enough to be a real wait, short enough not to slow the
// run.
constexpr std::uint32_t kShortMs = 60;

// Gives each case a fresh farm and keeps track of the pipes it opens. Cases go through Open and
// Close rather than the exports, so that TearDown can close what a failed assertion left open.
class TransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        farm = MakeBoardFarm();
        // A snapshot of the case before, still young, would show its boards.
        korva::DropInterfaceSnapshot();
    }

    void TearDown() override
    {
        // Calls the export directly, since Close would erase from the vector being walked. The
        // pipes are closed before the farm goes, because they lead to its boards.
        for (KORVAHANDLE handle : open)
            _KORVAClose(handle);
        open.clear();
        farm.reset();
    }

    KORVAHANDLE Open(std::uint32_t instance, const char* pattern, std::uint32_t direction,
                     const char* suffix = kSuffix)
    {
        // On failure nothing runs after the export, so the caller can read the errno it left.
        KORVAHANDLE handle = _KORVAOpen(instance, pattern, suffix, direction, 0);
        if (handle != KORVA_INVALID_HANDLE)
            open.push_back(handle);
        return handle;
    }

    std::uint32_t Close(KORVAHANDLE handle)
    {
        // The handle is forgotten before it is closed, so TearDown does not close it twice. An
        // unknown handle erases nothing and still gets the export's own result.
        open.erase(std::remove(open.begin(), open.end(), handle), open.end());
        return _KORVAClose(handle);
    }

    // The firmware version request (0x00, 0x02) and its four-byte answer, echoing the request.
    static ::testing::AssertionResult VersionExchange(KORVAHANDLE out, KORVAHANDLE in)
    {
        // Static and without shared state, so threads can run it on their own pipes. An invalid
        // handle makes the write fail and comes back as a failed assertion, which lets cases pass
        // the result of Open straight in.
        std::uint8_t request[2] = {0x00, 0x02};
        // A value no good transfer reports, so a length that was never written is noticed.
        std::uint32_t sent = 99;
        if (_KORVAWrite(out, request, sizeof request, &sent, 500) != 1 || sent != 2)
            return ::testing::AssertionFailure() << "write failed, errno " << errno << ", sent " << sent;
        std::uint8_t answer[64] = {};
        std::uint32_t got = 99;
        if (_KORVARead(in, answer, 64, &got, 1000) != 1)
            return ::testing::AssertionFailure() << "read failed, errno " << errno;
        // Only the length and the echoed request are checked; the two version bytes may be
        // anything.
        if (got != 4 || answer[0] != 0x00 || answer[1] != 0x02)
            return ::testing::AssertionFailure() << "unexpected answer of " << got << " bytes";
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<IBoardFarm> farm;
    std::vector<KORVAHANDLE> open;
};

TEST_F(TransportTest, NoBoardCountsNothingAndOpensNothing)
{
    EXPECT_EQ(_KORVAGetDLLVersion(), 0x00010000u);
    EXPECT_EQ(_KORVAGetDeviceCount(kBoot), 0u);
    EXPECT_EQ(_KORVAGetDeviceCount(kDemo), 0u);
    EXPECT_EQ(_KORVAGetDeviceCount(nullptr), 0u);
    errno = 0;
    EXPECT_EQ(Open(0, kBoot, KORVA_DIR_OUT), KORVA_INVALID_HANDLE);
    EXPECT_EQ(errno, ENODEV);
    // Preset to a nonzero value to prove that a failed probe writes the zero.
    std::uint32_t length = 77;
    EXPECT_EQ(korva::GetDevicePath(0, nullptr, nullptr, &length, 0), korva::PROBE_NO_INTERFACE);
    EXPECT_EQ(length, 0u);
}

TEST_F(TransportTest, DemoAtZeroBootAtOne)
{
    farm->Plug(false);
    farm->Plug(true);
    // The counts are per pattern, but instances number all boards together: with the demo board
    // plugged first, the only boot board is instance 1, not 0.
    EXPECT_EQ(_KORVAGetDeviceCount(kBoot), 1u);
    EXPECT_EQ(_KORVAGetDeviceCount(kDemo), 1u);
    EXPECT_EQ(_KORVAGetDeviceCount(nullptr), 2u);
    // Only the identifier is lower-cased, so a pattern in capitals never matches.
    EXPECT_EQ(_KORVAGetDeviceCount("VID_04D8&PID_000B"), 0u);
    // An empty pattern counts every board, as a null one does.
    EXPECT_EQ(_KORVAGetDeviceCount(""), 2u);

    // The two failures differ: instance 0 exists but is the demo board, while instance 2 lies past
    // the end of the list.
    EXPECT_EQ(korva::GetDevicePath(0, kBoot, nullptr, nullptr, 0), korva::PROBE_NO_MATCH);
    EXPECT_EQ(korva::GetDevicePath(1, kBoot, nullptr, nullptr, 0), korva::PROBE_FOUND);
    EXPECT_EQ(korva::GetDevicePath(0, nullptr, nullptr, nullptr, 0), korva::PROBE_FOUND);
    EXPECT_EQ(korva::GetDevicePath(2, nullptr, nullptr, nullptr, 0), korva::PROBE_NO_INTERFACE);

    // Opening the instance of the other firmware fails; each board opens by its own pattern.
    errno = 0;
    EXPECT_EQ(Open(0, kBoot, KORVA_DIR_OUT), KORVA_INVALID_HANDLE);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(Open(1, kDemo, KORVA_DIR_OUT), KORVA_INVALID_HANDLE);
    KORVAHANDLE bootOut = Open(1, kBoot, KORVA_DIR_OUT);
    KORVAHANDLE bootIn = Open(1, kBoot, KORVA_DIR_IN);
    KORVAHANDLE demoOut = Open(0, kDemo, KORVA_DIR_OUT);
    KORVAHANDLE demoIn = Open(0, kDemo, KORVA_DIR_IN);
    ASSERT_NE(bootOut, KORVA_INVALID_HANDLE);
    ASSERT_NE(bootIn, KORVA_INVALID_HANDLE);
    ASSERT_NE(demoOut, KORVA_INVALID_HANDLE);
    ASSERT_NE(demoIn, KORVA_INVALID_HANDLE);
    EXPECT_TRUE(VersionExchange(bootOut, bootIn));
    EXPECT_TRUE(VersionExchange(demoOut, demoIn));
}

TEST_F(TransportTest, InstanceIdentifiersWithoutOpeningAnything)
{
    farm->Plug(false);
    farm->Plug(true);
    // Both pipes of the boot board are held, as by another program: its identifier still comes.
    KORVAHANDLE out = Open(1, kBoot, KORVA_DIR_OUT);
    KORVAHANDLE in = Open(1, kBoot, KORVA_DIR_IN);
    ASSERT_NE(out, KORVA_INVALID_HANDLE);
    ASSERT_NE(in, KORVA_INVALID_HANDLE);
    char id[255];
    // The result is the length without the terminator, and 0 means failure.
    const std::uint32_t demoLength = _KORVAGetInstanceId(0, id, sizeof id);
    ASSERT_GT(demoLength, 0u);
    EXPECT_EQ(std::strlen(id), demoLength);
    // rfind from position 0 finds the text only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(id).rfind("USB\\VID_04D8&PID_000C\\", 0), 0u) << id;
    ASSERT_GT(_KORVAGetInstanceId(1, id, sizeof id), 0u);
    const std::string boot = id;
    EXPECT_EQ(boot.rfind("USB\\VID_04D8&PID_000B\\", 0), 0u) << boot;
    EXPECT_GT(boot.size(), std::strlen("USB\\VID_04D8&PID_000B\\")) << "the location follows";

    // The third row offers exactly the identifier's length, one byte short of what the terminator
    // needs. The two rows past the end fail alike, whether or not the number could ever be valid.
    struct {
        const char* what;
        std::uint32_t instance;
        char* buffer;
        std::uint32_t size;
        int err;
    } const refused[] = {
        {"past the last interface", 2, id, sizeof id, ENODEV},
        {"past the library's limit", 127, id, sizeof id, ENODEV},
        {"no room for the terminator", 1, id, std::uint32_t(boot.size()), ERANGE},
        {"no buffer", 1, nullptr, 255, EFAULT},
    };
    for (const auto& r : refused) {
        // Refilled for each row, so any byte copied by a refused call shows.
        std::memset(id, '#', sizeof id);
        errno = 0;
        EXPECT_EQ(_KORVAGetInstanceId(r.instance, r.buffer, r.size), 0u) << r.what;
        EXPECT_EQ(errno, r.err) << r.what;
        EXPECT_EQ(id[0], '#') << r.what << ": nothing copied";
    }
    EXPECT_TRUE(VersionExchange(out, in)) << "the pipes were not disturbed";
}

// The identifiers of every instance, as a board list walks them after its count.
std::vector<std::string> InstanceIds()
{
    std::vector<std::string> ids;
    char id[255];
    // The next instance is the number of identifiers already collected, so the walk asks for 0, 1,
    // 2 and so on, and any failure ends it. With three boards it makes four calls.
    while (_KORVAGetInstanceId(static_cast<std::uint32_t>(ids.size()), id, sizeof id) != 0)
        ids.push_back(id);
    return ids;
}

bool IsBootId(const std::string& id)
{
    return id.rfind("USB\\VID_04D8&PID_000B\\", 0) == 0;
}

using Clock = std::chrono::steady_clock;

// What depends on the snapshot's lifetime can only be told when the steps took less; on a machine
// so busy that they did not, the case says so and is skipped.
#define SKIP_UNLESS_WITHIN_LIFETIME(start)                                                                   \
    if (Clock::now() - (start) >= korva::SNAPSHOT_LIFETIME)                                                  \
    GTEST_SKIP() << "the steps took longer than the snapshot lives"

TEST_F(TransportTest, OneEnumerationServesACountTheIdentifiersAndTheOpens)
{
    farm->Plug(true);
    farm->Plug(false);
    farm->Plug(true);
    const Clock::time_point start = Clock::now();
    // The farm's counter may have moved before this case's steps, so only the difference counts.
    const std::uint64_t before = farm->Enumerations();
    EXPECT_EQ(_KORVAGetDeviceCount(kBoot), 2u);
    const std::vector<std::string> ids = InstanceIds();
    ASSERT_EQ(ids.size(), 3u);
    // The demo board sits at instance 1, so the second boot board is instance 2.
    EXPECT_TRUE(IsBootId(ids[2])) << ids[2];
    KORVAHANDLE out = Open(2, kBoot, KORVA_DIR_OUT);
    KORVAHANDLE in = Open(2, kBoot, KORVA_DIR_IN);
    // The counter is read before the time is checked: if the check passes, all the steps above
    // fell within the snapshot's life.
    const std::uint64_t used = farm->Enumerations() - before;
    SKIP_UNLESS_WITHIN_LIFETIME(start);
    // The count made the one enumeration; the four identifier calls, including the one that ends
    // the walk, and both opens were served from its snapshot.
    EXPECT_EQ(used, 1u);
    EXPECT_TRUE(VersionExchange(out, in));

    // Every count enumerates anew.
    EXPECT_EQ(_KORVAGetDeviceCount(kDemo), 1u);
    EXPECT_EQ(farm->Enumerations() - before, 2u);
}

TEST_F(TransportTest, TheSnapshotServesUntilTheNextCountOrItsLifetimeEnds)
{
    farm->Plug(true);
    // The snapshot's age counts from the start of its enumeration.
    const Clock::time_point counted = Clock::now();
    EXPECT_EQ(_KORVAGetDeviceCount(nullptr), 1u);
    // Plugged after the count, so the snapshot does not know this board.
    farm->Plug(false);
    const std::vector<std::string> young = InstanceIds();
    // The clock was read just before the count, so the age measured here is never less than the
    // snapshot's real one, and the check errs towards skipping.
    SKIP_UNLESS_WITHIN_LIFETIME(counted);
    EXPECT_EQ(young.size(), 1u) << "the snapshot of the count still serves";

    // The snapshot may have begun slightly after the clock was read; the extra 5 ms cover that
    // gap.
    std::this_thread::sleep_until(counted + korva::SNAPSHOT_LIFETIME + std::chrono::milliseconds(5));
    EXPECT_EQ(InstanceIds().size(), 2u) << "an old snapshot is enumerated again";

    farm->Plug(true);
    // The snapshot that showed two boards is probably still young, yet a count does not use it.
    EXPECT_EQ(_KORVAGetDeviceCount(nullptr), 3u);
    EXPECT_EQ(InstanceIds().size(), 3u) << "a count replaces the snapshot";
}

// A board that leaves, and another that comes, while a snapshot is young: an open through the
// snapshot opens the board that the caller's count saw at that instance, or fails.
TEST_F(TransportTest, AnOpenThroughAYoungSnapshotNeverOpensAnotherBoard)
{
    // The snapshot will hold two boot boards. After the changes below the real list is a boot
    // board at 0 and a demo board at 1, so an open that went by the new numbers would pick the
    // wrong one.
    const int leaving = farm->Plug(true);
    farm->Plug(true);
    const Clock::time_point counted = Clock::now();
    EXPECT_EQ(_KORVAGetDeviceCount(kBoot), 2u);
    farm->Unplug(leaving);
    farm->Plug(false);
    errno = 0;
    KORVAHANDLE gone = Open(0, kBoot, KORVA_DIR_OUT);
    // Saved at once, since the next two opens may change errno.
    const int goneErr = errno;
    KORVAHANDLE out = Open(1, kBoot, KORVA_DIR_OUT);
    KORVAHANDLE in = Open(1, kBoot, KORVA_DIR_IN);
    SKIP_UNLESS_WITHIN_LIFETIME(counted);
    EXPECT_EQ(gone, KORVA_INVALID_HANDLE) << "the board that left";
    EXPECT_EQ(goneErr, ENODEV);
    // The one boot board left answers: the demo board that now sits at instance 1 would not.
    EXPECT_TRUE(VersionExchange(out, in));
    // Both pipes are given back because the same board is opened again below, then as instance 0.
    Close(out);
    Close(in);

    // After a count the numbers are those of the boards now there.
    EXPECT_EQ(_KORVAGetDeviceCount(kBoot), 1u);
    const std::vector<std::string> ids = InstanceIds();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_TRUE(IsBootId(ids[0])) << ids[0];
    EXPECT_FALSE(IsBootId(ids[1])) << ids[1];
    // The two opens may run in either order; the pipes do not depend on each other.
    EXPECT_TRUE(VersionExchange(Open(0, kBoot, KORVA_DIR_OUT), Open(0, kBoot, KORVA_DIR_IN)));
}

// A board list per thread, as a gang of boards in one process runs them: counts replace the
// snapshot while other threads read it.
TEST_F(TransportTest, ThreadsListingAtOnceSeeTheSameBoards)
{
    farm->Plug(true);
    farm->Plug(false);
    // The threads only count their mismatches and the main thread checks the sum, so no
    // expectation runs off the main thread.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&wrong] {
            // Four threads of 20 rounds replace the snapshot 80 times while the others walk it. A
            // walk that met a half-made list would find a number other than 2.
            for (int round = 0; round < 20; ++round)
                if (_KORVAGetDeviceCount(kBoot) != 1 || InstanceIds().size() != 2)
                    ++wrong;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(TransportTest, DevicePathBufferNeedsRoomForTheTerminator)
{
    farm->Plug(true);
    std::uint32_t length = 0;
    // With no buffer and size 0 the probe still succeeds and reports the length, without the
    // terminator.
    ASSERT_EQ(korva::GetDevicePath(0, kBoot, nullptr, &length, 0), korva::PROBE_FOUND);
    ASSERT_GT(length, 0u);

    // The buffer really has room for the terminator, so a write past the size given in the next
    // call would hit a '#' and not foreign memory.
    std::vector<char> buffer(length + 1, '#');
    std::uint32_t reported = 77;
    EXPECT_EQ(korva::GetDevicePath(0, kBoot, buffer.data(), &reported, length), korva::PROBE_BUFFER_TOO_SMALL);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](char c) { return c == '#'; }));

    EXPECT_EQ(korva::GetDevicePath(0, kBoot, buffer.data(), &reported, length + 1), korva::PROBE_FOUND);
    EXPECT_EQ(reported, length);
    EXPECT_EQ(std::strlen(buffer.data()), length);
}

TEST_F(TransportTest, OpenRefusesBadArguments)
{
    // A board is present, so each refusal comes from the argument and not from an empty bus.
    farm->Plug(true);
    struct {
        const char* pattern;
        const char* suffix;
        std::uint32_t direction;
        int err;
    } const cases[] = {
        {kBoot, kSuffix, 2, EINVAL},
        {kBoot, kSuffix, 0xFFFFFFFFu, EINVAL},
        {nullptr, kSuffix, KORVA_DIR_OUT, EINVAL},
        {kBoot, "\\ORVN_EP2", KORVA_DIR_OUT, ENOENT},
        {kBoot, "\\ORVN_EP1\\x", KORVA_DIR_IN, ENOENT},
    };
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_EQ(Open(0, c.pattern, c.direction, c.suffix), KORVA_INVALID_HANDLE) << c.suffix << " " << c.direction;
        EXPECT_EQ(errno, c.err) << c.suffix << " " << c.direction;
    }
    // A suffix this long is refused for its length, not as an unknown pipe, which would give
    // ENOENT.
    const std::string tooLong(300, 'x');
    errno = 0;
    EXPECT_EQ(Open(0, kBoot, KORVA_DIR_OUT, tooLong.c_str()), KORVA_INVALID_HANDLE);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(TransportTest, NullAndEmptySuffixOpenEndpointOne)
{
    farm->Plug(true);
    // The last one is in small letters: unlike the pattern, the suffix is matched without regard
    // to case.
    for (const char* suffix : {static_cast<const char*>(nullptr), "", "\\orvn_ep1"}) {
        KORVAHANDLE out = Open(0, kBoot, KORVA_DIR_OUT, suffix);
        KORVAHANDLE in = Open(0, kBoot, KORVA_DIR_IN, suffix);
        ASSERT_NE(out, KORVA_INVALID_HANDLE);
        ASSERT_NE(in, KORVA_INVALID_HANDLE);
        // It is the same pipe as "\ORVN_EP1": taken while open.
        errno = 0;
        EXPECT_EQ(Open(0, kBoot, KORVA_DIR_IN, kSuffix), KORVA_INVALID_HANDLE);
        EXPECT_EQ(errno, EBUSY);
        EXPECT_TRUE(VersionExchange(out, in));
        // Closed within the loop because the next suffix opens the same two pipes.
        EXPECT_EQ(Close(out), 1u);
        EXPECT_EQ(Close(in), 1u);
    }
}

TEST_F(TransportTest, PipesAreExclusiveAndOpenAgainAfterClose)
{
    farm->Plug(true);
    KORVAHANDLE out = Open(0, kBoot, KORVA_DIR_OUT);
    ASSERT_NE(out, KORVA_INVALID_HANDLE);
    errno = 0;
    EXPECT_EQ(Open(0, kBoot, KORVA_DIR_OUT), KORVA_INVALID_HANDLE);
    EXPECT_EQ(errno, EBUSY);
    // IN and OUT are separate pipes, so this succeeds while OUT is held.
    KORVAHANDLE in = Open(0, kBoot, KORVA_DIR_IN);
    ASSERT_NE(in, KORVA_INVALID_HANDLE);
    EXPECT_EQ(Open(0, kBoot, KORVA_DIR_IN), KORVA_INVALID_HANDLE);

    // Closing one pipe keeps the other working; the closed one opens again.
    EXPECT_EQ(Close(out), 1u);
    out = Open(0, kBoot, KORVA_DIR_OUT);
    ASSERT_NE(out, KORVA_INVALID_HANDLE);
    EXPECT_TRUE(VersionExchange(out, in));
    // Now both pipes are closed, so the board has no holder at all before it is opened again, this
    // time IN first.
    EXPECT_EQ(Close(in), 1u);
    EXPECT_EQ(Close(out), 1u);
    in = Open(0, kBoot, KORVA_DIR_IN);
    out = Open(0, kBoot, KORVA_DIR_OUT);
    EXPECT_TRUE(VersionExchange(out, in));
}

TEST_F(TransportTest, HandlesThatAreNotOpen)
{
    farm->Plug(true);
    KORVAHANDLE out = Open(0, kBoot, KORVA_DIR_OUT);
    KORVAHANDLE in = Open(0, kBoot, KORVA_DIR_IN);
    ASSERT_NE(out, KORVA_INVALID_HANDLE);
    ASSERT_NE(in, KORVA_INVALID_HANDLE);

    // Closing the invalid handle counts as success, while the made-up handle further down is
    // refused.
    EXPECT_EQ(_KORVAClose(KORVA_INVALID_HANDLE), 1u);
    std::uint8_t buffer[64] = {};
    // Its address is a real, non-null pointer that the library never handed out.
    int local = 0;
    // A transfer against the pipe's direction, or on a handle that was never or no longer open.
    struct {
        const char* what;
        KORVAHANDLE handle;
        bool write;
    } const cases[] = {
        {"write on IN pipe", in, true},
        {"read on OUT pipe", out, false},
        {"invalid handle", KORVA_INVALID_HANDLE, false},
        {"made-up handle", &local, true},
        {"null handle", nullptr, false},
    };
    for (const auto& c : cases) {
        // Preset so that the zero checked below must have been written by the failing call.
        std::uint32_t actual = 55;
        errno = 0;
        const std::uint32_t result = c.write ? _KORVAWrite(c.handle, buffer, 2, &actual, 100)
                                             : _KORVARead(c.handle, buffer, 64, &actual, 100);
        EXPECT_EQ(result, 0u) << c.what;
        EXPECT_EQ(actual, 0u) << c.what;
        EXPECT_EQ(errno, EBADF) << c.what;
    }
    errno = 0;
    EXPECT_EQ(_KORVAClose(&local), 0u);
    EXPECT_EQ(errno, EBADF);

    EXPECT_EQ(Close(out), 1u);
    errno = 0;
    // Goes to the export directly, as the fixture has already forgotten the handle.
    EXPECT_EQ(_KORVAClose(out), 0u);
    EXPECT_EQ(errno, EBADF);
    std::uint32_t actual = 55;
    EXPECT_EQ(_KORVAWrite(out, buffer, 2, &actual, 100), 0u);
    EXPECT_EQ(actual, 0u);
    EXPECT_EQ(errno, EBADF);
    // A caller that sees EBADF should treat its handle as gone, just as after an unplug.
    EXPECT_TRUE(IsGone(EBADF));
}

TEST_F(TransportTest, AClosedHandleStaysInvalidAfterManyOpens)
{
    farm->Plug(true);
    // Stays open through all the rounds, so the board is never without a holder while the OUT pipe
    // comes and goes.
    KORVAHANDLE in = Open(0, kBoot, KORVA_DIR_IN);
    KORVAHANDLE stale = Open(0, kBoot, KORVA_DIR_OUT);
    ASSERT_NE(stale, KORVA_INVALID_HANDLE);
    ASSERT_EQ(Close(stale), 1u);
    std::uint8_t request[2] = {0x00, 0x02};
    for (int i = 0; i < 200; ++i) {
        // Each new pipe is the same kind of object as the closed one, made right after it.
        KORVAHANDLE fresh = Open(0, kBoot, KORVA_DIR_OUT);
        ASSERT_NE(fresh, KORVA_INVALID_HANDLE) << i;
        // If a handle value were used again, a caller still holding the old one would write into
        // somebody else's pipe.
        ASSERT_NE(fresh, stale) << i;
        std::uint32_t actual = 7;
        errno = 0;
        ASSERT_EQ(_KORVAWrite(stale, request, 2, &actual, 100), 0u) << i;
        ASSERT_EQ(errno, EBADF) << i;
        // The last pipe is kept open for an exchange. A stale write that had reached the board
        // would have left an answer behind and made the board NAK this request.
        if (i + 1 < 200)
            ASSERT_EQ(Close(fresh), 1u);
        else
            EXPECT_TRUE(VersionExchange(fresh, in));
    }
}

TEST_F(TransportTest, NullPointers)
{
    farm->Plug(true);
    KORVAHANDLE out = Open(0, kBoot, KORVA_DIR_OUT);
    KORVAHANDLE in = Open(0, kBoot, KORVA_DIR_IN);
    ASSERT_NE(in, KORVA_INVALID_HANDLE);

    // Without an actual-length pointer the transfers still go through.
    std::uint8_t request[2] = {0x00, 0x02};
    EXPECT_EQ(_KORVAWrite(out, request, 2, nullptr, 500), 1u);
    std::uint8_t answer[64] = {};
    EXPECT_EQ(_KORVARead(in, answer, 64, nullptr, 1000), 1u);
    EXPECT_EQ(answer[1], 0x02);

    std::uint32_t actual = 55;
    errno = 0;
    // The handle is good, so the null buffer alone causes the failure, and the length is still set
    // to zero.
    EXPECT_EQ(_KORVAReadInt(in, nullptr, 64, &actual, 100), 0u);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(actual, 0u);
    actual = 55;
    errno = 0;
    EXPECT_EQ(_KORVAWrite(out, nullptr, 2, &actual, 100), 0u);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(actual, 0u);

    // _KORVAReadInt with a buffer reads the IN pipe like _KORVARead.
    EXPECT_EQ(_KORVAWrite(out, request, 2, nullptr, 500), 1u);
    EXPECT_EQ(_KORVAReadInt(in, answer, 64, &actual, 1000), 1u);
    EXPECT_EQ(actual, 4u);
}

TEST_F(TransportTest, ReadTimesOutWhenTheBoardHasNothingToSend)
{
    farm->Plug(true);
    KORVAHANDLE out = Open(0, kBoot, KORVA_DIR_OUT);
    KORVAHANDLE in = Open(0, kBoot, KORVA_DIR_IN);
    ASSERT_NE(in, KORVA_INVALID_HANDLE);

    // A time-out of 0 must also end as ETIMEDOUT, not wait without end.
    for (std::uint32_t timeout : {0u, kShortMs}) {
        std::uint8_t buffer[64];
        std::memset(buffer, 0xA5, sizeof buffer);
        std::uint32_t actual = 55;
        errno = 0;
        EXPECT_EQ(_KORVARead(in, buffer, 64, &actual, timeout), 0u) << timeout;
        EXPECT_EQ(errno, ETIMEDOUT) << timeout;
        // A time-out is no reason for a caller to give up its handle.
        EXPECT_FALSE(IsGone(errno));
        EXPECT_EQ(actual, 0u);
        // The abandoned read is really gone: the next answer goes to the next read, never into
        // the buffer of the one that timed out.
        EXPECT_TRUE(VersionExchange(out, in)) << timeout;
        // Checked after the exchange, when a late answer written into the old buffer would have
        // shown.
        EXPECT_TRUE(std::all_of(std::begin(buffer), std::end(buffer), [](std::uint8_t b) { return b == 0xA5; }));
    }
}

// Both backends keep the time of a full-speed bus (sim/bus_timing.h).
TEST_F(TransportTest, AnswersComeAfterTheirProcessingAndABusyBoardNaksTheNextPacket)
{
    farm->Plug(true);
    KORVAHANDLE out = Open(0, kBoot, KORVA_DIR_OUT);
    KORVAHANDLE in = Open(0, kBoot, KORVA_DIR_IN);
    ASSERT_NE(in, KORVA_INVALID_HANDLE);
    // 100 ms of erasing: room enough for a loaded machine's delays.
    std::uint8_t erase[5] = {0x03, 50, 0x00, 0x08, 0x00};
    std::uint8_t version[2] = {0x00, 0x02};
    std::uint8_t answer[64];
    std::uint32_t actual = 0;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(_KORVAWrite(out, erase, sizeof erase, &actual, 500), 1u);
    errno = 0;
    // The 5 ms limit is far below the erase time, so the packet is still being NAKed when the
    // write gives up.
    EXPECT_EQ(_KORVAWrite(out, version, sizeof version, &actual, 5), 0u) << "the board is erasing";
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(actual, 0u);
    ASSERT_EQ(_KORVARead(in, answer, 64, &actual, 1000), 1u);
    EXPECT_EQ(actual, 1u);
    EXPECT_EQ(answer[0], 0x03);
    // The clock started before the erase was written, so a shorter time would mean that the answer
    // came before the processing ended.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100)) << "2 ms a row";

    // A finished answer nobody has read: the next packet is NAKed too.
    ASSERT_EQ(_KORVAWrite(out, version, sizeof version, &actual, 500), 1u);
    // Lets the version command finish, so that the unread answer and not the processing holds up
    // the next packet.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    errno = 0;
    EXPECT_EQ(_KORVAWrite(out, version, sizeof version, &actual, 5), 0u) << "one unread answer";
    EXPECT_EQ(errno, ETIMEDOUT);
    ASSERT_EQ(_KORVARead(in, answer, 64, &actual, 1000), 1u);
    // Had the packet given up during the erase been taken later, its answer would be queued as
    // well and spoil the count of answers.
    EXPECT_EQ(actual, 4u) << "the version answer, once";
    EXPECT_TRUE(VersionExchange(out, in)) << "the NAKed packets never reached the board";
}

TEST_F(TransportTest, AnAnswerLeftByOneHostReachesTheNext)
{
    farm->Plug(true);
    // Ten rows of 2 ms make 20 ms of erasing: closing at 0 ms falls inside it and closing at 25 ms
    // after it.
    struct {
        const char* what;
        int msBeforeClosing;
    } const cases[] = {
        {"closed while the erase still runs", 0},
        {"closed with the answer finished and unread", 25},
    };
    for (const auto& c : cases) {
        KORVAHANDLE out = Open(0, kBoot, KORVA_DIR_OUT);
        KORVAHANDLE in = Open(0, kBoot, KORVA_DIR_IN);
        ASSERT_NE(in, KORVA_INVALID_HANDLE) << c.what;
        std::uint8_t erase[5] = {0x03, 10, 0x00, 0x08, 0x00};
        std::uint32_t actual = 0;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(_KORVAWrite(out, erase, sizeof erase, &actual, 500), 1u) << c.what;
        std::this_thread::sleep_for(std::chrono::milliseconds(c.msBeforeClosing));
        EXPECT_EQ(Close(out), 1u);
        EXPECT_EQ(Close(in), 1u);

        out = Open(0, kBoot, KORVA_DIR_OUT);
        in = Open(0, kBoot, KORVA_DIR_IN);
        ASSERT_NE(in, KORVA_INVALID_HANDLE) << c.what;
        std::uint8_t answer[64];
        // This read comes from pipes that never sent the command, so the answer must have stayed
        // at the board.
        ASSERT_EQ(_KORVARead(in, answer, 64, &actual, 1000), 1u) << c.what;
        EXPECT_EQ(actual, 1u) << c.what;
        EXPECT_EQ(answer[0], 0x03) << c.what;
        // Holds for both rows, since the clock starts before the command is sent.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20)) << c.what;
        EXPECT_TRUE(VersionExchange(out, in)) << c.what;
        EXPECT_EQ(Close(out), 1u);
        EXPECT_EQ(Close(in), 1u);
    }
}

TEST_F(TransportTest, UnplugBetweenTransfers)
{
    const int board = farm->Plug(true);
    KORVAHANDLE out = Open(0, kBoot, KORVA_DIR_OUT);
    KORVAHANDLE in = Open(0, kBoot, KORVA_DIR_IN);
    // Proves that the pipes worked, so the failures below come from the unplug.
    ASSERT_TRUE(VersionExchange(out, in));
    farm->Unplug(board);

    std::uint8_t request[2] = {0x00, 0x02};
    std::uint32_t actual = 55;
    errno = 0;
    EXPECT_EQ(_KORVAWrite(out, request, 2, &actual, 500), 0u);
    // ENODEV at once, not a time-out after the 500 ms and not EBADF: the handles themselves are
    // still open.
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(actual, 0u);
    std::uint8_t answer[64];
    errno = 0;
    EXPECT_EQ(_KORVARead(in, answer, 64, &actual, 500), 0u);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_TRUE(IsGone(errno));
    EXPECT_EQ(_KORVAGetDeviceCount(nullptr), 0u);
    // Handles outlive their board and must still be closed, which succeeds.
    EXPECT_EQ(Close(out), 1u);
    EXPECT_EQ(Close(in), 1u);
}

TEST_F(TransportTest, UnplugDuringAPendingRead)
{
    const int board = farm->Plug(false);
    KORVAHANDLE in = Open(0, kDemo, KORVA_DIR_IN);
    ASSERT_NE(in, KORVA_INVALID_HANDLE);
    std::atomic<std::uint32_t> result{99};
    std::atomic<int> err{0};
    std::thread reader([&] {
        std::uint8_t answer[64];
        std::uint32_t actual = 55;
        // With no time limit, only the unplug can end this read; were it missed, the join below
        // would never return.
        result = _KORVARead(in, answer, 64, &actual, KORVA_INFINITE);
        // errno belongs to the thread, so it is copied here for the main thread to check.
        err = errno;
        EXPECT_EQ(actual, 0u);
    });
    // Makes sure that the unplug meets a read in flight and not one that has yet to start.
    farm->AwaitPendingRead(board);
    farm->Unplug(board);
    reader.join();
    // Read only after the join, when the reader has stored both values.
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(err, ENODEV);
    EXPECT_EQ(Close(in), 1u);
}

TEST_F(TransportTest, CloseEndsAReadWaitingOnAnotherThread)
{
    const int board = farm->Plug(true);
    KORVAHANDLE in = Open(0, kBoot, KORVA_DIR_IN);
    ASSERT_NE(in, KORVA_INVALID_HANDLE);
    std::atomic<std::uint32_t> result{99};
    std::atomic<int> err{0};
    std::thread reader([&] {
        std::uint8_t answer[64];
        result = _KORVARead(in, answer, 64, nullptr, KORVA_INFINITE);
        err = errno;
    });
    farm->AwaitPendingRead(board);
    EXPECT_EQ(Close(in), 1u);
    reader.join();
    EXPECT_EQ(result, 0u);
    // EBADF and not ENODEV, since the handle was closed while the board is still there.
    EXPECT_EQ(err, EBADF);
    // The board is free again for a new holder. A virtual board server learns of a pipe closed
    // in the middle of a read only when it sees the connection drop, so allow it a moment.
    KORVAHANDLE again = KORVA_INVALID_HANDLE;
    // Up to 100 tries 10 ms apart, so about one second. EBUSY is the only failure accepted on the
    // way.
    for (int attempt = 0; attempt < 100 && again == KORVA_INVALID_HANDLE; ++attempt) {
        again = Open(0, kBoot, KORVA_DIR_IN);
        if (again == KORVA_INVALID_HANDLE) {
            ASSERT_EQ(errno, EBUSY);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_NE(again, KORVA_INVALID_HANDLE);
}

TEST_F(TransportTest, TwoBoardsOnTwoThreads)
{
    farm->Plug(true);
    farm->Plug(false);
    struct SPair {
        KORVAHANDLE out, in;
    };
    // Opened on the main thread, so a failed open stops the case before any thread starts.
    const SPair pairs[2] = {{Open(0, kBoot, KORVA_DIR_OUT), Open(0, kBoot, KORVA_DIR_IN)},
                            {Open(1, kDemo, KORVA_DIR_OUT), Open(1, kDemo, KORVA_DIR_IN)}};
    for (const SPair& pair : pairs) {
        ASSERT_NE(pair.out, KORVA_INVALID_HANDLE);
        ASSERT_NE(pair.in, KORVA_INVALID_HANDLE);
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (const SPair& pair : pairs)
        threads.emplace_back([&failures, pair] {
            // Both boards run 25 exchanges at the same time. An answer that went to the wrong pipe
            // would leave the other thread's read without one and be counted as a failure.
            for (int i = 0; i < 25; ++i)
                if (!VersionExchange(pair.out, pair.in))
                    ++failures;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
}

} // namespace
