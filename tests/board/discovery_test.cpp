// Finding boards: their library instances and locations learnt without opening a pipe, a busy
// pipe waited out briefly, and a full library's worth of boards.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "board/bootcmd.h"
#include "board/platform.h"
#include "vboard_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(BoardLocation, ComesFromTheInstanceIdentifier)
{
    const struct {
        const char* id;
        const char* location;
    } cases[] = {
        {"USB\\VID_04D8&PID_000B\\1-4", "usb:1-4"},
        {"USB\\VID_04D8&PID_000C\\3-1.2.7", "usb:3-1.2.7"},
        {"USB\\VID_04D8&PID_000B\\VBOARD-12", "vboard:12"},
        {"USB\\VID_04D8&PID_000B\\a5", ""},        // no port path known
        {"USB\\VID_04D8&PID_000B\\VBOARD-", ""},
        {"USB\\VID_04D8&PID_000B\\1-", ""},
        {"USB\\VID_04D8&PID_000B\\1-4.", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocationOfInstanceId(c.id), c.location) << c.id;
}

// The server's boards 1 demo, 2 and 3 boot: the boot boards are library instances 1 and 2.
TEST_F(VBoardTest, BoardsAreFoundWhileAnotherProgramHoldsTheirPipes)
{
    StartServer("demo,boot,boot");
    CVBoardPipe heldOut, heldIn;
    ASSERT_EQ(heldOut.Open(SocketPath(), 2, 0), 0);
    ASSERT_EQ(heldIn.Open(SocketPath(), 2, 1), 0);

    List().SwitchMode(kModeBoot);
    ASSERT_EQ(List().m_Boards.size(), 2u);
    EXPECT_EQ(List().m_Boards[0]->m_nInstance, 1u);
    EXPECT_EQ(List().m_Boards[0]->m_strLocation, "vboard:2");
    EXPECT_EQ(List().m_Boards[1]->m_nInstance, 2u);
    EXPECT_EQ(List().m_Boards[1]->m_strLocation, "vboard:3");

    // A library without the identifier query: the boards are found by probing, and the held one
    // keeps its place.
    PFN_KORVAGetInstanceId query = List().Api().m_pfnGetInstanceId;
    List().Api().m_pfnGetInstanceId = nullptr;
    List().Refresh();
    ASSERT_EQ(List().m_Boards.size(), 2u);
    EXPECT_EQ(List().m_Boards[0]->m_nInstance, 1u);
    EXPECT_EQ(List().m_Boards[1]->m_nInstance, 2u);
    EXPECT_EQ(List().m_Boards[1]->m_strLocation, "");
    List().Api().m_pfnGetInstanceId = query;

    // A location names the same board when another board leaves.
    heldOut.Close();
    heldIn.Close();
    ASSERT_EQ(control.Unplug(2), 0);
    List().Refresh();
    ASSERT_EQ(List().m_Boards.size(), 1u);
    EXPECT_EQ(List().m_Boards[0]->m_nInstance, 1u);
    EXPECT_EQ(List().m_Boards[0]->m_strLocation, "vboard:3");
}

// The selection follows its board by instance identifier: when the board in front of it leaves,
// the selected board takes the freed number and stays selected and connected; a choice made by
// the identifier finds it under its new name. Once it has left, selection and pipes go.
TEST_F(VBoardTest, RefreshKeepsTheSelectedBoardWhileItIsAttached)
{
    StartServer("boot,boot");
    Select(kModeBoot, "TESMAR FS USB 1 (Boot)");
    ASSERT_TRUE(List().Connect());
    const std::string id = List().m_pSelected->m_strInstanceId;
    ASSERT_FALSE(id.empty());

    ASSERT_EQ(control.Unplug(1), 0);
    List().Refresh();
    ASSERT_NE(List().m_pSelected, nullptr);
    EXPECT_EQ(List().m_pSelected->m_strName, "TESMAR FS USB 0 (Boot)");
    EXPECT_EQ(List().m_pSelected->m_strLocation, "vboard:2");
    EXPECT_EQ(List().m_pSelected->m_nInstance, 0u);
    EXPECT_TRUE(List().m_bConnected && List().IsOutOpen() && List().IsInOpen());
    EXPECT_EQ(GetFirmwareVersion(List()), "1.2") << "the kept pipes still reach the board";
    List().Disconnect();
    ASSERT_NE(List().m_pSelected, nullptr);
    EXPECT_TRUE(List().SelectByName("TESMAR FS USB 1 (Boot)", id)) << "by identifier, not by the old name";
    EXPECT_EQ(List().m_pSelected->m_strLocation, "vboard:2");

    ASSERT_TRUE(List().Connect());
    ASSERT_EQ(control.Unplug(2), 0);
    List().Refresh();
    EXPECT_EQ(List().m_pSelected, nullptr);
    EXPECT_FALSE(List().m_bConnected || List().IsOutOpen() || List().IsInOpen());
    EXPECT_FALSE(List().SelectByName("TESMAR FS USB 0 (Boot)", id));
}

TEST_F(VBoardTest, ABusyPipeIsTriedAgainForAboutASecond)
{
    StartServer("boot");
    Select(kModeBoot, "TESMAR FS USB 0 (Boot)");
    auto held = std::make_unique<CVBoardPipe>();
    ASSERT_EQ(held->Open(SocketPath(), 1, 0), 0);
    auto release = std::async(std::launch::async, [&held] {
        std::this_thread::sleep_for(300ms);
        held->Close();
    });
    auto start = Clock::now();
    EXPECT_TRUE(List().Connect()) << "the pipe came free within the retries";
    EXPECT_GE(Clock::now() - start, 250ms);
    release.get();
    List().Disconnect();

    // Held for good: the open gives up after its bounded retries.
    ASSERT_EQ(held->Open(SocketPath(), 1, 1), 0);
    Select(kModeBoot, "TESMAR FS USB 0 (Boot)");
    start = Clock::now();
    EXPECT_FALSE(List().Connect());
    EXPECT_GE(Clock::now() - start, 900ms);
    EXPECT_LT(Clock::now() - start, 3s);
}

TEST_F(VBoardTest, AllOf127BoardsAreListedAndWork)
{
    std::string boards = "boot";
    for (int i = 1; i < 127; ++i)
        boards += ",boot";
    StartServer(boards);
    List().SwitchMode(kModeBoot);
    ASSERT_EQ(List().m_Boards.size(), 127u);
    const CDemoBoard& last = *List().m_Boards[126];
    EXPECT_EQ(last.m_strName, "TESMAR FS USB 126 (Boot)");
    EXPECT_EQ(last.m_nInstance, 126u);
    EXPECT_EQ(last.m_strLocation, "vboard:127");
    ASSERT_TRUE(List().SelectByName("TESMAR FS USB 126 (Boot)"));
    ASSERT_TRUE(List().Connect());
    EXPECT_EQ(GetFirmwareVersion(List()), "1.2");
}

}  // namespace
