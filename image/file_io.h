// The few file operations the image code needs, kept apart so that the platform calls live in
// one place: reading a file piece by piece without ever waiting long, and saving a file the way
// users expect (links followed, regular files replaced whole, devices and FIFOs written straight).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

enum class EReadFile { Ok, CannotOpen, ReadError, TooLarge, TimedOut };

// How long a read from a FIFO, a character device or a socket waits for its next piece before it
// gives up (a FIFO that nothing writes to).
constexpr int kStreamIdleMs = 2000;

// Anything that hands out bytes in order. Read fills up to size bytes and returns how many it
// gave; 0 means the end, or a failure when Failed says so.
class IByteSource {
public:
    virtual ~IByteSource() = default;
    virtual std::size_t Read(char* buffer, std::size_t size) = 0;
    virtual bool Failed() const { return false; }
};

// Reads one file. A regular file larger than the limit is refused before anything is read; any
// other file (a FIFO, a character device) is read as its bytes come, never past the limit, and
// waits at most the idle time for each piece, so that no read blocks for long.
class CFileReader : public IByteSource {
public:
    CFileReader() = default;
    ~CFileReader() override;
    CFileReader(const CFileReader&) = delete;
    CFileReader& operator=(const CFileReader&) = delete;

    // Opens path (a folder gives ReadError). Anything but Ok leaves nothing to read.
    EReadFile Open(const std::string& path, std::int64_t maxSize, int idleMs = kStreamIdleMs);
    // Reads an open descriptor (standard input) the same way, through a copy of it: the
    // descriptor itself stays open and keeps its flags.
    EReadFile OpenDescriptor(int fd, std::int64_t maxSize, int idleMs = kStreamIdleMs);
    // Up to size bytes; 0 at the end of the file or after a failure (Result tells which).
    std::size_t Read(char* buffer, std::size_t size) override;
    bool Failed() const override { return m_Result != EReadFile::Ok; }
    // Ok until opening or a read failed; then why.
    EReadFile Result() const { return m_Result; }
    // The system's error code of a failed open or read (errno; on Windows GetLastError's), 0 for
    // TooLarge and TimedOut.
    int Error() const { return m_nError; }

private:
    EReadFile Adopt(int fd, std::int64_t maxSize, int idleMs);
    bool WaitForData();

    int m_fd = -1;  // a descriptor of the C runtime (on Windows, over the file's handle)
    bool m_bStream = false;
    bool m_bEnd = false;
    std::int64_t m_MaxSize = 0;
    std::int64_t m_Total = 0;
    int m_IdleMs = kStreamIdleMs;
    EReadFile m_Result = EReadFile::CannotOpen;
    int m_nError = 0;
};

// What went wrong with reading a file, with the system's reason: "cannot open app.hex: No such
// file or directory", "cannot read hexes: Is a directory", "cannot read app.hex: nothing arrived
// to read for 2 s (nothing writes to it)". name is how the file is named to the user.
std::string ReadFailureText(const std::string& name, EReadFile result, int error);

// Reads the whole file as raw bytes, as CFileReader does. On failure text is empty.
EReadFile ReadWholeFile(const std::string& path, std::int64_t maxSize, std::string& text);

// Produces a file's content piece by piece: each call replaces piece with the next piece and
// returns false once there is nothing more.
using FilePieces = std::function<bool(std::string& piece)>;

// Saves content at path. A symbolic link is followed (also one that points to no file yet) and
// stays a link. A regular file is written to a temporary file in its own folder, flushed to the
// disk and renamed over the target, and the folder is flushed after it, so the target holds either
// its old content or all of the new; an existing target keeps its permission bits, and its owner
// and group where the process may set them (set-user-ID and set-group-ID only for the same owner).
// A file with more than one link, or one in a folder where the user may not replace it, is
// written in place once the whole content is ready, so its links, owner and mode stay; such a
// save is not atomic. A FIFO or character device is written straight into (waiting a short time
// for a FIFO's reader). A target the user may not write, a folder, a block device or a socket is
// refused before anything is written. On failure the reason goes to error when given and no
// temporary file stays; only a save in place that fails while writing leaves the file damaged.
bool SaveFile(const std::string& path, const FilePieces& pieces, std::string* error);
bool SaveFile(const std::string& path, std::string_view data, std::string* error);

// SaveFile in two steps, so that a target that cannot be written is known before its content is
// made (before a board is read): Open resolves the target and opens what will be written (the
// temporary file beside a regular file, the file to write in place, the FIFO or device) and
// refuses what SaveFile refuses; Commit writes the content and finishes as SaveFile does. A save
// that was opened and is not committed leaves nothing behind: its temporary file is removed.
class CFileSave {
public:
    CFileSave() = default;
    ~CFileSave();
    CFileSave(const CFileSave&) = delete;
    CFileSave& operator=(const CFileSave&) = delete;

    bool Open(const std::string& path, std::string* error);
    // Once, after a successful Open.
    bool Commit(const FilePieces& pieces, std::string* error);

private:
    enum class EWay { None, Replace, InPlace, Straight };

    EWay m_Way = EWay::None;
    int m_fd = -1;             // a descriptor of the C runtime (on Windows, over the file's handle)
    std::string m_strTarget;   // where the content goes, every link followed
    std::string m_strTemp;     // the temporary file of a replacement
    unsigned m_nMode = 0;      // the replacement's permission bits (Windows: the replaced file's
                               // attributes, 0 for a new file)
};

// Writes every piece to an open descriptor (standard output) and leaves it open. A reader that
// goes away gives an error, not a signal.
bool WritePieces(int fd, const FilePieces& pieces, std::string* error);
