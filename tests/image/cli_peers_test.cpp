// ferrow-cli's hex commands, and HEX files exchanged with two other readers and writers of the
// format (srec_cat from srecord, python intelhex), run as programs.
#include <gtest/gtest.h>

#include <unistd.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "image/hexfile.h"
#include "image_test_util.h"
#include "support/recording_sink.h"

namespace {

struct RunResult {
    int exitCode = -1;
    std::string out;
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

// Runs a shell command; stdout is returned, stderr goes to errPath when given.
RunResult RunShell(const std::string& command, const std::string& errPath = "/dev/null")
{
    RunResult result;
    FILE* pipe = popen((command + " 2>" + errPath).c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.out.append(buffer, got);
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string Quote(const std::string& text) { return "'" + text + "'"; }

class HexProgramsTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder = testing::TempDir() + "ferrow_cli_" + std::to_string(getpid()) + "/";
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string Cli(const std::string& args) const { return std::string(FERROW_CLI) + " " + args; }
    std::string Path(const char* name) const { return folder + name; }

    static HEXMEMIMAGE LoadOrFail(const std::string& path)
    {
        CRecordingSink sink;
        CScopedReportSink scope(&sink);
        HEXMEMIMAGE image;
        EXPECT_TRUE(LoadHexFile(image, path)) << path << ": " << sink.LogText();
        return image;
    }

    std::string folder;
};

std::vector<std::uint8_t> Pattern(std::size_t count, unsigned seed)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 37 + seed) ^ (i >> 8));
    return bytes;
}

// Gaps, a block that runs past 64 KiB, and the other writable regions.
HEXMEMIMAGE PeerImage()
{
    return MakeImage({{0x00, 0x0000, Pattern(20, 1)},
                      {0x00, 0x0800, Pattern(300, 2)},
                      {0x00, 0xF008, Pattern(0x1100, 3)},
                      {0xF0, 0x0000, Pattern(100, 4)},
                      {0x30, 0x0000, Pattern(14, 5)},
                      {0x20, 0x0000, Pattern(8, 6)}});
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

std::string DumpOf(const HEXMEMIMAGE& image)
{
    std::string dump;
    char line[32];
    for (auto [address, value] : ByteMap(image, false)) {
        std::snprintf(line, sizeof line, "%08X %02X\n", address, value);
        dump += line;
    }
    return dump;
}

}  // namespace

TEST_F(HexProgramsTest, ListPrintsTheLoadCommandsLog)
{
    const RunResult sample = RunShell(Cli("hex list " + Quote(FERROW_SOURCE_DIR "/resources/samples/demo-app.hex")));
    EXPECT_EQ(sample.exitCode, 0);
    for (const char* line : {"Addr:  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n\nPROGRAM MEMORY:\n000800  EF 15 F0 04\n",
                             "\n\nEEPROM MEMORY:\nF00000  ", "\n\nUSER ID MEMORY:\n200000  ",
                             "\n\nCONFIGURATION MEMORY:\n300000  24 0E 3F 1E 00 81 81 00 0F C0 0F A0 0F 40\n\n"
                             "DEVICE ID MEMORY:\n\n"})
        EXPECT_NE(sample.out.find(line), std::string::npos) << line;
    EXPECT_EQ(sample.out.find('\r'), std::string::npos);

    // Configuration warnings come before the listing, which shows the file's own bytes.
    WriteAll(Path("config.hex"), Lines({":020000040030CA", ":0100000000FF", ":00000001FF"}));
    const RunResult config = RunShell(Cli("hex list " + Path("config.hex")));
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
    const RunResult sample = RunShell("cd " + Quote(FERROW_SOURCE_DIR "/resources/samples") + " && " +
                                      Cli("hex list demo-app.hex"));
    EXPECT_EQ(sample.exitCode, 0);
    EXPECT_EQ(sample.out, ReadAll(FERROW_TEST_DIR "/demo-app-listing.txt"));

    ASSERT_TRUE(SaveHexFile(LargeImage(), Path("large.hex")));
    const RunResult large = RunShell("cd " + Quote(folder) + " && " + Cli("hex list large.hex"));
    EXPECT_EQ(large.exitCode, 0);
    EXPECT_EQ(large.out.size(), 919113u);
    EXPECT_EQ(CheckValue(large.out), 0xD596A456781F38F6u);
}

TEST_F(HexProgramsTest, ExitStatuses)
{
    WriteAll(Path("bad.hex"), Lines({":020000040000FA", ":0100000041BF"}));
    WriteAll(Path("empty.hex"), "");
    const struct {
        std::string args;
        int exitCode;
        std::string out; // a part of stdout
    } cases[] = {
        {"hex list " + Path("bad.hex"), 1, "WARNING - Invalid checksum\nWARNING - Failed to load file.\n"},
        {"hex list " + Path("missing.hex"), 1, ""},
        {"hex list " + Path("empty.hex"), 0, "WARNING - No HEX file data.\n"},
        {"hex list", 2, ""},
        {"hex list a b", 2, ""},
        {"hex convert " + Path("bad.hex") + " " + Path("out.hex"), 1, "WARNING - Failed to load file."},
        {"hex convert " + Path("empty.hex") + " " + Path("nofolder/out.hex"), 1, ""},
        {"hex convert " + Path("empty.hex"), 2, ""},
        {"hex frobnicate", 2, ""},
        {"hex list --help", 0, "FILE"},
        {"hex convert --help", 0, "OUT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult result = RunShell(Cli(c.args));
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
    }
    EXPECT_FALSE(std::filesystem::exists(Path("out.hex")));

    // A file that cannot be read says why, in the system's words.
    std::filesystem::create_directory(Path("folder.hex"));
    const struct {
        std::string file;
        std::string said;
    } unreadable[] = {
        {Path("missing.hex"), "cannot open " + Path("missing.hex") + ": No such file or directory"},
        {Path("folder.hex"), "cannot read " + Path("folder.hex") + ": Is a directory"},
    };
    for (const auto& c : unreadable) {
        EXPECT_EQ(RunShell(Cli("hex list " + c.file), Path("err.txt")).exitCode, 1);
        EXPECT_EQ(ReadAll(Path("err.txt")), "ferrow-cli: " + c.said + "\n");
    }
}

TEST_F(HexProgramsTest, ConvertWritesTheImageAsFerrowSavesIt)
{
    // A peer's file (32-byte records, LF) comes out in ferrow's form: 16-byte records, CR LF.
    WriteAll(Path("in.hex"), Lines({":020000040000FA", ":0100000041BE", ":0100010042BC", ":00000001FF"}));
    WriteAll(Path("out.hex"), "old");
    EXPECT_EQ(RunShell(Cli("hex convert " + Path("in.hex") + " " + Path("out.hex"))).exitCode, 0);
    EXPECT_EQ(ReadAll(Path("out.hex")), ":020000040000FA\r\n:0200000041427B\r\n:00000001FF\r\n");
}

TEST_F(HexProgramsTest, ConvertToStandardOutputPrintsTheHexAlone)
{
    // "-" is standard output: it carries the HEX text only, the log goes to stderr, and no file
    // named "-" appears.
    WriteAll(Path("in.hex"), Lines({":020000040000FA", ":0100000041BE", ":0100010042BC", ":00000001FF"}));
    const RunResult ok = RunShell("cd " + Quote(folder) + " && " + Cli("hex convert in.hex -"), Path("err.txt"));
    EXPECT_EQ(ok.exitCode, 0);
    EXPECT_EQ(ok.out, ":020000040000FA\r\n:0200000041427B\r\n:00000001FF\r\n");
    EXPECT_EQ(ReadAll(Path("err.txt")), "MESSAGE - Loading in.hex...\n");
    EXPECT_FALSE(std::filesystem::exists(Path("-")));

    WriteAll(Path("bad.hex"), Lines({":020000040000FA", ":0100000041BF"}));
    const RunResult bad = RunShell(Cli("hex convert " + Path("bad.hex") + " -"), Path("err.txt"));
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(ReadAll(Path("err.txt")).find("WARNING - Invalid checksum\nWARNING - Failed to load file.\n"),
              std::string::npos);
}

TEST_F(HexProgramsTest, PeersReadFerrowsFilesAsTheSameData)
{
    const HEXMEMIMAGE image = PeerImage();
    const std::string dump = DumpOf(image);
    ASSERT_TRUE(SaveHexFile(image, Path("ferrow.hex")));

    const RunResult python = RunShell("/usr/bin/python3 " FERROW_TEST_DIR "/peer_intelhex.py dump " + Path("ferrow.hex"));
    ASSERT_EQ(python.exitCode, 0);
    EXPECT_EQ(python.out, dump);

    // srec_cmp reads ferrow's file and python's rendering of the same bytes and finds them equal.
    WriteAll(Path("dump.txt"), dump);
    ASSERT_EQ(RunShell("/usr/bin/python3 " FERROW_TEST_DIR "/peer_intelhex.py write " + Path("dump.txt") + " " +
                  Path("python.hex"))
                  .exitCode,
              0);
    EXPECT_EQ(RunShell("srec_cmp " + Path("ferrow.hex") + " -intel " + Path("python.hex") + " -intel").exitCode, 0);
    // and tells a file with one byte changed apart, so the comparison means something.
    HEXMEMIMAGE changed = image;
    changed.regions[0].blocks[2]->data.GetData()[0x1000] ^= 1;
    ASSERT_TRUE(SaveHexFile(changed, Path("changed.hex")));
    EXPECT_NE(RunShell("srec_cmp " + Path("changed.hex") + " -intel " + Path("python.hex") + " -intel").exitCode, 0);
}

TEST_F(HexProgramsTest, FerrowReadsThePeersFilesAsTheSameData)
{
    const HEXMEMIMAGE image = PeerImage();
    WriteAll(Path("dump.txt"), DumpOf(image));
    ASSERT_EQ(RunShell("/usr/bin/python3 " FERROW_TEST_DIR "/peer_intelhex.py write " + Path("dump.txt") + " " +
                  Path("python.hex"))
                  .exitCode,
              0);
    EXPECT_EQ(ByteMap(LoadOrFail(Path("python.hex"))), ByteMap(image, false));

    // srec_cat rewrites python's file in its own layout, with 32-byte records.
    ASSERT_EQ(RunShell("srec_cat " + Path("python.hex") + " -intel -o " + Path("srec.hex") + " -intel -obs=32").exitCode, 0);
    EXPECT_EQ(ByteMap(LoadOrFail(Path("srec.hex"))), ByteMap(image, false));
}
