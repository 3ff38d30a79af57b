// The binding of korvaapi.dll on Windows: a file that cannot be the library is refused with the
// reason its PE headers give, before the loader sees it; the library is loaded by its full UTF-16
// path, also from a folder with a non-ASCII name; the libraries it needs come from its own
// folder, not the program's. Each test runs in a process of its own (the library, once it has
// started libusb, stays loaded).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "board/platform.h"
#include "board/usbapi.h"
#include "support/recording_sink.h"

namespace {

namespace fs = std::filesystem;

fs::path Utf8Path(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string Utf8Of(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <typename T>
T ValueAt(const std::string& bytes, std::size_t offset)
{
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

template <typename T>
void PutAt(std::string& bytes, std::size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

class LibraryBindingTest : public testing::Test {
protected:
    LibraryBindingTest()
    {
        m_Folder = fs::temp_directory_path() / ("ferrow-binding-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(m_Folder);
        fs::create_directories(m_Folder);
    }
    ~LibraryBindingTest() override
    {
        std::error_code ignored;
        fs::remove_all(m_Folder, ignored);
    }

    static fs::path Beside(const char* name) { return Utf8Path(platform::ExecutableFolder()) / name; }
    static std::string Library() { return ReadBytes(Beside(CUsbApi::LibraryFileName())); }

    // A folder of the test holding these bytes as the library; returns the folder.
    std::string FolderWith(const std::string& name, const std::string& library)
    {
        const fs::path folder = m_Folder / Utf8Path(name);
        fs::create_directories(folder);
        std::ofstream(folder / CUsbApi::LibraryFileName(), std::ios::binary) << library;
        return Utf8Of(folder);
    }

    // Binds the library in the folder; the warning box's reason, empty when it loaded.
    std::string BindingRefusal(const std::string& folder)
    {
        sink.warningBoxes.clear();
        CUsbApi api(folder);
        if (api.IsLoaded())
            return {};
        EXPECT_EQ(sink.warningBoxes.size(), 1u);
        const std::string box = sink.warningBoxes.empty() ? std::string() : sink.warningBoxes[0];
        const std::string head = "Failed to load:\n" + folder + "/" + CUsbApi::LibraryFileName() + "\n";
        const std::string tail = "\n\nAll functionality will be disabled";
        EXPECT_EQ(box.rfind(head, 0), 0u) << box;
        if (box.size() < head.size() + tail.size())
            return box;
        return box.substr(head.size(), box.size() - head.size() - tail.size());
    }

    fs::path m_Folder;
    CRecordingSink sink;
    CScopedReportSink scoped{&sink};
};

TEST_F(LibraryBindingTest, AFileThatCannotBeTheLibraryIsRefusedWithItsReason)
{
    const std::string library = Library();
    const std::size_t pe = ValueAt<std::uint32_t>(library, 0x3C);
    const std::size_t machine = pe + 4;
    const std::size_t characteristics = pe + 4 + 18;
    const std::size_t magic = pe + 4 + sizeof(IMAGE_FILE_HEADER);
    std::string arm = library, bits32 = library, program = library, noPe = library;
    PutAt<std::uint16_t>(arm, machine, IMAGE_FILE_MACHINE_ARM64);
    PutAt<std::uint16_t>(bits32, magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
    PutAt<std::uint16_t>(program, characteristics,
                         ValueAt<std::uint16_t>(library, characteristics) & ~IMAGE_FILE_DLL);
    PutAt<std::uint32_t>(noPe, pe, 0x4E45);  // "NE": a 16-bit program
    const std::string ownMachine = "0x8664";

    const struct {
        std::string folder;
        std::string reason;  // the whole reason, or its start when it ends in a blank
    } cases[] = {
        {FolderWith("half", library.substr(0, library.size() / 2)), "The file is cut short: a section ends at byte "},
        {FolderWith("header", library.substr(0, 40)),
         "The file is cut short: its MS-DOS header ends at byte 64, but the file has only 40 bytes."},
        {FolderWith("pe", library.substr(0, pe + 10)),
         "The file is cut short: its PE header ends at byte " + std::to_string(pe + 24) +
             ", but the file has only " + std::to_string(pe + 10) + " bytes."},
        {FolderWith("text", "not a library\r\n"),
         "The file is not a shared library: it does not begin as one (the MZ signature)."},
        {FolderWith("dos", noPe), "The file is not a shared library: it has no PE header (the PE signature)."},
        {FolderWith("arm", arm),
         "The library is built for another processor (PE machine 0xaa64; this program's is " + ownMachine + ")."},
        {FolderWith("bits", bits32), "The library is 32-bit; this program is 64-bit."},
        {FolderWith("program", program), "The file is not a shared library: it is an executable."},
        {FolderWith("empty", ""), "The file is not a shared library: it does not begin as one (the MZ signature)."},
    };
    for (const auto& c : cases) {
        const std::string reason = BindingRefusal(c.folder);
        if (!c.reason.empty() && c.reason.back() == ' ')
            EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.folder << "\n" << reason;
        else
            EXPECT_EQ(reason, c.reason) << c.folder;
    }

    // A folder in the library's place is no file to load.
    const fs::path folder = m_Folder / "folder";
    fs::create_directories(folder / CUsbApi::LibraryFileName());
    EXPECT_EQ(BindingRefusal(Utf8Of(folder)), "The path names no regular file.");
}

TEST_F(LibraryBindingTest, LoadsFromAFolderWithAUtf8NameWithItsDependencyBesideIt)
{
    const std::string folder = FolderWith("Bibliothèque ✓ ö", Library());
    fs::copy_file(Beside("libusb-1.0.dll"), Utf8Path(folder) / "libusb-1.0.dll");
    CUsbApi api(folder);
    ASSERT_TRUE(api.IsLoaded()) << (sink.warningBoxes.empty() ? "" : sink.warningBoxes[0]);
    EXPECT_TRUE(sink.warningBoxes.empty());
    EXPECT_EQ(api.m_pfnGetDeviceCount("vid_04d8&pid_000b"), 0u);
    HMODULE module = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(api.m_pfnGetDeviceCount), &module));
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    EXPECT_EQ(fs::path(std::wstring(path, n)), Utf8Path(folder) / CUsbApi::LibraryFileName());
}

TEST_F(LibraryBindingTest, TheLibrarysDependencyIsNotLookedForInTheProgramsFolder)
{
    // libusb-1.0.dll is beside this program, and in the current folder, but not beside the library.
    ASSERT_TRUE(fs::exists(Beside("libusb-1.0.dll")));
    const fs::path before = fs::current_path();
    fs::current_path(Beside("."));
    const std::string reason = BindingRefusal(FolderWith("alone", Library()));
    fs::current_path(before);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find("The file"), std::string::npos) << "the headers are fine: " << reason;
}

}  // namespace
