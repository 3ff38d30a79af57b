// Files on Windows: a read-only file is refused and stays as it was, read-only; a replaced file
// keeps its attributes; a file with a second name (a hard link) is written in place, so both
// names show the new text; NUL takes a save; a named pipe is written into and read from, one
// that nothing reads from or writes to never makes a save or a load hang; a file past the limit
// is refused before it is read.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/wide_text.h"
#include "image/hexfile.h"
#include "image_test_util.h"
#include "save_test_util.h"
#include "support/recording_sink.h"

namespace {

using namespace std::chrono_literals;

std::wstring Wide(const std::string& path) { return WideFromUtf8(path).value_or(std::wstring()); }

DWORD Attributes(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()); }

DWORD Links(const std::string& path)
{
    const HANDLE file = CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION info = {};
    GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    return info.nNumberOfLinks;
}

// A pipe of this test's own, its server end here.
class CPipeServer {
public:
    explicit CPipeServer(DWORD direction)
        : m_strName("\\\\.\\pipe\\ferrow-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(++s_nCount)),
          m_hPipe(CreateNamedPipeW(Wide(m_strName).c_str(), direction, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                   nullptr))
    {
    }
    ~CPipeServer() { Close(); }
    const std::string& Name() const { return m_strName; }
    HANDLE Handle() const { return m_hPipe; }
    // Waits for the client (true also when it came, or came and went, before).
    bool Connect() const
    {
        return ConnectNamedPipe(m_hPipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED ||
               GetLastError() == ERROR_NO_DATA;
    }
    // The client's reads then end once it has read all.
    void Close()
    {
        if (m_hPipe != INVALID_HANDLE_VALUE)
            CloseHandle(m_hPipe);
        m_hPipe = INVALID_HANDLE_VALUE;
    }

private:
    static inline int s_nCount = 0;
    std::string m_strName;
    HANDLE m_hPipe;
};

}  // namespace

TEST_F(SaveHexFileTest, ReadOnlyLinkedAndHiddenFilesAsUsersExpect)
{
    const std::string text = FormatHexImage(image);
    std::string error;

    const std::string locked = folder + "locked.hex";
    std::ofstream(locked, std::ios::binary) << "old\n";
    ASSERT_TRUE(SetFileAttributesW(Wide(locked).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(SaveHexFile(image, locked, &error));
    EXPECT_EQ(error.rfind("cannot write the file: ", 0), 0u) << error;
    EXPECT_EQ(ReadAll(locked), "old\n");
    EXPECT_NE(Attributes(locked) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(FilesInFolder(), 1u);
    SetFileAttributesW(Wide(locked).c_str(), FILE_ATTRIBUTE_NORMAL);
    std::filesystem::remove(locked);

    const std::string hidden = folder + "hidden.hex";
    std::ofstream(hidden, std::ios::binary) << "old\n";
    ASSERT_TRUE(SetFileAttributesW(Wide(hidden).c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SaveHexFile(image, hidden, &error)) << error;
    EXPECT_EQ(ReadAll(hidden), text);
    EXPECT_NE(Attributes(hidden) & FILE_ATTRIBUTE_HIDDEN, 0u) << "the replaced file's attributes stay";
    EXPECT_EQ(FilesInFolder(), 1u);
    SetFileAttributesW(Wide(hidden).c_str(), FILE_ATTRIBUTE_NORMAL);
    std::filesystem::remove(hidden);

    const std::string one = folder + "one.hex", two = folder + "two.hex";
    std::ofstream(one, std::ios::binary) << "old, and longer than the new text would need to be cut to: " << std::string(text.size(), 'x');
    ASSERT_TRUE(CreateHardLinkW(Wide(two).c_str(), Wide(one).c_str(), nullptr));
    ASSERT_TRUE(SaveHexFile(image, one, &error)) << error;
    EXPECT_EQ(ReadAll(one), text);
    EXPECT_EQ(ReadAll(two), text);
    EXPECT_EQ(Links(one), 2u);
    EXPECT_EQ(FilesInFolder(), 2u);

    EXPECT_TRUE(SaveHexFile(image, "NUL", &error)) << error;
}

TEST_F(SaveHexFileTest, APipeIsWrittenStraightAndOneThatNothingReadsIsGivenUp)
{
    const std::string text = FormatHexImage(image);
    {
        CPipeServer pipe(PIPE_ACCESS_INBOUND);
        std::string got;
        std::thread reader([&] {
            if (!pipe.Connect())
                return;
            char buffer[4096];
            DWORD n = 0;
            while (ReadFile(pipe.Handle(), buffer, sizeof buffer, &n, nullptr) && n > 0)
                got.append(buffer, n);
        });
        std::string error;
        EXPECT_TRUE(SaveHexFile(image, pipe.Name(), &error)) << error;
        reader.join();
        EXPECT_EQ(got, text);
    }
    {
        // More than a pipe holds, and nothing reads it.
        const HEXMEMIMAGE big = MakeImage({{0x00, 0x000000, Counting(1 << 20)}});
        CPipeServer pipe(PIPE_ACCESS_INBOUND);
        std::thread connect([&] { pipe.Connect(); });
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(SaveHexFile(big, pipe.Name(), &error));
        EXPECT_NE(error.find("nothing has read from it for 2 s"), std::string::npos) << error;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        connect.join();
    }
    EXPECT_EQ(FilesInFolder(), 0u);
}

TEST(LoadHexFile, PipesNeverHangAndLargeFilesAreRefused)
{
    CRecordingSink sink;
    CScopedReportSink scope(&sink);
    HEXMEMIMAGE image;
    EHexFileRead read = EHexFileRead::Ok;
    {
        // Nothing is written: the load gives up after a short wait, as on an empty file.
        CPipeServer pipe(PIPE_ACCESS_OUTBOUND);
        EXPECT_TRUE(LoadHexFile(image, pipe.Name(), nullptr, &read));
        EXPECT_EQ(read, EHexFileRead::TimedOut);
        EXPECT_FALSE(image.HasData());
    }
    {
        // A writer is read to its end.
        CPipeServer pipe(PIPE_ACCESS_OUTBOUND);
        std::thread writer([&] {
            if (!pipe.Connect())
                return;
            const std::string text = ":020000040000FA\r\n:0100000041BE\r\n";
            DWORD n = 0;
            WriteFile(pipe.Handle(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
            pipe.Close();
        });
        EXPECT_TRUE(LoadHexFile(image, pipe.Name(), nullptr, &read));
        writer.join();
        EXPECT_EQ(read, EHexFileRead::Ok);
        EXPECT_EQ(Blocks(image), (std::vector<BlockDef>{{0x00, 0x0000, {0x41}}}));
    }
    // Past the size limit a regular file is refused before it is read.
    const std::filesystem::path big = std::filesystem::temp_directory_path() /
                                      ("ferrow-reader-big-" + std::to_string(GetCurrentProcessId()) + ".hex");
    std::ofstream(big).flush();
    std::filesystem::resize_file(big, kMaxHexFileSize + 1);
    EXPECT_TRUE(LoadHexFile(image, big.string(), nullptr, &read));
    EXPECT_EQ(read, EHexFileRead::TooLarge);
    std::filesystem::remove(big);
    EXPECT_TRUE(sink.logLines.empty());
}
