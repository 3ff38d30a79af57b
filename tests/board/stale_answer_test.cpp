// Answers on their way when the next request goes out: left by a host that sent a request and
// left, by a board still busy with it, or late after a time-out. Each test runs the virtual
// board with time per exchange, so that such an answer really is still on its way.
#include <cerrno>
#include <cstring>

#include "board/bootcmd.h"
#include "board/democmd.h"
#include "board/transfer.h"
#include "bootload/fast_ops.h"
#include "bootload/writers.h"
#include "system_error.h"
#include "vboard_fixture.h"

namespace {

using Packet = std::vector<std::uint8_t>;

// Each test runs twice: with 30 ms per exchange, longer than a connection takes to open, and on
// the model of a full-speed bus, where answers come on 1 ms frames after the command's work and
// the board takes no packet while it is busy or holds an unread answer.
class StaleAnswerTest : public VBoardTest, public ::testing::WithParamInterface<EBusTiming> {
protected:
    StaleAnswerTest()
    {
        serverOptions.timing = GetParam();
        if (GetParam() == EBusTiming::Latency)
            serverOptions.latencyUs = 30000;
    }

    // A host that sends one request on the board of that name and leaves without its answer.
    void LeaveARequestBehind(int mode, const std::string& name, Packet request)
    {
        CUsbApi api;
        CDemoBoardList other(api);
        other.SwitchMode(mode);
        ASSERT_TRUE(other.SelectByName(name));
        ASSERT_TRUE(other.Connect());
        std::uint32_t sent = 0;
        ASSERT_NE(api.m_pfnWrite(other.m_hOut, request.data(), static_cast<std::uint32_t>(request.size()), &sent,
                                 kOutTimeoutMs),
                  0u);
        other.Clear();
    }
};

// 48 bytes of program memory and a user ID: a few exchanges only.
HEXMEMIMAGE TinyImage()
{
    std::vector<std::uint8_t> bytes(48);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(0x30 + i * 5);
    HEXMEMIMAGE image;
    image.FindRegion(0x00)->AddBlock(0x0800, CByteBuf(bytes.data(), 48));
    image.FindRegion(0x20)->AddBlock(0x0000, CByteBuf(bytes.data(), 8));
    image.valid = true;
    return image;
}

TEST_P(StaleAnswerTest, WhatAnEarlierHostLeftDoesNotFailTheNextProgram)
{
    const struct {
        const char* what;
        Packet request;
    } cases[] = {
        {"a read", {kCmdReadFlash, 59, 0x00, 0x08, 0x00}},
        {"an erase of 255 rows still running", {kCmdEraseFlash, 255, 0x00, 0x08, 0x00}},
    };
    StartServer("boot");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sink.logLines.clear();
        LeaveARequestBehind(kModeBoot, "TESMAR FS USB 0 (Boot)", c.request);
        Select(kModeBoot, "TESMAR FS USB 0 (Boot)");
        EXPECT_TRUE(FastProgramDevice(List(), TinyImage()));
        EXPECT_EQ(FastVerifyDevice(List(), TinyImage()), EVerifyResult::Same);
        EXPECT_TRUE(Warnings().empty()) << sink.LogText();
    }
}

TEST_P(StaleAnswerTest, ALateWriteAnswerMeetsTheGuardNotTheNextWrite)
{
    StartServer("boot");
    Select(kModeBoot, "TESMAR FS USB 0 (Boot)");
    ASSERT_TRUE(List().Connect());
    ASSERT_TRUE(BringInStep(List()));
    std::vector<std::uint8_t> bytes(0x40);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(0xA0 ^ i);
    const CByteBuf data(bytes.data(), 0x40);

    // Blank flash at 0x800; the second write (after one write and its read-back) answers 1.5 s late: after its
    // 1 s time-out, while the next request's guard waits.
    Inject(0, EFaultKind::StallAnswer, 3, 1500);
    EXPECT_FALSE(ProgramFlash(data, List(), 0x800));
    EXPECT_EQ(Warnings(), (std::vector<std::string>{"WARNING - USB Read Failed: " + TransportCause(ETIMEDOUT),
                                                    "WARNING - Failed to send write command",
                                                    "WARNING - Failed to program FLASH"}));
    sink.logLines.clear();
    EXPECT_TRUE(ProgramFlash(data, List(), 0x800));
    EXPECT_TRUE(Warnings().empty()) << sink.LogText();
    const std::optional<CByteBuf> back = ReadRegion(0x00, List(), 0x800, 0x40);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::memcmp(back->GetData(), bytes.data(), 0x40), 0);
}

TEST_P(StaleAnswerTest, ADemoSessionStartsWithTheVersionRequest)
{
    StartServer("demo");
    ASSERT_EQ(control.SetPotentiometer(BoardId(0), 700), 0);
    // A temperature answer on its way: without the guard the next temperature request would take
    // it for its own, and the potentiometer request would get that request's answer.
    LeaveARequestBehind(kModeDemo, "TESMAR FS USB 0 (Demo)", {kCmdReadTemperature});
    Select(kModeDemo, "TESMAR FS USB 0 (Demo)");
    ASSERT_TRUE(List().Connect());
    std::uint16_t temperature = 0, pot = 0;
    EXPECT_TRUE(ReadTemperature(List(), temperature));
    EXPECT_TRUE(ReadPotentiometer(List(), pot));
    EXPECT_EQ(pot, 700);
    EXPECT_TRUE(Warnings().empty()) << sink.LogText();
}

INSTANTIATE_TEST_SUITE_P(Timing, StaleAnswerTest, ::testing::Values(EBusTiming::Latency, EBusTiming::FullSpeed),
                         [](const ::testing::TestParamInfo<EBusTiming>& info) {
                             return info.param == EBusTiming::Latency ? "Latency30ms" : "FullSpeed";
                         });

}  // namespace
