// The virtual board's files, one file per system (vboard_files_posix.cpp,
// vboard_files_windows.cpp): the boards' state files, written whole or not at all, and what
// belongs to one user: the address used when none is given, and the key of TCP connections.
// Paths are UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vboard_files {

// The address servers and clients use when none is given ($KORVAAPI_VIRTUAL aside): on POSIX
// systems $XDG_RUNTIME_DIR/ferrow-vboard.sock, else /tmp/ferrow-vboard-<uid>.sock; on Windows
// tcp:127.0.0.1:47630.
std::string DefaultAddress();

// The environment variable that names another key file, for both ends (a server on Linux and
// its clients under wine share one so).
constexpr const char* kKeyFileEnv = "FERROW_VBOARD_KEY";
// Where this user's key of TCP connections lives: $FERROW_VBOARD_KEY when set, else
// $XDG_RUNTIME_DIR/ferrow-vboard.key, else /tmp/ferrow-vboard-<uid>/ferrow-vboard.key (POSIX);
// %LOCALAPPDATA%\ferrow\vboard.key (Windows).
std::string KeyPath();
// Makes the folder of KeyPath when it is missing, for this user alone (a folder named by
// $FERROW_VBOARD_KEY is the user's to make). False, with why, when it cannot, or when the folder
// there belongs to someone else or others may enter it.
bool MakeKeyFolder(std::string* why);
// Reads a small file that only this user may read. False, with why, when it is missing (missing
// then true), is not a plain file, or others may read it.
bool ReadPrivateFile(const std::string& path, std::string& text, bool& missing, std::string* why);
// Creates a file that only this user may read, with text, all at once: nobody sees it half
// written. False when it cannot (why), or when the file exists already (exists then true; it
// is left as it is).
bool CreatePrivateFile(const std::string& path, const std::string& text, bool& exists, std::string* why);
// Fills bytes from the system's source of random numbers; false when it cannot.
bool RandomBytes(std::span<std::uint8_t> bytes);

// Whether anything is at path, a link included.
bool Exists(const std::string& path);
// Reads a whole file of at most maxSize bytes; a link in its place is refused, not followed.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t maxSize, std::string* why);
// Writes a file whole or not at all, and so that a power loss brings back neither the old nor a
// half file: a fresh temporary beside it (made new, so no link or file there is followed or
// reused), flushed, then put in the file's place, and the folder flushed. Whatever is at the
// path itself is replaced, a symbolic link included, and never written through.
bool WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* why);
// Makes the folder for state files when it is missing (for this user alone); false, with why,
// when it cannot or something else is there.
bool MakeStateFolder(const std::string& path, std::string* why);

} // namespace vboard_files
