// HEX files exchanged with two other readers and writers of the format (srec_cat from srecord,
// python intelhex), run as programs of this system.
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

void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
}

// Runs a shell command; stdout is returned.
RunResult RunShell(const std::string& command)
{
    RunResult result;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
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

class HexProgramsTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder = testing::TempDir() + "ferrow_peers_" + std::to_string(getpid()) + "/";
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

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
