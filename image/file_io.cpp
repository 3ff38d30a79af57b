// The part of file access that is the same on every system; the system's own part is in
// file_io_posix.cpp and file_io_windows.cpp.
#include "image/file_io.h"

#include "image/file_error.h"

// Only the open and read failures use error; the other results carry their whole reason in the
// text. Ok gives an empty string.
std::string ReadFailureText(const std::string& name, EReadFile result, int error)
{
    switch (result) {
    case EReadFile::Ok:
        break;
    case EReadFile::CannotOpen:
        return "cannot open " + name + ": " + FileErrorText(error);
    case EReadFile::ReadError:
        return "cannot read " + name + ": " + FileErrorText(error);
    case EReadFile::TooLarge:
        return "cannot read " + name + ": too large for a HEX file of this board";
    case EReadFile::TimedOut:
        return "cannot read " + name + ": nothing arrived to read for " + std::to_string(kStreamIdleMs / 1000) +
               " s (nothing writes to it)";
    }
    return "";
}

EReadFile ReadWholeFile(const std::string& path, std::int64_t maxSize, std::string& text)
{
    text.clear();
    CFileReader reader;
    if (reader.Open(path, maxSize) != EReadFile::Ok)
        return reader.Result();
    char chunk[64 * 1024];
    // Read returns 0 both at the end and on failure, so only Result, asked after the loop, tells
    // them apart.
    while (const std::size_t got = reader.Read(chunk, sizeof chunk))
        text.append(chunk, got);
    // Chunks read before the failure are already in text, for example when a stream passes maxSize
    // midway.
    if (reader.Result() != EReadFile::Ok)
        text.clear();
    return reader.Result();
}

bool SaveFile(const std::string& path, const FilePieces& pieces, std::string* error)
{
    CFileSave save;
    // Commit runs only after a successful Open, so pieces is never called for a target that was
    // refused.
    return save.Open(path, error) && save.Commit(pieces, error);
}

bool SaveFile(const std::string& path, std::string_view data, std::string* error)
{
    bool given = false;
    return SaveFile(
        path,
        [&](std::string& piece) {
            // The second call ends the content. Empty data still yields one empty piece first,
            // which saves an empty file.
            if (given)
                return false;
            piece.assign(data);
            given = true;
            return true;
        },
        error);
}

