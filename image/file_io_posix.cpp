// Files on POSIX systems: descriptors opened without blocking, poll for FIFOs and devices, a
// replacement through mkostemp, fsync and rename, and SIGPIPE held back while a pipe is written.
#include "image/file_io.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image/file_error.h"

namespace {

std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

void SetError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

// Waits for the descriptor to become ready for events, at most ms; false on a time-out.
bool WaitFor(int fd, short events, int ms)
{
    pollfd entry{fd, events, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        const int ready = poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return ready != 0;
    }
}

// While it lives, a reader that leaves a pipe makes a write fail with EPIPE instead of ending
// the program with SIGPIPE. A SIGPIPE raised meanwhile is taken off the thread before the old
// mask comes back; one that was pending before stays pending.
class CSigPipeGuard {
public:
    CSigPipeGuard()
    {
        sigemptyset(&m_Set);
        sigaddset(&m_Set, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_bWasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_Set, &m_Old);
    }
    ~CSigPipeGuard()
    {
        if (!m_bWasPending) {
            const timespec zero{};
            while (sigtimedwait(&m_Set, nullptr, &zero) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_Old, nullptr);
    }
    CSigPipeGuard(const CSigPipeGuard&) = delete;
    CSigPipeGuard& operator=(const CSigPipeGuard&) = delete;

private:
    sigset_t m_Set;
    sigset_t m_Old;
    bool m_bWasPending = false;
};

// Writes all of data. On a non-blocking descriptor it waits at most idleMs for room each time.
bool WriteAll(int fd, std::string_view data, int idleMs, std::string* error)
{
    const char* next = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t written = write(fd, next, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd, POLLOUT, idleMs)) {
                SetError(error, "write failed: nothing has read from it for " + std::to_string(idleMs / 1000) + " s");
                return false;
            }
            continue;
        }
        if (written <= 0) {
            SetError(error, Reason("write failed"));
            return false;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

bool WriteAllPieces(int fd, const FilePieces& pieces, int idleMs, std::string* error)
{
    std::string piece;
    while (pieces(piece))
        if (!WriteAll(fd, piece, idleMs, error))
            return false;
    return true;
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Where a save really goes: path with every symbolic link followed, and whether a file is there.
struct SAVETARGET {
    std::string path;
    bool exists = false;
    struct stat info {};
};

bool ResolveTarget(const std::string& path, SAVETARGET& target, std::string* error)
{
    constexpr int kMaxLinks = 40; // as the system's own path lookup allows
    std::string current = path;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0) {
            if (errno != ENOENT) {
                SetError(error, Reason("cannot look at the file"));
                return false;
            }
            target.path = current;
            target.exists = false;
            return true;
        }
        if (!S_ISLNK(info.st_mode)) {
            target.path = current;
            target.exists = true;
            target.info = info;
            return true;
        }
        std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size + 1 : PATH_MAX), '\0');
        const ssize_t got = readlink(current.c_str(), link.data(), link.size());
        if (got < 0) {
            SetError(error, Reason("cannot read the symbolic link"));
            return false;
        }
        link.resize(static_cast<std::size_t>(got));
        current = !link.empty() && link[0] == '/' ? link : FolderOf(current) + link;
    }
    errno = ELOOP;
    SetError(error, Reason("cannot follow the symbolic link"));
    return false;
}

// A FIFO or character device takes the content as it is written; nothing is replaced. Opening a
// FIFO for writing without blocking fails while nothing reads from it; its reader gets a short
// time to come.
int OpenStraight(const SAVETARGET& target, std::string* error)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStreamIdleMs);
    int fd = -1;
    for (;;) {
        fd = open(target.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0 || errno != ENXIO || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0)
        SetError(error, errno == ENXIO ? std::string("cannot write: nothing reads from the FIFO")
                                       : Reason("cannot open the file for writing"));
    return fd;
}

// Writes into the FIFO or device and closes it.
bool WriteStraight(int fd, const FilePieces& pieces, std::string* error)
{
    CSigPipeGuard guard;
    bool ok = WriteAllPieces(fd, pieces, kStreamIdleMs, error);
    if (close(fd) != 0 && ok) {
        SetError(error, Reason("closing the file failed"));
        ok = false;
    }
    return ok;
}

// The temporary file's name pattern in folder: ".NAME.XXXXXX", with NAME shortened where the
// whole would pass the folder's limit for a name.
std::string TemporaryPattern(const std::string& folder, const std::string& name)
{
    long limit = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0)
        limit = NAME_MAX;
    const std::size_t room = limit > 8 ? static_cast<std::size_t>(limit) - 8 : 0;
    std::string base = name.substr(0, room);
    if (base.size() < name.size()) {
        // Cut on a character boundary of UTF-8, so the name stays valid text.
        while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80)
            base.pop_back();
        if (!base.empty() && static_cast<unsigned char>(base.back()) >= 0xC0)
            base.pop_back();
    }
    return folder + "." + base + ".XXXXXX";
}

// Gives the temporary file the replaced file's owner and group where this process may: only the
// superuser may give a file away, but a user may give it a group they belong to. Returns the
// mode for it: set-user-ID and set-group-ID go only to a file of the same owner (and group).
mode_t KeepOwner(int fd, const struct stat& old)
{
    if (fchown(fd, old.st_uid, old.st_gid) != 0 && errno == EPERM &&
        fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // The group is not one of the user's: the new file keeps the user's own.
    }
    mode_t mode = old.st_mode & 07777;
    struct stat now {};
    if (fstat(fd, &now) != 0 || now.st_uid != old.st_uid)
        mode &= ~(S_ISUID | S_ISGID);
    else if (now.st_gid != old.st_gid)
        mode &= ~S_ISGID;
    return mode;
}

// Flushes the folder, so that after a power loss the name leads to the new file and not back to
// the old one.
bool SyncFolder(const std::string& folder, std::string* error)
{
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true;  // a folder the user may not read cannot be flushed; the rename is done
    // Some file systems have nothing to flush for a folder and say so.
    const bool ok = fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    if (!ok)
        SetError(error, Reason("flushing the folder to the disk failed"));
    close(fd);
    return ok;
}

// A regular file, existing or new, is replaced whole through a temporary file beside it, made
// here; mode is what the file will have.
int OpenReplacement(const SAVETARGET& target, std::string& temp, mode_t& mode, std::string* error)
{
    const std::string folder = FolderOf(target.path);
    const std::string pattern = TemporaryPattern(folder, target.path.substr(folder.size()));
    std::vector<char> templ(pattern.begin(), pattern.end());
    templ.push_back('\0');
    const int fd = mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0) {
        SetError(error, Reason("cannot create a file in the folder"));
        return -1;
    }
    temp = templ.data();

    // A new file gets the usual mode for documents; a replaced file keeps its own.
    mode = 0666;
    if (target.exists) {
        mode = KeepOwner(fd, target.info);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    return fd;
}

// Flushes a written file to the disk and closes it, whatever came before (ok: the writes did);
// false, with the reason, when they did not or either step fails.
bool FlushAndClose(int fd, bool ok, std::string* error)
{
    if (ok && fsync(fd) != 0) {
        SetError(error, Reason("flushing to the disk failed"));
        ok = false;
    }
    if (close(fd) != 0 && ok) {
        SetError(error, Reason("closing the file failed"));
        ok = false;
    }
    return ok;
}

// Writes the temporary file, flushes it and renames it over the target; closes it. A failure
// removes the temporary file.
bool CommitReplacement(int fd, const std::string& temp, const std::string& path, mode_t mode,
                       const FilePieces& pieces, std::string* error)
{
    // The disk starts writing each megabyte as soon as it is written, so that the flush at the
    // end has little left to wait for.
    constexpr off_t kWritebackStep = 1 << 20;
    off_t written = 0;
    off_t started = 0;
    bool ok = true;
    std::string piece;
    while (ok && pieces(piece)) {
        ok = WriteAll(fd, piece, -1, error);
        written += static_cast<off_t>(piece.size());
        if (ok && written - started >= kWritebackStep) {
            sync_file_range(fd, started, written - started, SYNC_FILE_RANGE_WRITE);
            started = written;
        }
    }
    // After the writes: a write by an ordinary user clears set-user-ID and set-group-ID.
    if (ok && fchmod(fd, mode) != 0) {
        SetError(error, Reason("cannot set the file's permissions"));
        ok = false;
    }
    ok = FlushAndClose(fd, ok, error);
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        SetError(error, Reason("cannot replace the file"));
        ok = false;
    }
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    return SyncFolder(FolderOf(path), error);
}

// Whether a new file may take the existing file's name: the name is the file's only link, and
// the folder lets this user add and remove names (a sticky folder only for the owner of the file
// or of the folder).
bool MayReplace(const SAVETARGET& target)
{
    if (target.info.st_nlink > 1)
        return false;
    const std::string folder = FolderOf(target.path);
    const char* where = folder.empty() ? "." : folder.c_str();
    struct stat info {};
    if (faccessat(AT_FDCWD, where, W_OK | X_OK, AT_EACCESS) != 0 || stat(where, &info) != 0)
        return false;
    const uid_t user = geteuid();
    return (info.st_mode & S_ISVTX) == 0 || user == 0 || user == info.st_uid || user == target.info.st_uid;
}

// A file written in place is opened here, without blocking: should a FIFO have taken the file's
// place meanwhile, it is refused.
int OpenInPlace(const SAVETARGET& target, std::string* error)
{
    const int fd = open(target.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        SetError(error, Reason("cannot open the file for writing"));
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        SetError(error, "the file is no longer a regular file");
        close(fd);
        return -1;
    }
    return fd;
}

// Overwrites the file itself, so that its other links, its owner and its mode stay; closes it.
// Everything is formatted before the first byte is written, and the file's room is taken before
// that, so that a full disk leaves it as it was; a failure while writing leaves it damaged.
bool WriteInPlace(int fd, const FilePieces& pieces, std::string* error)
{
    std::string text;
    for (std::string piece; pieces(piece);)
        text += piece;
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!ok)
        SetError(error, "the file is no longer a regular file");
    const off_t size = static_cast<off_t>(text.size());
    if (ok && size > info.st_size) {
        const int reserved = posix_fallocate(fd, info.st_size, size - info.st_size);
        if (reserved == ENOSPC || reserved == EDQUOT || reserved == EFBIG) {
            if (ftruncate(fd, info.st_size) != 0) {
                // The file keeps its content; only zero bytes may remain after it.
            }
            errno = reserved;
            SetError(error, Reason("no room for the file"));
            ok = false;
        }
    }
    ok = ok && WriteAll(fd, text, -1, error);
    if (ok && ftruncate(fd, size) != 0) {
        SetError(error, Reason("cannot cut the file to its new length"));
        ok = false;
    }
    // A write by an ordinary user clears set-user-ID and set-group-ID; the owner gets them back.
    if (ok && info.st_uid == geteuid() && fchmod(fd, info.st_mode & 07777) != 0) {
        SetError(error, Reason("cannot set the file's permissions"));
        ok = false;
    }
    ok = FlushAndClose(fd, ok, error);
    return ok;
}

}  // namespace

CFileReader::~CFileReader()
{
    if (m_fd >= 0)
        close(m_fd);
}

EReadFile CFileReader::Open(const std::string& path, std::int64_t maxSize, int idleMs)
{
    // Without blocking: opening a FIFO would otherwise wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    return Adopt(fd, maxSize, idleMs);
}

EReadFile CFileReader::OpenDescriptor(int fd, std::int64_t maxSize, int idleMs)
{
    // A copy shares the file's flags with the original, so none are changed: a descriptor that
    // blocks is read only once poll says that something is there.
    return Adopt(fcntl(fd, F_DUPFD_CLOEXEC, 0), maxSize, idleMs);
}

EReadFile CFileReader::Adopt(int fd, std::int64_t maxSize, int idleMs)
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = fd;
    m_bEnd = false;
    m_Total = 0;
    m_MaxSize = maxSize;
    m_IdleMs = idleMs;
    m_nError = 0;
    if (m_fd < 0) {
        m_nError = errno;
        return m_Result = EReadFile::CannotOpen;
    }
    struct stat info {};
    m_Result = EReadFile::Ok;
    if (fstat(m_fd, &info) != 0) {
        m_nError = errno;
        m_Result = EReadFile::ReadError;
    } else if (S_ISDIR(info.st_mode)) {
        m_nError = EISDIR;
        m_Result = EReadFile::ReadError;
    } else if (S_ISREG(info.st_mode) && info.st_size > maxSize) {
        m_Result = EReadFile::TooLarge;
    }
    m_bStream = !S_ISREG(info.st_mode);
    if (m_Result != EReadFile::Ok) {
        close(m_fd);
        m_fd = -1;
    }
    return m_Result;
}

bool CFileReader::WaitForData()
{
    if (WaitFor(m_fd, POLLIN, m_IdleMs))
        return true;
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
    for (;;) {
        if (m_bStream && !WaitForData())
            return 0;
        const ssize_t got = read(m_fd, buffer, size);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (got < 0) {
            m_nError = errno;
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
        return static_cast<std::size_t>(got);
    }
}

CFileSave::~CFileSave()
{
    if (m_fd >= 0)
        close(m_fd);
    if (m_Way == EWay::Replace && !m_strTemp.empty())
        unlink(m_strTemp.c_str());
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
    m_strTarget = target.path;
    if (!target.exists || S_ISREG(target.info.st_mode)) {
        // An existing file the user may write is replaced whole where it can be, and written in
        // place where its name cannot go to a new file.
        if (target.exists && faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) {
            SetError(error, Reason("cannot write the file"));
            return false;
        }
        if (!target.exists || MayReplace(target)) {
            mode_t mode = 0;
            m_fd = OpenReplacement(target, m_strTemp, mode, error);
            m_nMode = mode;
            m_Way = EWay::Replace;
        } else {
            m_fd = OpenInPlace(target, error);
            m_Way = EWay::InPlace;
        }
    } else if (S_ISFIFO(target.info.st_mode) || S_ISCHR(target.info.st_mode)) {
        m_fd = OpenStraight(target, error);
        m_Way = EWay::Straight;
    } else {
        SetError(error, S_ISDIR(target.info.st_mode) ? "it is a folder" : "cannot write into a block device or socket");
        return false;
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
        return CommitReplacement(fd, m_strTemp, m_strTarget, static_cast<mode_t>(m_nMode), pieces, error);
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
    CSigPipeGuard guard;
    return WriteAllPieces(fd, pieces, kStreamIdleMs, error);
}

std::string FileErrorText(int code) { return std::strerror(code); }
