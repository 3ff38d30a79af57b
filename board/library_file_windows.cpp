// The look at a transport library file before it is loaded, on Windows, whose libraries are PE
// files: an MS-DOS header that leads to the PE header, whose file header names the processor
// and whether the file is a DLL, and whose optional header tells 32 from 64 bits. A file that is
// cut short or of another kind is refused with that reason instead of the loader's
// "%1 is not a valid Win32 application".
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "app/format.h"
#include "app/wide_text.h"
#include "board/library_file.h"
#include "board/platform.h"

namespace platform {

namespace {

using library_file::CutShort;
using library_file::Inside;

constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
// Distance from the PE signature to the optional header: 4 + 20 = 24 bytes.
constexpr std::uint64_t kFileHeaderEnd = sizeof(std::uint32_t) + sizeof(IMAGE_FILE_HEADER);

// The headers of the module this code is linked into: they tell the processor and the bits of
// this build.
const IMAGE_NT_HEADERS& OwnHeaders()
{
    // Looks the module up by the address of this function, so it is the right one whether this
    // code sits in the program or in a DLL. The reference count stays unchanged, so no FreeLibrary
    // is owed, and the returned reference points into the mapped image.
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&OwnHeaders), &module);
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    return *reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
}

const char* BitsOf(WORD magic)
{
    return magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC   ? "64-bit"
           : magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC ? "32-bit"
                                                    : "of an unknown PE form";
}

// Owns the handle and closes it once, hence no copies. It also accepts INVALID_HANDLE_VALUE, so
// the caller can construct it first and test Handle() afterwards.
class CFile {
public:
    explicit CFile(HANDLE handle) : m_hFile(handle) {}
    ~CFile()
    {
        if (m_hFile != INVALID_HANDLE_VALUE)
            CloseHandle(m_hFile);
    }
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    HANDLE Handle() const { return m_hFile; }

    // True only when all size bytes were read; an error or the end of the file gives false,
    // possibly with part of the buffer filled. The position travels in OVERLAPPED with each call,
    // so reads may come in any order without a seek.
    bool ReadAt(void* buffer, std::size_t size, std::uint64_t offset) const
    {
        auto* next = static_cast<unsigned char*>(buffer);
        while (size > 0) {
            OVERLAPPED at = {};
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            DWORD got = 0;
            // ReadFile takes a 32-bit count, so a larger request is split into pieces of at most
            // 256 MiB and the loop goes on from there.
            const DWORD ask = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
            if (!ReadFile(m_hFile, next, ask, &got, &at) || got == 0)
                return false;
            next += got;
            size -= got;
            offset += got;
        }
        return true;
    }

private:
    HANDLE m_hFile;
};

// The file header after the PE signature: processor, bits and kind of this build.
std::string HeaderProblem(const IMAGE_FILE_HEADER& header, WORD magic)
{
    const IMAGE_NT_HEADERS& own = OwnHeaders();
    // Compared before the machine, because a 32-bit library in a 64-bit program differs in both
    // and the bits make the clearer message.
    if (magic != own.OptionalHeader.Magic)
        return FormatString("The library is %s; this program is %s.", BitsOf(magic), BitsOf(own.OptionalHeader.Magic));
    if (header.Machine != own.FileHeader.Machine)
        return FormatString("The library is built for another processor (PE machine 0x%x; this program's is 0x%x).",
                            header.Machine, own.FileHeader.Machine);
    if ((header.Characteristics & IMAGE_FILE_DLL) == 0)
        return "The file is not a shared library: it is an executable.";
    if (header.NumberOfSections == 0)
        return "The file is not a shared library: it has nothing to load.";
    return {};
}

std::string SectionsProblem(const CFile& file, std::uint64_t tableAt, WORD count, std::uint64_t size)
{
    const std::uint64_t length = std::uint64_t{count} * sizeof(IMAGE_SECTION_HEADER);
    // Checked before the vector is read into, so a truncated table is reported as cut short and
    // not as a read error.
    if (!Inside(tableAt, length, size))
        return CutShort("its table of sections", tableAt + length, size);
    std::vector<IMAGE_SECTION_HEADER> sections(count);
    if (!file.ReadAt(sections.data(), length, tableAt))
        return "The file cannot be read.";
    // A section without raw data has size 0 and passes with offset 0. The end in the message is
    // added up in 64 bits, since two 32-bit fields could wrap.
    for (const IMAGE_SECTION_HEADER& section : sections)
        if (!Inside(section.PointerToRawData, section.SizeOfRawData, size))
            return CutShort("a section", std::uint64_t{section.PointerToRawData} + section.SizeOfRawData, size);
    return {};
}

// Follows the headers in file order, as each one gives the position or size of the next. Each
// range is held against the file size before it is read, so that a short file gets the cut-short
// text. An empty result means no problem was found.
std::string FileProblem(const CFile& file)
{
    BY_HANDLE_FILE_INFORMATION info = {};
    // The file type rules out pipes and consoles. A directory does get this far, because
    // LibraryFileProblem opens with backup semantics, and is refused here by its attribute.
    if (GetFileType(file.Handle()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.Handle(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return "The path names no regular file.";
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    IMAGE_DOS_HEADER dos = {};
    // The two signature bytes are tested alone first, so a tiny file of another kind is called no
    // library instead of a library cut short.
    if (size < sizeof dos.e_magic || !file.ReadAt(&dos.e_magic, sizeof dos.e_magic, 0) ||
        dos.e_magic != IMAGE_DOS_SIGNATURE)
        return "The file is not a shared library: it does not begin as one (the MZ signature).";
    if (size < sizeof dos || !file.ReadAt(&dos, sizeof dos, 0))
        return CutShort("its MS-DOS header", sizeof dos, size);
    // e_lfanew is signed. Going through 32 unsigned bits turns -16 into 0xFFFFFFF0, an offset that
    // Inside refuses for any file not that large, instead of a sign-extended 64-bit value.
    const std::uint64_t peAt = static_cast<std::uint32_t>(dos.e_lfanew);
    std::uint32_t signature = 0;
    IMAGE_FILE_HEADER header = {};
    if (!Inside(peAt, kFileHeaderEnd, size))
        return CutShort("its PE header", peAt + kFileHeaderEnd, size);
    if (!file.ReadAt(&signature, sizeof signature, peAt) || signature != kPeSignature)
        return "The file is not a shared library: it has no PE header (the PE signature).";
    if (!file.ReadAt(&header, sizeof header, peAt + sizeof signature))
        return "The file cannot be read.";
    const std::uint64_t optionalAt = peAt + kFileHeaderEnd;
    WORD magic = 0;
    // The magic is the first two bytes of the optional header, so anything smaller cannot tell 32
    // from 64 bits.
    if (header.SizeOfOptionalHeader < sizeof magic)
        return "The file is not a shared library: it has no optional header.";
    if (!Inside(optionalAt, header.SizeOfOptionalHeader, size))
        return CutShort("its optional header", optionalAt + header.SizeOfOptionalHeader, size);
    if (!file.ReadAt(&magic, sizeof magic, optionalAt))
        return "The file cannot be read.";
    if (std::string problem = HeaderProblem(header, magic); !problem.empty())
        return problem;
    // The section table starts where the optional header ends, by the size the file states. With
    // the PE header at 0x80 and an optional header of 240 bytes that is 0x80 + 24 + 240 = 0x188.
    return SectionsProblem(file, optionalAt + header.SizeOfOptionalHeader, header.NumberOfSections, size);
}

}  // namespace

std::string LibraryFileProblem(const std::string& path)
{
    const std::optional<std::wstring> wide = WideFromUtf8(path);
    if (!wide)
        return "The path is not valid UTF-8.";
    // Writers are not shared with, so a file still open for writing elsewhere fails to open.
    // Backup semantics let a directory open, which leaves it to FileProblem to name the reason.
    const CFile file(CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.Handle() == INVALID_HANDLE_VALUE) {
        // Fetched before any other call can replace the thread's last error.
        const DWORD code = GetLastError();
        std::string text = SystemErrorText(code);
        // The system's text may end in a period; it is removed because the message adds its own.
        if (!text.empty() && text.back() == '.')
            text.pop_back();
        return "The file cannot be opened: " + (text.empty() ? FormatString("error %lu", code) : text) + ".";
    }
    return FileProblem(file);
}

}  // namespace platform
