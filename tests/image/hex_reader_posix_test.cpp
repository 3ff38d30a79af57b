// Reading on POSIX systems: a FIFO never makes a load hang, a device is read no further than the
// size limit, and a file past the limit is refused before it is read.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image/file_io.h"
#include "image/hexfile.h"
#include "image_test_util.h"
#include "support/recording_sink.h"

namespace {

const char* kSelectProgram = ":020000040000FA";

}  // namespace

TEST(LoadHexFile, FifosAndDevicesNeverHang)
{
    CRecordingSink sink;
    CScopedReportSink scope(&sink);
    const std::string fifo = testing::TempDir() + "reader_test_" + std::to_string(getpid()) + ".fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    // Nothing writes: the load gives up after a short wait, as on an empty file.
    HEXMEMIMAGE image;
    EHexFileRead read = EHexFileRead::Ok;
    EXPECT_TRUE(LoadHexFile(image, fifo, nullptr, &read));
    EXPECT_EQ(read, EHexFileRead::TimedOut);
    EXPECT_FALSE(image.HasData());

    // A writer that comes is read to its end.
    std::thread writer([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int fd = -1;
        while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
            fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::string text = std::string(kSelectProgram) + "\n:0100000041BE\n";
        if (fd >= 0) {
            EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            close(fd);
        }
    });
    EXPECT_TRUE(LoadHexFile(image, fifo, nullptr, &read));
    writer.join();
    EXPECT_EQ(read, EHexFileRead::Ok);
    EXPECT_EQ(Blocks(image), (std::vector<BlockDef>{{0x00, 0x0000, {0x41}}}));
    std::remove(fifo.c_str());

    // Past the size limit nothing is loaded: a regular file is refused before it is read, a
    // device is read no further than the limit.
    const std::string big = testing::TempDir() + "reader_test_big.hex";
    {
        std::ofstream file(big);
    }
    ASSERT_EQ(truncate(big.c_str(), kMaxHexFileSize + 1), 0); // sparse: no disk space used
    EXPECT_TRUE(LoadHexFile(image, big, nullptr, &read));
    EXPECT_EQ(read, EHexFileRead::TooLarge);
    std::remove(big.c_str());
    std::string text;
    EXPECT_EQ(ReadWholeFile("/dev/zero", 100000, text), EReadFile::TooLarge);
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(sink.logLines.empty());
}
