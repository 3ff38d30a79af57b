// ferrow-cli's hex commands, run as a program: the listing, the exit statuses and the reasons
// for a file that cannot be read, converting into a file and onto standard output.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image/file_io.h"
#include "image/hexfile.h"
#include "image_test_util.h"
#include "support/child_process.h"

namespace {

struct RunResult {
    int exitCode = -1;
    std::string raw;  // stdout as written
    std::string out;  // stdout with LF line ends
    std::string err;  // stderr with LF line ends
};

std::string ReadAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
}

class HexProgramsTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder = testing::TempDir() + "ferrow_cli_" + std::to_string(std::random_device{}()) + "/";
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Runs ferrow-cli with these words in the folder where (empty: this process's own).
    RunResult Cli(const std::vector<std::string>& words, const std::string& where = "") const
    {
        CHILDSPEC launch;
        launch.argv = {FERROW_CLI};
        launch.argv.insert(launch.argv.end(), words.begin(), words.end());
        launch.output = folder + ".cli-out";
        launch.errors = folder + ".cli-err";
        launch.directory = where;
        RunResult result;
        std::string error;
        result.exitCode = RunChild(launch, std::chrono::seconds(60), &error);
        EXPECT_NE(result.exitCode, -2) << error;
        result.raw = ReadAll(launch.output);
        result.out = TextWithLf(result.raw);
        result.err = TextWithLf(ReadAll(launch.errors));
        std::filesystem::remove(launch.output);
        std::filesystem::remove(launch.errors);
        return result;
    }
    std::string Path(const char* name) const { return folder + name; }

    std::string folder;
};

std::vector<std::uint8_t> Pattern(std::size_t count, unsigned seed)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 37 + seed) ^ (i >> 8));
    return bytes;
}

// Every region but the device ID, a block that runs far past 64 KiB and ends in a short line,
// and a gap.
HEXMEMIMAGE LargeImage()
{
    return MakeImage({{0x00, 0x0000, Pattern(20, 7)},
                      {0x00, 0x0800, Pattern((1u << 18) + 5, 8)},
                      {0xF0, 0x0000, Pattern(256, 9)},
                      {0x20, 0x0000, Pattern(8, 10)},
                      {0x30, 0x0000, Pattern(14, 11)}});
}

// FNV-1a, 64 bits: a check value of a long text.
std::uint64_t CheckValue(const std::string& text)
{
    std::uint64_t value = 0xCBF29CE484222325u;
    for (unsigned char c : text)
        value = (value ^ c) * 0x100000001B3u;
    return value;
}

}  // namespace

TEST_F(HexProgramsTest, ListPrintsTheLoadCommandsLog)
{
    const RunResult sample = Cli({"hex", "list", FERROW_SOURCE_DIR "/resources/samples/demo-app.hex"});
    EXPECT_EQ(sample.exitCode, 0);
    for (const char* line : {"Addr:  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n\nPROGRAM MEMORY:\n000800  EF 15 F0 04\n",
                             "\n\nEEPROM MEMORY:\nF00000  ", "\n\nUSER ID MEMORY:\n200000  ",
                             "\n\nCONFIGURATION MEMORY:\n300000  24 0E 3F 1E 00 81 81 00 0F C0 0F A0 0F 40\n\n"
                             "DEVICE ID MEMORY:\n\n"})
        EXPECT_NE(sample.out.find(line), std::string::npos) << line;
    EXPECT_EQ(sample.out.find('\r'), std::string::npos);

    // Configuration warnings come before the listing, which shows the file's own bytes.
    WriteAll(Path("config.hex"), Lines({":020000040030CA", ":0100000000FF", ":00000001FF"}));
    const RunResult config = Cli({"hex", "list", Path("config.hex")});
    EXPECT_EQ(config.exitCode, 0);
    EXPECT_EQ(config.out, "MESSAGE - Loading " + Path("config.hex") +
                              "...\n"
                              "WARNING - USB Clock Selection is not [ clk_src__from_96MHz_PLL/2] \n"
                              "WARNING - OSC Select  is not [ div by 5 {20 MHz input} ]\n"
                              "Addr:  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n\n"
                              "PROGRAM MEMORY:\n\nEEPROM MEMORY:\n\nUSER ID MEMORY:\n\n"
                              "CONFIGURATION MEMORY:\n300000  00\n\nDEVICE ID MEMORY:\n\n");
}

// The listing is printed line by line as it is made; its text is what the command printed when
// it still built the whole listing first (recorded then: the sample's text in full, and the
// length and check value of a large image's).
TEST_F(HexProgramsTest, ListPrintsTheSameTextAsBefore)
{
    const RunResult sample = Cli({"hex", "list", "demo-app.hex"}, FERROW_SOURCE_DIR "/resources/samples");
    EXPECT_EQ(sample.exitCode, 0);
    EXPECT_EQ(sample.out, ReadAll(FERROW_TEST_DIR "/demo-app-listing.txt"));

    ASSERT_TRUE(SaveHexFile(LargeImage(), Path("large.hex")));
    const RunResult large = Cli({"hex", "list", "large.hex"}, folder);
    EXPECT_EQ(large.exitCode, 0);
    EXPECT_EQ(large.out.size(), 919113u);
    EXPECT_EQ(CheckValue(large.out), 0xD596A456781F38F6u);
}

TEST_F(HexProgramsTest, ExitStatuses)
{
    WriteAll(Path("bad.hex"), Lines({":020000040000FA", ":0100000041BF"}));
    WriteAll(Path("empty.hex"), "");
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string out; // a part of stdout
    } cases[] = {
        {{"hex", "list", Path("bad.hex")}, 1, "WARNING - Invalid checksum\nWARNING - Failed to load file.\n"},
        {{"hex", "list", Path("missing.hex")}, 1, ""},
        {{"hex", "list", Path("empty.hex")}, 0, "WARNING - No HEX file data.\n"},
        {{"hex", "list"}, 2, ""},
        {{"hex", "list", "a", "b"}, 2, ""},
        {{"hex", "convert", Path("bad.hex"), Path("out.hex")}, 1, "WARNING - Failed to load file."},
        {{"hex", "convert", Path("empty.hex"), Path("nofolder/out.hex")}, 1, ""},
        {{"hex", "convert", Path("empty.hex")}, 2, ""},
        {{"hex", "frobnicate"}, 2, ""},
        {{"hex", "list", "--help"}, 0, "FILE"},
        {{"hex", "convert", "--help"}, 0, "OUT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() > 2 ? 2 : c.args.size() - 1]);
        const RunResult result = Cli(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
    }
    EXPECT_FALSE(std::filesystem::exists(Path("out.hex")));

    // A file that cannot be read says why, in the system's words ("No such file or directory",
    // "Is a directory"): what the reader itself says.
    std::filesystem::create_directory(Path("folder.hex"));
    for (const std::string& file : {Path("missing.hex"), Path("folder.hex")}) {
        CFileReader reader;
        EXPECT_NE(reader.Open(file, kMaxHexFileSize), EReadFile::Ok);
        const RunResult result = Cli({"hex", "list", file});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "ferrow-cli: " + ReadFailureText(file, reader.Result(), reader.Error()) + "\n");
    }
}

TEST_F(HexProgramsTest, ConvertWritesTheImageAsFerrowSavesIt)
{
    // A peer's file (32-byte records, LF) comes out in ferrow's form: 16-byte records, CR LF.
    WriteAll(Path("in.hex"), Lines({":020000040000FA", ":0100000041BE", ":0100010042BC", ":00000001FF"}));
    WriteAll(Path("out.hex"), "old");
    EXPECT_EQ(Cli({"hex", "convert", Path("in.hex"), Path("out.hex")}).exitCode, 0);
    EXPECT_EQ(ReadAll(Path("out.hex")), ":020000040000FA\r\n:0200000041427B\r\n:00000001FF\r\n");
}

TEST_F(HexProgramsTest, ConvertToStandardOutputPrintsTheHexAlone)
{
    // "-" is standard output: it carries the HEX text only, the log goes to stderr, and no file
    // named "-" appears.
    WriteAll(Path("in.hex"), Lines({":020000040000FA", ":0100000041BE", ":0100010042BC", ":00000001FF"}));
    // Its bytes are the HEX text as it is, CR LF and all (on Windows too, where stdout is text).
    const RunResult ok = Cli({"hex", "convert", "in.hex", "-"}, folder);
    EXPECT_EQ(ok.exitCode, 0);
    EXPECT_EQ(ok.raw, ":020000040000FA\r\n:0200000041427B\r\n:00000001FF\r\n");
    EXPECT_EQ(ok.err, "MESSAGE - Loading in.hex...\n");
    EXPECT_FALSE(std::filesystem::exists(Path("-")));

    WriteAll(Path("bad.hex"), Lines({":020000040000FA", ":0100000041BF"}));
    const RunResult bad = Cli({"hex", "convert", Path("bad.hex"), "-"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.raw, "");
    EXPECT_NE(bad.err.find("WARNING - Invalid checksum\nWARNING - Failed to load file.\n"), std::string::npos);
}

