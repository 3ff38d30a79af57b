// ferrow-cli's --fast and --all against the virtual board: a stuck flash byte found at its
// address, and a gang of boards of which one fails while the others finish and verify.
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "board/platform.h"
#include "image/hexfile.h"
#include "vboard_fixture.h"

namespace {

class GangTest : public VBoardTest {
protected:
    // Runs ferrow-cli with the arguments (shell words), stdin from /dev/null; returns its exit
    // status and keeps its stdout.
    int Cli(const std::string& arguments)
    {
        const std::string out = SocketPath() + ".out";
        const std::string command = "KORVAAPI_VIRTUAL='" + SocketPath() + "' '" + platform::ExecutableFolder() +
                                    "ferrow-cli' " + arguments + " </dev/null >'" + out + "' 2>/dev/null";
        const int status = std::system(command.c_str());
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        stdoutText = text.str();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool Printed(const std::string& line) const { return stdoutText.find(line + "\n") != std::string::npos; }

    // Code from 0x0800 with a gap, EEPROM, user ID and configuration (first byte config0; 0x24 is
    // the board's default).
    std::string WriteHex(std::uint8_t config0 = 0x24)
    {
        HEXMEMIMAGE image;
        std::vector<std::uint8_t> code(0x230);
        for (size_t i = 0; i < code.size(); ++i)
            code[i] = static_cast<std::uint8_t>(i * 13 + 5);
        image.FindRegion(0x00)->AddBlock(0x0800, CByteBuf(code.data(), 0x130));
        image.FindRegion(0x00)->AddBlock(0x1000, CByteBuf(code.data() + 0x130, 0x100));
        image.FindRegion(0xF0)->AddBlock(0x0000, CByteBuf(code.data(), 0x20));
        image.FindRegion(0x20)->AddBlock(0x0000, CByteBuf(code.data() + 8, 8));
        std::uint8_t config[14] = {0x24, 0x0E, 0x3F, 0x1E, 0x00, 0x81, 0x81, 0x00, 0x0F, 0xC0, 0x0F, 0xA0, 0x0F, 0x40};
        config[0] = config0;
        image.FindRegion(0x30)->AddBlock(0x0000, CByteBuf(config, 14));
        image.valid = true;
        const std::string path = SocketPath() + "." + std::to_string(config0) + ".hex";
        EXPECT_TRUE(SaveHexFile(image, path));
        return "'" + path + "'";
    }

    std::string stdoutText;
};

TEST_F(GangTest, FastFindsAStuckFlashByteAtItsAddress)
{
    StartServer("boot");
    const std::string hex = WriteHex();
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
    EXPECT_EQ(Cli("program --all " + WriteHex(0x00)), 2) << stdoutText;
    EXPECT_EQ(stdoutText.find("Erasing"), std::string::npos) << stdoutText;

    const std::string hex = WriteHex();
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
    ASSERT_EQ(Cli("program --all --fast --reset --json " + WriteHex()), 0) << stdoutText;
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
