// Fast programming at the wire: which erase, write and read packets go out, how many are in
// flight at once, and what a bad answer in the middle leaves behind.
#include <gtest/gtest.h>

#include <algorithm>

#include "board/boardlist.h"
#include "board/bootcmd.h"
#include "board/usbapi.h"
#include "bootload/fast_ops.h"
#include "fake_library.h"
#include "flat_bootloader.h"
#include "support/recording_sink.h"

namespace {

// A bootloader over one flat memory that erases as many rows as the command asks. It notes the
// most commands that were ever written and not yet answered.
struct CRowBootloader : CFlatBootloader {
    CFakeLibrary* fake = nullptr;
    std::size_t maxInFlight = 0;
    // The write to this address gets a wrong answer (0: none).
    std::uint32_t badWriteAt = 0;

    std::optional<Packet> operator()(const Packet& out)
    {
        // Reads with no time-out only empty the pipe; they wait for no command's answer.
        const auto waits = static_cast<std::size_t>(std::count_if(
            fake->readTimeouts.begin(), fake->readTimeouts.end(), [](std::uint32_t t) { return t != 0; }));
        maxInFlight = std::max(maxInFlight, fake->writes.size() - waits);
        const std::uint8_t command = out[0];
        const std::uint32_t address = AddressOf(out);
        const bool write = command == 0x02 || command == 0x05 || command == 0x07;
        if (write && address == badWriteAt && badWriteAt != 0)
            return Packet{0x7E};
        if (command == 0x03) {
            for (std::uint32_t i = 0; i < out[1] * 64u; ++i)
                memory.erase(address + i);
            return Packet{0x03};
        }
        return ReadOrWrite(out);
    }
};

// A full program-memory image from address 0 (its first 0x800 bytes are the bootloader's, which
// is never written) and a user ID.
HEXMEMIMAGE FullImage()
{
    std::vector<std::uint8_t> bytes(0x8000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 % 0xFF);
    HEXMEMIMAGE image;
    image.FindRegion(0x00)->AddBlock(0x0000, CByteBuf(bytes.data(), 0x8000));
    image.FindRegion(0x20)->AddBlock(0x0000, CByteBuf(bytes.data() + 1, 8));
    image.valid = true;
    return image;
}

class FastWireTest : public testing::TestWithParam<bool> {
protected:
    FastWireTest()
    {
        fake.Bind(api);
        fake.instances["vid_04d8&pid_000b"] = {0};
        board.fake = &fake;
        fake.responder = std::ref(board);
        list.SwitchMode(kModeBoot);
        EXPECT_TRUE(list.SelectByName("TESMAR FS USB 0 (Boot)"));
        options.pipeline = GetParam();
    }

    // True when a command after the operation gets its own answer, not one left over from it.
    bool NextCommandGetsItsOwnAnswer()
    {
        sink.onPump = nullptr;
        list.m_bAbort = false;
        if (!list.Connect())
            return false;
        const std::optional<CByteBuf> back = ReadRegion(0x00, list, 0x000800, 16);
        list.Disconnect();
        return back && back->GetSize() == 16 && back->GetData()[0] == (board.memory.count(0x800) ? board.memory[0x800] : 0xFF);
    }

    // The guard's read that starts every connection lies inside the bootloader's block.
    static bool IsGuard(const Packet& p) { return p[0] == 0x01 && AddressOf(p) + p[1] <= 0x800; }

    // The packets of one command, the guard's reads left out.
    std::vector<Packet> WritesOf(std::uint8_t command) const
    {
        std::vector<Packet> packets;
        for (const Packet& p : fake.writes)
            if (p[0] == command && !IsGuard(p))
                packets.push_back(p);
        return packets;
    }

    CRecordingSink sink;
    CScopedReportSink scoped{&sink};
    CUsbApi api{"/nonexistent-folder"};
    CFakeLibrary fake;
    CRowBootloader board;
    CDemoBoardList list{api};
    FASTOPTIONS options;
};

TEST_P(FastWireTest, FullImageTakesMultiRowErasesWholeWritesAndLongReads)
{
    const HEXMEMIMAGE image = FullImage();
    ASSERT_TRUE(FastProgramDevice(list, image, options)) << sink.LogText();
    EXPECT_TRUE(sink.Warnings().empty()) << sink.LogText();

    // 480 rows of the application area in two commands, then the user ID row; never below 0x800.
    const std::vector<Packet> erases = WritesOf(0x03);
    ASSERT_EQ(erases.size(), 3u);
    EXPECT_EQ(erases[0], (Packet{0x03, 255, 0x00, 0x08, 0x00}));
    EXPECT_EQ(erases[1], (Packet{0x03, 225, 0xC0, 0x47, 0x00}));
    EXPECT_EQ(erases[2], (Packet{0x03, 1, 0x00, 0x00, 0x20}));

    const std::vector<Packet> writes = WritesOf(0x02);
    ASSERT_EQ(writes.size(), 1920u + 1u);
    EXPECT_EQ(AddressOf(writes.front()), 0x000800u);
    EXPECT_EQ(AddressOf(writes[1919]), 0x007FF0u);

    // Every flash byte from 0x800 read back once, in 59-byte reads, after the last flash write.
    const std::vector<Packet> reads = WritesOf(0x01);
    ASSERT_EQ(reads.size(), 521u + 1u);
    std::uint32_t next = 0x000800;
    for (size_t i = 0; i < 521; ++i) {
        EXPECT_EQ(AddressOf(reads[i]), next);
        next += reads[i][1];
    }
    EXPECT_EQ(next, 0x008000u);
    EXPECT_EQ(reads[0][1], 59);
    // The connection's guard; flash: 2 erases, 1920 writes, 521 reads; user ID: erase, write, read.
    EXPECT_TRUE(IsGuard(fake.writes.front()));
    EXPECT_EQ(std::count_if(fake.writes.begin(), fake.writes.end(), IsGuard), 1);
    EXPECT_EQ(list.m_nExchanges, 2447u);

    // The flash as the image has it, the bootloader's area untouched.
    EXPECT_EQ(board.memory.count(0x0007FF), 0u);
    EXPECT_EQ(board.memory.at(0x007FFF), image.FindRegion(0x00)->blocks[0]->data.GetData()[0x7FFF]);
    EXPECT_EQ(board.maxInFlight, GetParam() ? 2u : 1u);
}

// Firmware that takes the next packet only once its last answer has been read: a second command
// offered in flight is not taken, and the operation goes on one command at a time.
TEST_P(FastWireTest, ABoardThatQueuesNoSecondPacketIsProgrammedOneAtATime)
{
    fake.takesNoPacketWhileAnswered = true;
    const HEXMEMIMAGE image = FullImage();
    ASSERT_TRUE(FastProgramDevice(list, image, options)) << sink.LogText();
    EXPECT_TRUE(sink.Warnings().empty()) << sink.LogText();
    EXPECT_EQ(WritesOf(0x02).size(), 1920u + 1u);
    EXPECT_EQ(board.memory.at(0x007FFF), image.FindRegion(0x00)->blocks[0]->data.GetData()[0x7FFF]);
    EXPECT_EQ(board.maxInFlight, 1u);
    EXPECT_TRUE(NextCommandGetsItsOwnAnswer());
}

TEST_P(FastWireTest, BadWriteAnswerStopsTheRegionAndLeavesNoAnswerBehind)
{
    board.badWriteAt = 0x001000;
    EXPECT_FALSE(FastProgramDevice(list, FullImage(), options));
    EXPECT_EQ(sink.Warnings(), (std::vector<std::string>{"WARNING - Bad bootloader response on write",
                                                          "WARNING - Failed to program FLASH"}));
    // Nothing after the bad packet but the one already in flight, and that one's answer was read.
    const std::vector<Packet> writes = WritesOf(0x02);
    EXPECT_EQ(AddressOf(writes.back()), GetParam() ? 0x001010u : 0x001000u);
    EXPECT_TRUE(WritesOf(0x01).empty());
    EXPECT_TRUE(NextCommandGetsItsOwnAnswer());
}

TEST_P(FastWireTest, AbortStopsBeforeTheNextPacket)
{
    sink.onPump = [this] {
        if (fake.writes.size() > 100)
            list.m_bAbort = true;
    };
    EXPECT_FALSE(FastProgramDevice(list, FullImage(), options));
    EXPECT_EQ(sink.Warnings(), (std::vector<std::string>{"WARNING - Failed to program FLASH"}));
    EXPECT_LT(WritesOf(0x02).size(), 150u);
    EXPECT_TRUE(WritesOf(0x01).empty());
    EXPECT_TRUE(NextCommandGetsItsOwnAnswer());
}

TEST_P(FastWireTest, ReadBackDifferenceNamesTheFirstDifferingAddress)
{
    // A board that writes 0x00 wherever 0x40 was asked for at 0x3456 and after.
    fake.responder = [this](const Packet& out) {
        std::optional<Packet> answer = board(out);
        if (out[0] == 0x01 && answer) {
            for (size_t i = 5; i < answer->size(); ++i)
                if (AddressOf(out) + (i - 5) >= 0x3456 && (*answer)[i] == 0x40)
                    (*answer)[i] = 0x00;
        }
        return answer;
    };
    HEXMEMIMAGE image = FullImage();
    std::uint8_t* bytes = image.FindRegion(0x00)->blocks[0]->data.GetData();
    bytes[0x3456] = 0x40;
    bytes[0x3500] = 0x40;
    EXPECT_FALSE(FastProgramDevice(list, image, options));
    EXPECT_EQ(sink.Warnings(), (std::vector<std::string>{"WARNING - Verify failed at 0x003456",
                                                          "WARNING - Failed to program FLASH"}));

    EXPECT_EQ(FastVerifyDevice(list, image, options), EVerifyResult::Differs);
    EXPECT_EQ(sink.Warnings().back(), "WARNING - Verify failed at 0x003456: Expected(0x40) Actual(0x00)");
}

TEST_P(FastWireTest, DataTheBoardCannotHoldIsRefusedBeforeErasing)
{
    HEXMEMIMAGE image = FullImage();
    image.FindRegion(0xF0)->AddBlock(0x00F8, CByteBuf(std::vector<std::uint8_t>(16, 0x12).data(), 16));
    EXPECT_FALSE(FastProgramDevice(list, image, options));
    EXPECT_EQ(sink.Warnings(), (std::vector<std::string>{
                                   "WARNING - Data at 0xF00100 lies outside the board's memory; nothing was programmed."}));
    EXPECT_TRUE(fake.writes.empty());
    EXPECT_EQ(FastVerifyDevice(list, image, options), EVerifyResult::Differs);
    EXPECT_TRUE(fake.writes.empty());
}

TEST_P(FastWireTest, EraseReadsEveryByteBackAndSaysWhyItFailed)
{
    ASSERT_TRUE(FastEraseDevice(list, options)) << sink.LogText();
    EXPECT_EQ(WritesOf(0x03).size(), 2u);
    EXPECT_EQ(sink.logLines.back(), "MESSAGE - Erase Completed and Verified.");

    // The read-back answer that holds 0x001234: one byte left unerased, or a wrong command echo.
    struct Case {
        std::size_t byte;  // into the answer; 0 is its command byte
        std::uint8_t value;
        std::vector<std::string> warnings;
    } cases[] = {
        {5 + (0x1234 - 0x0800) % 59, 0x5A, {"WARNING - Failed at Address 0x001234: Expected(0xFF) Actual(0x5A)"}},
        {0, 0x7E, {"WARNING - Failed to read for verification."}},
    };
    for (const Case& c : cases) {
        fake.responder = [&](const Packet& out) {
            std::optional<Packet> answer = board(out);
            if (out[0] == 0x01 && answer && AddressOf(out) <= 0x1234 && 0x1234 < AddressOf(out) + out[1])
                (*answer)[c.byte] = c.value;
            return answer;
        };
        sink.ClearLog();
        EXPECT_FALSE(FastEraseDevice(list, options));
        EXPECT_EQ(sink.Warnings(), c.warnings) << sink.LogText();
        EXPECT_TRUE(NextCommandGetsItsOwnAnswer());
    }
}

INSTANTIATE_TEST_SUITE_P(Depth, FastWireTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Pipelined" : "OneAtATime"; });

}  // namespace
