// The look at a transport library file before it is loaded, on systems whose shared libraries
// are ELF files. The loader maps a library's segments as the file's headers describe them; a
// segment that reaches past the end of a cut-short file is mapped all the same, and the first
// touch of it kills the program with SIGBUS. So the headers are checked against the file first.
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/format.h"
#include "board/library_file.h"
#include "board/platform.h"

// The ELF header of the module this code is linked into, placed by the linker; it tells the
// class and machine of this build.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((weak, visibility("hidden")));

namespace platform {

namespace {

using library_file::CutShort;
using library_file::Inside;

constexpr unsigned char kThisClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;

bool ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset)
{
    auto* next = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t n = pread(fd, next, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        next += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

const char* TypeName(unsigned type)
{
    switch (type) {
    case ET_REL:
        return "an object file";
    case ET_EXEC:
        return "an executable";
    case ET_CORE:
        return "a core dump";
    default:
        return "of an unknown ELF type";
    }
}

// The header after its class: byte order, machine and type of this build, and a table of
// segments that lies inside the file.
std::string HeaderProblem(const ElfW(Ehdr)& header, std::uint64_t size)
{
    if (&__ehdr_start) {
        if (header.e_ident[EI_DATA] != __ehdr_start.e_ident[EI_DATA])
            return "The library is built for the other byte order.";
        if (header.e_machine != __ehdr_start.e_machine)
            return FormatString("The library is built for another processor (ELF machine %u; this program's is %u).",
                                header.e_machine, __ehdr_start.e_machine);
    }
    if (header.e_type != ET_DYN)
        return FormatString("The file is not a shared library: it is %s.", TypeName(header.e_type));
    if (header.e_phnum == 0 || header.e_phentsize != sizeof(ElfW(Phdr)))
        return "The file is not a shared library: it has no program headers of this build's form.";
    const std::uint64_t length = std::uint64_t{header.e_phnum} * header.e_phentsize;
    if (!Inside(header.e_phoff, length, size))
        return CutShort("its table of segments", header.e_phoff + length, size);
    return {};
}

std::string SegmentsProblem(const std::vector<ElfW(Phdr)>& segments, std::uint64_t size)
{
    bool loadable = false;
    bool dynamic = false;
    for (const ElfW(Phdr)& segment : segments) {
        if (segment.p_type != PT_LOAD && segment.p_type != PT_DYNAMIC)
            continue;
        const bool load = segment.p_type == PT_LOAD;
        if (!Inside(segment.p_offset, segment.p_filesz, size))
            return CutShort(load ? "a segment" : "its dynamic section", segment.p_offset + segment.p_filesz, size);
        loadable = loadable || load;
        dynamic = dynamic || !load;
    }
    if (!loadable)
        return "The file is not a shared library: it has nothing to load.";
    if (!dynamic)
        return "The file is not a shared library: it has no dynamic section.";
    return {};
}

std::string FileProblem(int fd)
{
    struct stat info = {};
    if (fstat(fd, &info) != 0)
        return std::string("The file cannot be looked at: ") + std::strerror(errno) + ".";
    if (!S_ISREG(info.st_mode))
        return "The path names no regular file.";
    const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
    ElfW(Ehdr) header = {};
    if (size < SELFMAG || !ReadAt(fd, header.e_ident, SELFMAG, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return "The file is not a shared library: it does not begin as one (the ELF signature).";
    if (size < EI_NIDENT || !ReadAt(fd, header.e_ident, EI_NIDENT, 0))
        return CutShort("its ELF header", EI_NIDENT, size);
    if (header.e_ident[EI_CLASS] != kThisClass)
        return FormatString("The library is %s; this program is %s.",
                            header.e_ident[EI_CLASS] == ELFCLASS32 ? "32-bit"
                            : header.e_ident[EI_CLASS] == ELFCLASS64 ? "64-bit"
                                                                     : "of an unknown ELF class",
                            kThisClass == ELFCLASS64 ? "64-bit" : "32-bit");
    if (size < sizeof header || !ReadAt(fd, &header, sizeof header, 0))
        return CutShort("its ELF header", sizeof header, size);
    if (std::string problem = HeaderProblem(header, size); !problem.empty())
        return problem;
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (!ReadAt(fd, segments.data(), segments.size() * sizeof(ElfW(Phdr)), header.e_phoff))
        return "The file cannot be read.";
    return SegmentsProblem(segments, size);
}

}  // namespace

std::string LibraryFileProblem(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string("The file cannot be opened: ") + std::strerror(errno) + ".";
    const std::string problem = FileProblem(fd);
    close(fd);
    return problem;
}

}  // namespace platform
