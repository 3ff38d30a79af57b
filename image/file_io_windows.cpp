// Files on Windows, through the W functions with full UTF-16 paths under the \\?\ prefix, so that
// no 260-character limit applies. A regular file is replaced through a temporary file in its
// folder, flushed, and then ReplaceFileW (an existing file: its attributes, security settings and
// creation time stay) or MoveFileExW with MOVEFILE_WRITE_THROUGH (a new file). Named pipes and
// character devices (NUL, COM ports) are written straight into and read as their bytes come,
// with the idle time-out. The C runtime's descriptors of file_io.h carry the handles.
#include "image/file_io.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <thread>

#include "app/wide_text.h"
#include "image/file_error.h"

namespace {

using Clock = std::chrono::steady_clock;

// ERROR_DIRECTORY_NOT_SUPPORTED ("An operation is not supported on a directory"), which the
// mingw-w64 headers do not name.
constexpr DWORD kDirectoryNotSupported = 336;

void SetError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

std::string Reason(const char* what, DWORD code = GetLastError())
{
    return std::string(what) + ": " + FileErrorText(static_cast<int>(code));
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// A descriptor over the handle (which it then owns), or -1 with the handle closed.
int DescriptorOf(HANDLE handle, int flags)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0)
        CloseHandle(handle);
    return fd;
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// Names under \\.\ are devices and pipes, not files of a folder.
bool IsDevicePath(const std::wstring& path) { return StartsWith(path, L"\\\\.\\"); }

// The path as the W functions take it: UTF-16, full, under \\?\ (\\?\UNC\ for a share), devices
// as they are. nullopt, with the system's error set, when it is not valid UTF-8.
std::optional<std::wstring> SystemPath(const std::string& path)
{
    const std::optional<std::wstring> wide = WideFromUtf8(path);
    if (!wide) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return std::nullopt;
    }
    if (StartsWith(*wide, L"\\\\?\\") || IsDevicePath(*wide))
        return wide;
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFullPathNameW(wide->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0)
            return wide;
        if (n < full.size()) {
            full.resize(n);
            break;
        }
        full.resize(n);
    }
    if (IsDevicePath(full))
        return full;
    if (StartsWith(full, L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring FolderOf(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// Writes all of data to a handle opened for synchronous writes.
bool WriteAll(HANDLE handle, std::string_view data, std::string* error)
{
    const char* next = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(left, 1 << 30));
        DWORD written = 0;
        if (!WriteFile(handle, next, ask, &written, nullptr) || written == 0) {
            SetError(error, Reason("write failed"));
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

// Writes all of data to a handle opened for overlapped writes (a pipe, a device), waiting at most
// idleMs for each write to be taken.
bool WriteAllWaiting(HANDLE handle, std::string_view data, int idleMs, std::string* error)
{
    const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!done) {
        SetError(error, Reason("write failed"));
        return false;
    }
    const char* next = data.data();
    std::size_t left = data.size();
    bool ok = true;
    while (ok && left > 0) {
        OVERLAPPED at = {};
        at.hEvent = done;
        ResetEvent(done);
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(left, 1 << 20));
        DWORD written = 0;
        if (!WriteFile(handle, next, ask, nullptr, &at) && GetLastError() != ERROR_IO_PENDING) {
            SetError(error, Reason("write failed"));
            ok = false;
            break;
        }
        if (WaitForSingleObject(done, static_cast<DWORD>(idleMs)) != WAIT_OBJECT_0) {
            CancelIoEx(handle, &at);
            GetOverlappedResult(handle, &at, &written, TRUE);
            SetError(error, "write failed: nothing has read from it for " + std::to_string(idleMs / 1000) + " s");
            ok = false;
            break;
        }
        if (!GetOverlappedResult(handle, &at, &written, FALSE) || written == 0) {
            SetError(error, Reason("write failed"));
            ok = false;
            break;
        }
        next += written;
        left -= written;
    }
    CloseHandle(done);
    return ok;
}

// Where a save really goes: the path with every symbolic link followed, what is there, and
// whether anything is.
struct SAVETARGET {
    std::wstring path;
    bool exists = false;
    bool device = false;  // a named pipe or a device: written straight into
    BY_HANDLE_FILE_INFORMATION info = {};
};

bool ResolveTarget(const std::string& path, SAVETARGET& target, std::string* error)
{
    const std::optional<std::wstring> full = SystemPath(path);
    if (!full) {
        SetError(error, Reason("cannot look at the file"));
        return false;
    }
    target.path = *full;
    // A pipe is not opened to look at it: that would take one of its instances.
    if (IsDevicePath(*full)) {
        target.exists = target.device = true;
        return true;
    }
    const HANDLE handle = CreateFileW(full->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return true;  // a new file (a missing folder is said when the file cannot be made)
        SetError(error, Reason("cannot look at the file", code));
        return false;
    }
    target.exists = true;
    bool ok = GetFileInformationByHandle(handle, &target.info) != 0;
    if (!ok) {
        SetError(error, Reason("cannot look at the file"));
    } else {
        // The final path has every link followed: the file that is replaced, in its own folder.
        std::wstring final(MAX_PATH, L'\0');
        DWORD n = GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
        if (n >= final.size()) {
            final.resize(n);
            n = GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
        }
        if (n > 0 && n < final.size())
            target.path = final.substr(0, n);
    }
    CloseHandle(handle);
    return ok;
}

// A named pipe or a device takes the content as it is written. A pipe whose instances are all
// taken is waited for a short time; a disk or volume is never written into.
int OpenStraight(const SAVETARGET& target, std::string* error)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStreamIdleMs);
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (;;) {
        handle = CreateFileW(target.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY || Clock::now() >= deadline)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        WaitNamedPipeW(target.path.c_str(), static_cast<DWORD>(std::max<long long>(left, 1)));
    }
    if (handle == INVALID_HANDLE_VALUE) {
        SetError(error, GetLastError() == ERROR_PIPE_BUSY ? std::string("cannot write: the pipe takes no writer")
                                                          : Reason("cannot open the file for writing"));
        return -1;
    }
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_PIPE && type != FILE_TYPE_CHAR) {
        CloseHandle(handle);
        SetError(error, "cannot write into a disk or volume");
        return -1;
    }
    return DescriptorOf(handle, 0);
}

bool WriteStraight(int fd, const FilePieces& pieces, std::string* error)
{
    bool ok = true;
    std::string piece;
    while (ok && pieces(piece))
        ok = WriteAllWaiting(HandleOf(fd), piece, kStreamIdleMs, error);
    if (_close(fd) != 0 && ok) {
        SetError(error, "closing the file failed");
        ok = false;
    }
    return ok;
}

// The temporary file's name in folder: ".NAME.XXXXXX", with NAME shortened where the whole would
// pass the 255 characters a name may have.
std::wstring TemporaryName(const std::wstring& folder, const std::wstring& name, std::mt19937& random)
{
    constexpr std::size_t kNameMax = 255;
    std::wstring base = name.substr(0, kNameMax - 8);
    // Cut between two characters, not inside a surrogate pair.
    if (base.size() < name.size() && !base.empty() && base.back() >= 0xD800 && base.back() <= 0xDBFF)
        base.pop_back();
    static constexpr wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::wstring suffix;
    for (int i = 0; i < 6; ++i)
        suffix += kLetters[random() % 36];
    return folder + L"." + base + L"." + suffix;
}

// A regular file, existing or new, is replaced whole through a temporary file beside it, made
// here. False, with the system's error set, when none can be made.
int OpenReplacement(const SAVETARGET& target, std::wstring& temp, std::string* error)
{
    const std::wstring folder = FolderOf(target.path);
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = TemporaryName(folder, target.path.substr(folder.size()), random);
        const HANDLE handle = CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE)
            return DescriptorOf(handle, 0);
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    const DWORD code = GetLastError();
    SetError(error, Reason("cannot create a file in the folder", code));
    SetLastError(code);
    temp.clear();
    return -1;
}

// Writes the temporary file, flushes it and puts it in the target's place; closes it. A failure
// removes the temporary file.
bool CommitReplacement(int fd, const std::wstring& temp, const std::wstring& path, DWORD replacedAttributes,
                       const FilePieces& pieces, std::string* error)
{
    const bool replacesFile = replacedAttributes != 0;
    const HANDLE handle = HandleOf(fd);
    bool ok = true;
    std::string piece;
    while (ok && pieces(piece))
        ok = WriteAll(handle, piece, error);
    if (ok && !FlushFileBuffers(handle)) {
        SetError(error, Reason("flushing to the disk failed"));
        ok = false;
    }
    if (_close(fd) != 0 && ok) {
        SetError(error, "closing the file failed");
        ok = false;
    }
    // The replaced file's attributes go to the new one (ReplaceFileW does that itself, but not
    // every implementation of it does).
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (ok && replacesFile && (replacedAttributes & kKept) != 0 &&
        !SetFileAttributesW(temp.c_str(), replacedAttributes & kKept)) {
        SetError(error, Reason("cannot set the file's attributes"));
        ok = false;
    }
    if (ok && replacesFile &&
        !ReplaceFileW(path.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                      nullptr, nullptr)) {
        SetError(error, Reason("cannot replace the file"));
        ok = false;
    }
    if (ok && !replacesFile && !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        SetError(error, Reason("cannot replace the file"));
        ok = false;
    }
    if (!ok)
        DeleteFileW(temp.c_str());
    return ok;
}

// A file written in place is opened here; should something other than a file have taken its
// place meanwhile, it is refused.
int OpenInPlace(const SAVETARGET& target, std::string* error)
{
    const HANDLE handle = CreateFileW(target.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetError(error, Reason("cannot open the file for writing"));
        return -1;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        SetError(error, "the file is no longer a regular file");
        CloseHandle(handle);
        return -1;
    }
    return DescriptorOf(handle, 0);
}

// Overwrites the file itself, so that its other links and its settings stay; closes it.
// Everything is formatted before the first byte is written, and the file's room is taken before
// that, so that a full disk leaves it as it was; a failure while writing leaves it damaged.
bool WriteInPlace(int fd, const FilePieces& pieces, std::string* error)
{
    std::string text;
    for (std::string piece; pieces(piece);)
        text += piece;
    const HANDLE handle = HandleOf(fd);
    LARGE_INTEGER size = {};
    size.QuadPart = static_cast<LONGLONG>(text.size());
    LARGE_INTEGER now = {};
    bool ok = GetFileSizeEx(handle, &now) != 0;
    if (!ok)
        SetError(error, Reason("cannot look at the file"));
    if (ok && size.QuadPart > now.QuadPart) {
        FILE_ALLOCATION_INFO room = {};
        room.AllocationSize = size;
        if (!SetFileInformationByHandle(handle, FileAllocationInfo, &room, sizeof room)) {
            SetError(error, Reason("no room for the file"));
            ok = false;
        }
    }
    const LARGE_INTEGER start = {};
    ok = ok && SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) && WriteAll(handle, text, error);
    if (ok && (!SetFilePointerEx(handle, size, nullptr, FILE_BEGIN) || !SetEndOfFile(handle))) {
        SetError(error, Reason("cannot cut the file to its new length"));
        ok = false;
    }
    if (ok && !FlushFileBuffers(handle)) {
        SetError(error, Reason("flushing to the disk failed"));
        ok = false;
    }
    if (_close(fd) != 0 && ok) {
        SetError(error, "closing the file failed");
        ok = false;
    }
    return ok;
}

// Whether the user may write the existing file: it is not read-only, and it opens for writing
// (its security settings allow it, and no other program holds it shut).
bool MayWrite(const SAVETARGET& target, std::string* error)
{
    if ((target.info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetError(error, Reason("cannot write the file", ERROR_ACCESS_DENIED));
        return false;
    }
    const HANDLE handle = CreateFileW(target.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetError(error, Reason("cannot write the file"));
        return false;
    }
    CloseHandle(handle);
    return true;
}

}  // namespace

std::string FileErrorText(int code)
{
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                   reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string text = (n && buffer) ? Utf8FromWide(std::wstring(buffer, n)) : std::string();
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(static_cast<unsigned long>(code)) : text;
}

CFileReader::~CFileReader()
{
    if (m_fd >= 0)
        _close(m_fd);
}

EReadFile CFileReader::Open(const std::string& path, std::int64_t maxSize, int idleMs)
{
    const std::optional<std::wstring> full = SystemPath(path);
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (full)
        handle = CreateFileW(full->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const DWORD code = GetLastError();
    const int fd = handle == INVALID_HANDLE_VALUE ? -1 : DescriptorOf(handle, _O_RDONLY);
    SetLastError(code);
    return Adopt(fd, maxSize, idleMs);
}

EReadFile CFileReader::OpenDescriptor(int fd, std::int64_t maxSize, int idleMs)
{
    // A copy of the handle: the descriptor itself stays open.
    HANDLE copy = nullptr;
    const HANDLE original = HandleOf(fd);
    if (original == INVALID_HANDLE_VALUE || original == nullptr ||
        !DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return Adopt(-1, maxSize, idleMs);
    }
    return Adopt(DescriptorOf(copy, _O_RDONLY), maxSize, idleMs);
}

EReadFile CFileReader::Adopt(int fd, std::int64_t maxSize, int idleMs)
{
    const DWORD code = GetLastError();
    if (m_fd >= 0)
        _close(m_fd);
    m_fd = fd;
    m_bEnd = false;
    m_Total = 0;
    m_MaxSize = maxSize;
    m_IdleMs = idleMs;
    m_nError = 0;
    if (m_fd < 0) {
        m_nError = static_cast<int>(code);
        return m_Result = EReadFile::CannotOpen;
    }
    const HANDLE handle = HandleOf(m_fd);
    m_Result = EReadFile::Ok;
    const DWORD type = GetFileType(handle);
    BY_HANDLE_FILE_INFORMATION info = {};
    if (type == FILE_TYPE_DISK) {
        if (!GetFileInformationByHandle(handle, &info)) {
            m_nError = static_cast<int>(GetLastError());
            m_Result = EReadFile::ReadError;
        } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            m_nError = kDirectoryNotSupported;
            m_Result = EReadFile::ReadError;
        } else if (((std::int64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow) > maxSize) {
            m_Result = EReadFile::TooLarge;
        }
    } else if (type != FILE_TYPE_PIPE && type != FILE_TYPE_CHAR) {
        m_nError = ERROR_INVALID_HANDLE;
        m_Result = EReadFile::ReadError;
    }
    m_bStream = type != FILE_TYPE_DISK;
    if (m_Result != EReadFile::Ok) {
        _close(m_fd);
        m_fd = -1;
    }
    return m_Result;
}

bool CFileReader::WaitForData()
{
    const HANDLE handle = HandleOf(m_fd);
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_IdleMs);
    if (GetFileType(handle) == FILE_TYPE_CHAR) {
        // A console is signalled when input waits; another device (NUL, a COM port) is read as it is.
        DWORD mode = 0;
        if (!GetConsoleMode(handle, &mode) || WaitForSingleObject(handle, static_cast<DWORD>(m_IdleMs)) == WAIT_OBJECT_0)
            return true;
    } else {
        // A pipe says how much waits in it; one whose writer has gone lets the read find its end.
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            DWORD waiting = 0;
            if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr) || waiting > 0)
                return true;
            if (Clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
    }
    m_Result = EReadFile::TimedOut;
    return false;
}

std::size_t CFileReader::Read(char* buffer, std::size_t size)
{
    if (m_fd < 0 || m_bEnd || m_Result != EReadFile::Ok || size == 0)
        return 0;
    // One byte past the limit is asked for, to tell a file of exactly the limit from a longer one.
    const auto room = static_cast<std::uint64_t>(m_MaxSize - m_Total + 1);
    if (size > room)
        size = static_cast<std::size_t>(room);
    if (m_bStream && !WaitForData())
        return 0;
    DWORD got = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30));
    if (!ReadFile(HandleOf(m_fd), buffer, ask, &got, nullptr)) {
        const DWORD code = GetLastError();
        if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_HANDLE_EOF) {
            m_bEnd = true;
            return 0;
        }
        m_nError = static_cast<int>(code);
        m_Result = EReadFile::ReadError;
        return 0;
    }
    if (got == 0) {
        m_bEnd = true;
        return 0;
    }
    m_Total += got;
    if (m_Total > m_MaxSize) {
        m_Result = EReadFile::TooLarge;
        return 0;
    }
    return got;
}

CFileSave::~CFileSave()
{
    if (m_fd >= 0)
        _close(m_fd);
    if (m_Way == EWay::Replace && !m_strTemp.empty())
        if (const std::optional<std::wstring> temp = WideFromUtf8(m_strTemp))
            DeleteFileW(temp->c_str());
}

bool CFileSave::Open(const std::string& path, std::string* error)
{
    if (path.empty()) {
        SetError(error, "empty path");
        return false;
    }
    SAVETARGET target;
    if (!ResolveTarget(path, target, error))
        return false;
    m_strTarget = Utf8FromWide(target.path);
    if (target.device) {
        m_fd = OpenStraight(target, error);
        m_Way = EWay::Straight;
    } else if (target.exists && (target.info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        SetError(error, "it is a folder");
        return false;
    } else {
        // An existing file the user may write is replaced whole where it can be, and written in
        // place where its name cannot go to a new file: it has other links, or the folder
        // takes no new file.
        if (target.exists && !MayWrite(target, error))
            return false;
        bool folderShut = false;
        if (!target.exists || target.info.nNumberOfLinks <= 1) {
            std::wstring temp;
            std::string why;
            m_fd = OpenReplacement(target, temp, &why);
            folderShut = m_fd < 0 && target.exists && GetLastError() == ERROR_ACCESS_DENIED;
            if (m_fd < 0 && !folderShut) {
                SetError(error, why);
                return false;
            }
            m_strTemp = Utf8FromWide(temp);
            m_nMode = target.exists ? target.info.dwFileAttributes : 0;
            m_Way = EWay::Replace;
        }
        if (m_fd < 0) {
            m_fd = OpenInPlace(target, error);
            m_Way = EWay::InPlace;
        }
    }
    if (m_fd < 0)
        m_Way = EWay::None;
    return m_fd >= 0;
}

bool CFileSave::Commit(const FilePieces& pieces, std::string* error)
{
    // Each way closes the descriptor itself, and a replacement that fails removes its temporary
    // file: nothing is left for the destructor.
    const int fd = m_fd;
    const EWay way = m_Way;
    m_fd = -1;
    m_Way = EWay::None;
    switch (way) {
    case EWay::Replace:
        return CommitReplacement(fd, WideFromUtf8(m_strTemp).value_or(std::wstring()),
                                 WideFromUtf8(m_strTarget).value_or(std::wstring()), m_nMode, pieces, error);
    case EWay::InPlace:
        return WriteInPlace(fd, pieces, error);
    case EWay::Straight:
        return WriteStraight(fd, pieces, error);
    case EWay::None:
        break;
    }
    SetError(error, "nothing was opened to write");
    return false;
}

bool WritePieces(int fd, const FilePieces& pieces, std::string* error)
{
    // Straight to the handle, past the C runtime, which would turn each LF of a text-mode stream
    // into CR LF: the HEX text has its CR LF already.
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        SetError(error, Reason("write failed", ERROR_INVALID_HANDLE));
        return false;
    }
    std::string piece;
    while (pieces(piece))
        if (!WriteAll(handle, piece, error))
            return false;
    return true;
}
