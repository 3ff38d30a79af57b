// The virtual board's files on POSIX systems.
#include "sim/vboard_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vboard_files {

namespace {

// Unset and set to nothing both come out as an empty string, so callers need only one test for
// having no runtime folder.
std::string RuntimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime ? runtime : std::string();
}

// Without a runtime folder the key goes into a folder of the user's own under /tmp.
std::string PrivateTmpFolder()
{
    // The uid keeps the users of the shared /tmp apart: uid 1000 gets /tmp/ferrow-vboard-1000.
    // MakeKeyFolder makes and checks this folder.
    return "/tmp/ferrow-vboard-" + std::to_string(::getuid());
}

// A fresh name beside path for a temporary file.
std::string TemporaryBeside(const std::string& path)
{
    // The process id keeps processes apart, the counter keeps calls within one process apart,
    // threads included. In process 321 the first name for a/key is a/key.tmp.321.0. A dead process
    // may have left such a name behind, so callers open it with O_EXCL.
    static std::atomic<unsigned> serial{0};
    return path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(serial++);
}

// Goes on after short writes and interrupting signals until all size bytes are out. On false errno
// tells why and part of the data may be in the file, so callers unlink it.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing sets no errno; without this the caller's message would
            // show a stale one.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

// Flushes the folder that holds path, so that a rename in it survives a power loss.
bool FlushFolderOf(const std::string& path, std::string* why)
{
    const std::size_t slash = path.rfind('/');
    // Three cases: key gives ".", /key gives "/", and /a/key gives /a.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *why = folder + ": " + std::strerror(errno);
        return false;
    }
    const bool flushed = ::fsync(fd) == 0;
    // Kept before close, which may change errno.
    const int err = errno;
    ::close(fd);
    if (!flushed) {
        *why = folder + ": " + std::strerror(err);
        return false;
    }
    return true;
}

} // namespace

std::string DefaultAddress()
{
    if (const std::string runtime = RuntimeFolder(); !runtime.empty())
        return runtime + "/ferrow-vboard.sock";
    return "/tmp/ferrow-vboard-" + std::to_string(::getuid()) + ".sock";
}

std::string KeyPath()
{
    // A variable set to nothing counts as unset. MakeKeyFolder repeats these tests, so a change in
    // the order of places must be made in both.
    if (const char* named = std::getenv(kKeyFileEnv); named && *named)
        return named;
    if (const std::string runtime = RuntimeFolder(); !runtime.empty())
        return runtime + "/ferrow-vboard.key";
    return PrivateTmpFolder() + "/ferrow-vboard.key";
}

bool MakeKeyFolder(std::string* why)
{
    // Only the case in which KeyPath falls back to /tmp gets past this line.
    if (const char* named = std::getenv(kKeyFileEnv); (named && *named) || !RuntimeFolder().empty())
        return true; // the user's own already
    const std::string folder = PrivateTmpFolder();
    // EEXIST is let through, since the folder stays from earlier runs; the check below decides
    // whether it will do.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        *why = "cannot create " + folder + ": " + std::strerror(errno);
        return false;
    }
    // Someone else may have made it first, to read what is put there.
    struct stat st;
    // lstat looks at a symbolic link itself, which then fails S_ISDIR whatever it points to. The
    // mask 077 covers the bits of group and others: mode 0700 leaves 0, mode 0750 leaves 050 and
    // is refused.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0) {
        *why = folder + " is not a folder of this user's alone";
        return false;
    }
    return true;
}

bool ReadPrivateFile(const std::string& path, std::string& text, bool& missing, std::string* why)
{
    constexpr std::size_t kMaxSize = 4096;
    missing = false;
    // O_NONBLOCK keeps open from hanging on a FIFO, which the S_ISREG test then refuses.
    // O_NOFOLLOW turns a link into ELOOP, reported below as EPERM.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // Only ENOENT counts as missing, because VBoardEnsureKey makes a new key on that alone.
        missing = errno == ENOENT;
        *why = path + ": " + std::strerror(errno == ELOOP ? EPERM : errno);
        return false;
    }
    struct stat st;
    // Asked of the open descriptor, not of the path, so the file that is judged is the one that is
    // read even if the path changes in between.
    const bool plain = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!plain || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        *why = path + (plain ? ": others may read it" : ": not a regular file");
        ::close(fd);
        return false;
    }
    char buffer[kMaxSize];
    ssize_t n;
    do
        n = ::read(fd, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    const int err = errno;
    ::close(fd);
    if (n < 0) {
        *why = path + ": " + std::strerror(err);
        return false;
    }
    // An empty file gives empty text and true; judging the content is left to the caller.
    text.assign(buffer, std::size_t(n));
    return true;
}

bool CreatePrivateFile(const std::string& path, const std::string& text, bool& exists, std::string* why)
{
    exists = false;
    // Written under a name of its own, then linked to its name: link never replaces a file, so
    // of servers that start at once the first one's file stays, and nobody reads half a file.
    const std::string temp = TemporaryBeside(path);
    // The mode is given at creation, so there is no moment at which others could open the file.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = temp + ": " + std::strerror(errno);
        return false;
    }
    // The flush comes before the link, so the final name never stands for bytes that are not on
    // the disk yet.
    const bool written = WriteAll(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) &&
                         ::fsync(fd) == 0;
    const int writeErr = errno;
    ::close(fd);
    const bool linked = written && ::link(temp.c_str(), path.c_str()) == 0;
    // Kept before unlink, which may change errno. After a good link the file has two names and
    // unlink drops only the temporary one.
    const int linkErr = errno;
    ::unlink(temp.c_str());
    if (linked)
        return true;
    // linkErr means something only when the write succeeded, since link is not tried otherwise.
    exists = written && linkErr == EEXIST;
    *why = (written ? path : temp) + ": " + std::strerror(written ? linkErr : writeErr);
    return false;
}

// A span of 600 bytes takes calls of 256, 256 and 88. On false the first part may be filled
// already.
bool RandomBytes(std::span<std::uint8_t> bytes)
{
    // getentropy hands out at most 256 bytes a call.
    for (std::size_t done = 0; done < bytes.size(); done += 256)
        if (::getentropy(bytes.data() + done, std::min<std::size_t>(256, bytes.size() - done)) != 0)
            return false;
    return true;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t maxSize, std::string* why)
{
    // A state file is ours alone: a link in its place is refused rather than followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        *why = path + ": " + std::strerror(errno == ELOOP ? EPERM : errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = path + ": not a regular file";
        ::close(fd);
        return false;
    }
    // Cleared only once the file has passed the checks. A later failure leaves part of the content
    // here, so bytes counts only on true.
    bytes.clear();
    std::uint8_t chunk[8192];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *why = path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + n);
        // Tested on what was really read, so a file that grows meanwhile is caught too. Exactly
        // maxSize bytes still pass.
        if (bytes.size() > maxSize) {
            *why = path + ": too large for a board state";
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* why)
{
    std::string temp;
    int fd = -1;
    // Each try takes the next serial number, which gets past names left over from a dead process
    // with the same id. Another error would not be cured by a new name and ends the loop.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = TemporaryBeside(path);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        *why = temp + ": " + std::strerror(errno);
        return false;
    }
    if (!WriteAll(fd, bytes.data(), bytes.size())) {
        *why = temp + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    // The descriptor is closed however the flush went.
    const bool synced = ::fsync(fd) == 0;
    int err = errno;
    // Some file systems report a failed write only at close, so that counts as a failure too. When
    // both calls fail, the error of fsync is the one told.
    const bool closed = ::close(fd) == 0;
    if (synced && !closed)
        err = errno;
    if (!synced || !closed) {
        *why = temp + ": " + std::strerror(err);
        ::unlink(temp.c_str());
        return false;
    }
    // Readers find either the old file or the new one, since rename swaps them in one step. It
    // works only within one file system, hence the temporary in the same folder.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        *why = path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    // False from here means that the new file is in place but its folder entry may not survive a
    // power loss.
    return FlushFolderOf(path, why);
}

bool MakeStateFolder(const std::string& path, std::string* why)
{
    struct stat st;
    // stat follows links, so a link to a folder will do. mkdir makes the last folder only and
    // fails when its parent is missing.
    if (::stat(path.c_str(), &st) != 0) {
        if (::mkdir(path.c_str(), 0700) != 0) {
            *why = "cannot create the state folder " + path + ": " + std::strerror(errno);
            return false;
        }
    } else if (!S_ISDIR(st.st_mode)) {
        *why = "the state folder " + path + " is not a folder";
        return false;
    }
    return true;
}

} // namespace vboard_files
