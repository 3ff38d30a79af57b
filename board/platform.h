// The few platform calls of board access, behind one small layer: the executable's folder,
// loading a shared library by full path (after a look at the file), and the last system error
// with its text.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The folder of the running executable, with a trailing separator; empty when unknown.
std::string ExecutableFolder();
// Loads a shared library from exactly this path (no search path); null on failure. A file that
// is there but cannot be a library of this build is refused before it is loaded. why, when given,
// is set to the reason of a failure as one or more sentences; it stays empty when there is no
// file at the path.
void* LoadLibraryAt(const std::string& path, std::string* why = nullptr);
// Why the file at the path cannot be loaded as a shared library of this build (cut short, not
// a shared library, built for another processor); empty when it may be. Loading a damaged file
// can kill the program, so the file's own description of itself is checked against the file.
std::string LibraryFileProblem(const std::string& path);
void* FindExport(void* module, const char* name);
void FreeLibraryModule(void* module);

// The calling thread's last system error code.
std::uint32_t LastSystemError();
// Sets it to 0, so that a call that fails without setting it shows no stale code.
void ClearLastSystemError();
// The system's text for a code, on one line (empty when the system has none).
std::string SystemErrorText(std::uint32_t code);
// True for the codes that mean the pipe handle or its board is gone.
bool IsHandleGoneError(std::uint32_t code);
// True for the code of a transfer that ran out of time (the pipe stays usable), and that code.
bool IsTimeoutError(std::uint32_t code);
std::uint32_t TimeoutErrorCode();
// True for the code of an open refused because another holder has the pipe open.
bool IsBusyError(std::uint32_t code);
// True for the code of an open refused for want of permission.
bool IsPermissionError(std::uint32_t code);
// True for the codes of an open that found no such board or pipe.
bool IsNotAttachedError(std::uint32_t code);
// True when a failed open of the transport library still means that a board of the asked
// pattern is at that position (its pipe is busy, not permitted, or failing), false when no such
// board is there.
bool IsOpenRefusedByPresentBoard(std::uint32_t code);

}  // namespace platform
