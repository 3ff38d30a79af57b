#include "image/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

EReadFile ReadWholeFile(const std::string& path, std::int64_t maxSize, std::string& text)
{
    text.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return EReadFile::CannotOpen;
    struct stat info {};
    std::int64_t expected = 0;
    if (fstat(fileno(file), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            std::fclose(file);
            return EReadFile::ReadError;
        }
        if (S_ISREG(info.st_mode))
            expected = info.st_size;
    }
    if (expected > maxSize) {
        std::fclose(file);
        return EReadFile::TooLarge;
    }
    // One read of the size the file has, then on to the end in chunks: the file may have grown,
    // or be no regular file at all.
    EReadFile result = EReadFile::Ok;
    std::size_t have = 0;
    std::size_t want = static_cast<std::size_t>(expected) + 1;
    for (;;) {
        if (static_cast<std::int64_t>(have + want) > maxSize + 1)
            want = static_cast<std::size_t>(maxSize + 1) - have;
        text.resize(have + want);
        const std::size_t got = std::fread(text.data() + have, 1, want, file);
        have += got;
        if (static_cast<std::int64_t>(have) > maxSize) {
            result = EReadFile::TooLarge;
            break;
        }
        if (got < want) {
            if (std::ferror(file))
                result = EReadFile::ReadError;
            break;
        }
        want = 1 << 20;
    }
    text.resize(have);
    std::fclose(file);
    if (result != EReadFile::Ok)
        text.clear();
    return result;
}

namespace {
std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

void SetError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}
}  // namespace

bool WriteFileReplacing(const std::string& path, std::string_view data, std::string* error)
{
    if (path.empty()) {
        SetError(error, "empty path");
        return false;
    }
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = folder + "." + name + ".XXXXXX";
    std::vector<char> templ(temp.begin(), temp.end());
    templ.push_back('\0');

    const int fd = mkstemp(templ.data());
    if (fd < 0) {
        SetError(error, Reason("cannot create a file in the folder"));
        return false;
    }
    temp.assign(templ.data());

    // A new file gets the usual mode for documents; a replaced file keeps its own.
    struct stat existing {};
    mode_t mode = 0666;
    if (stat(path.c_str(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }

    bool ok = fchmod(fd, mode) == 0;
    if (!ok)
        SetError(error, Reason("cannot set the file's permissions"));
    const char* next = data.data();
    std::size_t left = data.size();
    while (ok && left > 0) {
        const ssize_t written = write(fd, next, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            SetError(error, Reason("write failed"));
            ok = false;
            break;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    if (ok && fsync(fd) != 0) {
        SetError(error, Reason("flushing to the disk failed"));
        ok = false;
    }
    if (close(fd) != 0 && ok) {
        SetError(error, Reason("closing the file failed"));
        ok = false;
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        SetError(error, Reason("cannot replace the file"));
        ok = false;
    }
    if (!ok)
        unlink(temp.c_str());
    return ok;
}
