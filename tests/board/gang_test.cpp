// ferrow-cli's --fast and --all against the virtual board: a stuck flash byte found at its
// address, and a gang of boards of which one fails while the others finish and verify.
#include <algorithm>

#include "cli_fixture.h"

namespace {

class GangTest : public CliTest {
protected:
    bool Printed(const std::string& line) const { return stdoutText.find(line + "\n") != std::string::npos; }

    // The fixture's image, quoted as one shell word; the file is named after config0.
    std::string Hex(std::uint8_t config0 = 0x24)
    {
        return "'" + WriteHex(std::to_string(config0) + ".hex", config0) + "'";
    }
};

TEST_F(GangTest, FastFindsAStuckFlashByteAtItsAddress)
{
    StartServer("boot");
    const std::string hex = Hex();
    ASSERT_EQ(Cli("program --fast " + hex), 0) << stdoutText;
    EXPECT_TRUE(Printed("MESSAGE - Programming successful!")) << stdoutText;
    EXPECT_EQ(Cli("verify --fast -q " + hex), 0) << stdoutText;

    // Byte 0x000900 (0x05 in the file) keeps its 0 bits of 0x00.
    Inject(0, EFaultKind::StuckFlashByte, 1, 0x000900, 0x00);
    EXPECT_EQ(Cli("program --fast --pipeline " + hex), 1) << stdoutText;
    EXPECT_TRUE(Printed("WARNING - Verify failed at 0x000900\nWARNING - Failed to program FLASH")) << stdoutText;
    EXPECT_FALSE(Printed("MESSAGE - Programming successful!"));
    EXPECT_EQ(Cli("verify --fast " + hex), 4) << stdoutText;
    EXPECT_TRUE(Printed("WARNING - Verify failed at 0x000900: Expected(0x05) Actual(0x00)")) << stdoutText;
}

TEST_F(GangTest, OneBoardFailingLeavesTheOthersProgrammedAndVerified)
{
    StartServer("boot,boot,boot");
    // A configuration that needs an answer is refused once, before any board is touched.
    EXPECT_EQ(Cli("program --all " + Hex(0x00)), 2) << stdoutText;
    EXPECT_EQ(stdoutText.find("Erasing"), std::string::npos) << stdoutText;

    const std::string hex = Hex();
    // The middle board leaves the bus in the middle of its writes.
    Inject(1, EFaultKind::UnplugAfter, 30);
    EXPECT_EQ(Cli("program --all --fast " + hex), 1) << stdoutText;
    EXPECT_TRUE(Printed("[0] MESSAGE - Programming successful!")) << stdoutText;
    EXPECT_TRUE(Printed("[2] MESSAGE - Programming successful!")) << stdoutText;
    EXPECT_TRUE(Printed("[1] WARNING - Failed to program FLASH")) << stdoutText;
    EXPECT_EQ(stdoutText.find("[0] WARNING"), std::string::npos) << stdoutText;
    EXPECT_EQ(stdoutText.find("[2] WARNING"), std::string::npos) << stdoutText;
    EXPECT_NE(stdoutText.find("TESMAR FS USB 1 (Boot)  vboard:2  failed"), std::string::npos) << stdoutText;
    EXPECT_TRUE(Printed("2 of 3 boards succeeded.")) << stdoutText;

    // The two boards left are whole: plain verify on each, then all of them at once.
    EXPECT_EQ(Cli("verify -q -d 0 " + hex), 0) << stdoutText;
    EXPECT_EQ(Cli("verify -q -d 1 " + hex), 0) << stdoutText;
    EXPECT_EQ(Cli("verify --all " + hex), 0) << stdoutText;
    EXPECT_TRUE(Printed("2 of 2 boards succeeded.")) << stdoutText;

    // A board that differs is told apart from one that failed.
    ASSERT_EQ(Cli("erase -q -d 1"), 0) << stdoutText;
    EXPECT_EQ(Cli("verify --all --fast " + hex), 4) << stdoutText;
    EXPECT_TRUE(Printed("[1] WARNING - Verify failed at 0x000800: Expected(0x05) Actual(0xFF)")) << stdoutText;
    EXPECT_EQ(Cli("erase --all --fast"), 0) << stdoutText;
    EXPECT_TRUE(Printed("[0] MESSAGE - Erase Completed and Verified.")) << stdoutText;
    EXPECT_TRUE(Printed("[1] MESSAGE - Erase Completed and Verified.")) << stdoutText;
}

TEST_F(GangTest, ResetAndJsonWorkForEveryBoard)
{
    StartServer("boot,boot");
    ASSERT_EQ(Cli("program --all --fast --reset --json " + Hex()), 0) << stdoutText;
    // stdout holds just the document, with one result object per board.
    EXPECT_EQ(stdoutText.rfind("{\"ok\":true,\"exit_status\":0,\"operation\":\"program\",", 0), 0u) << stdoutText;
    for (const char* location : {"vboard:1", "vboard:2"})
        EXPECT_NE(stdoutText.find(std::string("\"location\":\"") + location + "\",\"board\""), std::string::npos)
            << stdoutText;
    size_t back = 0;
    for (size_t at = stdoutText.find("\"back_as_demo\":true"); at != std::string::npos;
         at = stdoutText.find("\"back_as_demo\":true", at + 1))
        ++back;
    EXPECT_EQ(back, 2u) << stdoutText;
    EXPECT_EQ(std::count(stdoutText.begin(), stdoutText.end(), '\n'), 1);
}

}  // namespace
