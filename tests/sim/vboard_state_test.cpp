// Saving the boards' states: a save whose flush fails leaves no descriptor and no temporary
// behind, and a save that succeeds flushes the folder once the new file has its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "sim/vboard_server.h"

namespace {

std::atomic<bool> g_failFileFlush{false};
std::atomic<bool> g_failFolderFlush{false};
// The folder flushes seen, and those that came while the file to look for already had its name.
std::atomic<int> g_folderFlushes{0};
std::atomic<int> g_folderFlushesAfterRename{0};
std::string g_renamedFile;

} // namespace

// The server's own calls to fsync come here: the test decides which fail.
extern "C" int fsync(int fd)
{
    struct stat st;
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (folder) {
        ++g_folderFlushes;
        if (!g_renamedFile.empty() && ::access(g_renamedFile.c_str(), F_OK) == 0)
            ++g_folderFlushesAfterRename;
    }
    if (folder ? g_failFolderFlush.load() : g_failFileFlush.load()) {
        errno = EIO;
        return -1;
    }
    return int(::syscall(SYS_fsync, fd));
}

namespace {

using Bytes = std::vector<std::uint8_t>;

std::size_t OpenDescriptors()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets a byte of board id's EEPROM, as ctl poke does: the board's state has changed.
void Poke(CVBoardHost& host, std::uint32_t id, std::uint8_t value)
{
    CVBoardHost::CONNECTION control;
    const Bytes body{0x0C, std::uint8_t(id), 0, 0, 0, 0x00, 0x00, 0xF0, 0x00, value};
    ASSERT_EQ(host.HandleRequest(control, body, [] { return false; }), (Bytes{0x0C, 0}));
}

class VBoardStateSaving : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/ferrow-vboard-save-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        folder = pattern;
    }
    void TearDown() override
    {
        g_failFileFlush = g_failFolderFlush = false;
        g_renamedFile.clear();
        std::filesystem::remove_all(folder);
    }
    std::string folder;
};

TEST_F(VBoardStateSaving, AFailedFlushLeavesNoDescriptorAndNoTemporary)
{
    CVBoardHost host(0, folder);
    std::string error;
    ASSERT_EQ(host.Plug(EFirmware::Bootloader, &error), 1u) << error;
    ASSERT_EQ(host.Plug(EFirmware::Bootloader, &error), 2u) << error;
    Poke(host, 1, 0x11);
    Poke(host, 2, 0x22);

    const std::size_t before = OpenDescriptors();
    g_failFileFlush = true;
    for (int attempt = 0; attempt < 3; ++attempt) {
        error.clear();
        EXPECT_FALSE(host.SaveChangedStates(&error));
        EXPECT_NE(error.find("Input/output error"), std::string::npos) << error;
    }
    EXPECT_EQ(OpenDescriptors(), before) << "every failed save closed its file";
    EXPECT_TRUE(FilesIn(folder).empty());

    // Saved once the flush works again: nothing was marked saved meanwhile.
    g_failFileFlush = false;
    EXPECT_TRUE(host.SaveChangedStates(&error)) << error;
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"board-1.state", "board-2.state"}));
}

TEST_F(VBoardStateSaving, TheFolderIsFlushedAfterTheRename)
{
    CVBoardHost host(0, folder);
    std::string error;
    ASSERT_EQ(host.Plug(EFirmware::Bootloader, &error), 1u) << error;
    Poke(host, 1, 0x33);
    g_renamedFile = folder + "/board-1.state";
    g_folderFlushes = g_folderFlushesAfterRename = 0;

    // A folder that cannot be flushed fails the save, leaks nothing, and is tried again.
    g_failFolderFlush = true;
    const std::size_t before = OpenDescriptors();
    EXPECT_FALSE(host.SaveChangedStates(&error));
    EXPECT_NE(error.find(folder + ": Input/output error"), std::string::npos) << error;
    EXPECT_EQ(OpenDescriptors(), before);
    g_failFolderFlush = false;
    EXPECT_TRUE(host.SaveChangedStates(&error)) << error;
    EXPECT_EQ(g_folderFlushes, 2);
    EXPECT_EQ(g_folderFlushesAfterRename, 2) << "each after the new file had its name";
    EXPECT_TRUE(host.SaveChangedStates(&error)) << "nothing changed since";
    EXPECT_EQ(g_folderFlushes, 2);
}

} // namespace
