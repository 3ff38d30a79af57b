// ferrow-cli's device commands as a user runs them: a program/read round trip compared by
// srec_cmp, and the exit statuses.
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "board/platform.h"
#include "image/hexfile.h"
#include "vboard_fixture.h"

namespace {

class CliTest : public VBoardTest {
protected:
    // Runs ferrow-cli with the arguments (shell words), stdin from /dev/null; returns its exit
    // status and keeps its stdout and stderr.
    int Cli(const std::string& arguments)
    {
        const std::string out = SocketPath() + ".out";
        const std::string err = SocketPath() + ".err";
        const std::string command = "KORVAAPI_VIRTUAL='" + SocketPath() + "' '" + platform::ExecutableFolder() +
                                    "ferrow-cli' " + arguments + " </dev/null >'" + out + "' 2>'" + err + "'";
        const int status = std::system(command.c_str());
        stdoutText = ReadText(out);
        stderrText = ReadText(err);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static std::string ReadText(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> lines;
        std::stringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::string Temp(const std::string& name) const { return SocketPath() + "." + name; }

    // An image as an assembler writes it for this board: code from 0x0800 with a gap, EEPROM,
    // user ID and the given first configuration byte (0x24 is the board's default).
    std::string WriteHex(const std::string& name, std::uint8_t config0 = 0x24)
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
        const std::string path = Temp(name);
        EXPECT_TRUE(SaveHexFile(image, path));
        return path;
    }

    std::string stdoutText;
    std::string stderrText;
};

TEST_F(CliTest, ProgramThenReadBackGivesTheSameBytes)
{
    StartServer("boot");
    const std::string hex = WriteHex("in.hex");
    const std::string back = Temp("back.hex");
    ASSERT_EQ(Cli("program '" + hex + "'"), 0) << stdoutText << stderrText;
    EXPECT_NE(stdoutText.find("MESSAGE - Programming successful!\n"), std::string::npos) << stdoutText;
    ASSERT_EQ(Cli("read '" + back + "'"), 0) << stdoutText << stderrText;
    const std::string compare = "srec_cmp '" + hex + "' -intel '" + back + "' -intel -crop -within '" + hex +
                                "' -intel >/dev/null 2>&1";
    EXPECT_EQ(std::system(compare.c_str()), 0);

    EXPECT_EQ(Cli("verify -q '" + hex + "'"), 0) << stdoutText << stderrText;
    ASSERT_EQ(Cli("erase -q"), 0) << stdoutText << stderrText;
    EXPECT_EQ(Cli("verify '" + hex + "'"), 4);
    EXPECT_NE(stdoutText.find("WARNING - Verify failed at 0x000800: Expected(0x05) Actual(0xFF)"), std::string::npos)
        << stdoutText;
}

TEST_F(CliTest, ConfigurationThatBreaksTheBootloaderNeedsAnAnswer)
{
    StartServer("boot");
    const std::string hex = WriteHex("bad-config.hex", 0x00);
    EXPECT_EQ(Cli("program '" + hex + "'"), 2);
    EXPECT_NE(stdoutText.find("WARNING - USB Clock Selection is not [ clk_src__from_96MHz_PLL/2] \n"),
              std::string::npos)
        << stdoutText;
    EXPECT_EQ(stdoutText.find("Erasing FLASH"), std::string::npos);
    EXPECT_NE(stderrText.find("--config"), std::string::npos);

    // keep: the board's configuration stays as it is.
    ASSERT_EQ(Cli("program --config keep '" + hex + "'"), 0) << stdoutText << stderrText;
    EXPECT_EQ(stdoutText.find("Programming Config..."), std::string::npos);
    EXPECT_EQ(Cli("verify --config default -q '" + hex + "'"), 0) << stdoutText << stderrText;
}

TEST_F(CliTest, ExitStatuses)
{
    StartServer("boot,boot,demo");
    // Two boot boards: no guessing.
    EXPECT_EQ(Cli("erase"), 2);
    EXPECT_NE(stderrText.find("TESMAR FS USB 1 (Boot)"), std::string::npos) << stderrText;
    EXPECT_EQ(Cli("info -d 1 -m boot"), 0);
    EXPECT_EQ(stdoutText, "USB Bootloader Firmware Version 1.2\n");
    EXPECT_EQ(Cli("info -d @2 -m demo"), 0) << stderrText;
    EXPECT_EQ(stdoutText, "USB Demo Firmware Version 2.1\n");
    EXPECT_EQ(Cli("info -d 7 -m boot"), 3);
    EXPECT_EQ(Cli("demo led 5 on"), 2);
    EXPECT_EQ(Cli("demo led 4 on"), 0) << stderrText;
    EXPECT_EQ(Cli("program -d 0 '" + Temp("missing.hex") + "'"), 1);
    EXPECT_EQ(Cli("list"), 0);
    const std::vector<std::string> rows = Lines(stdoutText);
    ASSERT_EQ(rows.size(), 4u) << stdoutText;
    EXPECT_EQ(rows[0], "INDEX  MODE  INSTANCE  LOCATION      NAME");
    const char* const expected[][2] = {{"0      Boot  @0        ", "  TESMAR FS USB 0 (Boot)"},
                                       {"1      Boot  @1        ", "  TESMAR FS USB 1 (Boot)"},
                                       {"0      Demo  @2        ", "  TESMAR FS USB 0 (Demo)"}};
    for (size_t i = 0; i < 3; ++i) {
        const std::string& row = rows[i + 1];
        EXPECT_EQ(row.rfind(expected[i][0], 0), 0u) << row;
        EXPECT_TRUE(row.ends_with(expected[i][1])) << row;
    }
}

TEST_F(CliTest, NoBoardAttached)
{
    StartServer("");
    EXPECT_EQ(Cli("list"), 3);
    EXPECT_EQ(stdoutText, "No Devices Attached\n");
    EXPECT_EQ(Cli("demo temp"), 3);
}

}  // namespace
