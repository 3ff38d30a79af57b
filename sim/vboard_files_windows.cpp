// The virtual board's files on Windows: UTF-8 paths become UTF-16 for the W calls.
#include <windows.h>
#include <bcrypt.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "sim/vboard_files.h"

namespace vboard_files {

namespace {

std::wstring Wide(const std::string& text)
{
    // The conversion call treats a length of 0 as an error, so empty text is answered here.
    if (text.empty())
        return std::wstring();
    // The first call only measures. As the length is passed without a terminator, n counts none
    // either, and the string gets exactly n characters.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(std::size_t(std::max(n, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), n);
    return wide;
}

// The reverse of Wide, in the same two calls. The last two arguments must be null for CP_UTF8.
std::string Narrow(const std::wstring& wide)
{
    if (wide.empty())
        return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(std::size_t(std::max(n, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), n, nullptr, nullptr);
    return text;
}

// The system's text for an error code, in UTF-8, without its line end.
std::string Message(DWORD code)
{
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call takes the address of this pointer, hence the
    // cast, and stores a buffer there that LocalFree must release.
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // A code the system has no text for still gives a message, such as "error 1234".
    std::wstring wide = n && text ? std::wstring(text, n) : L"error " + std::to_wstring(code);
    if (text)
        LocalFree(text);
    // System texts end in a full stop and a line end, which would break up the longer messages
    // they are put into.
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ' || wide.back() == L'.'))
        wide.pop_back();
    return Narrow(wide);
}

// Call it straight after the call that failed: cleaning up first may replace the value of
// GetLastError.
std::string Failed(const std::string& path)
{
    return path + ": " + Message(GetLastError());
}

struct HANDLECLOSER {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using UniqueHandle = std::unique_ptr<void, HANDLECLOSER>;

// CreateFileW reports failure as INVALID_HANDLE_VALUE, which is not null. Turned into null here,
// it makes the callers' test with ! work and keeps CloseHandle from being called on it.
UniqueHandle Open(const HANDLE h)
{
    return UniqueHandle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

std::wstring Environment(const wchar_t* name)
{
    std::wstring value;
    // The measuring call counts the terminator: an unset variable gives 0 and an empty one 1, so
    // both come back as an empty string.
    if (const DWORD n = GetEnvironmentVariableW(name, nullptr, 0); n > 1) {
        value.resize(n);
        // This time the count leaves out the terminator: for abc the sizes are 4, then 3.
        value.resize(GetEnvironmentVariableW(name, value.data(), n));
    }
    return value;
}

std::wstring NamedKeyFile()
{
    // Widens the name character by character, which is right for plain ASCII, so one constant
    // serves both systems.
    return Environment(std::wstring(kKeyFileEnv, kKeyFileEnv + std::char_traits<char>::length(kKeyFileEnv)).c_str());
}

std::string KeyFolder()
{
    // The environment comes first, and the shell is asked only when it gives nothing.
    std::wstring base = Environment(L"LOCALAPPDATA");
    if (base.empty()) {
        wchar_t* known = nullptr;
        if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known) == S_OK)
            base = known;
        // The buffer must be freed even when the call failed; null is accepted.
        CoTaskMemFree(known);
    }
    return Narrow(base) + "\\ferrow";
}

// A fresh name beside path for a temporary file.
std::string TemporaryBeside(const std::string& path)
{
    // The process id separates processes, the counter separates calls and threads within one.
    static std::atomic<unsigned> serial{0};
    return path + ".tmp." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(serial++);
}

bool WriteAll(HANDLE file, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t done = 0; done < size;) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count. Pieces of at most 1 MiB keep the cast exact for any
        // size: 3 MiB and 5 bytes take four calls when each is written in full.
        const DWORD chunk = DWORD(std::min<std::size_t>(size - done, 1 << 20));
        // A write that succeeds with nothing written would otherwise loop for ever.
        if (!WriteFile(file, bytes + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

// Full access for the user this process runs as, and for nobody else, inherited from no folder.
class CUserOnly {
public:
    // Goes from the process token to the user's SID, from that to SDDL text, and from the text to
    // a descriptor. m_ready is set only when every step has worked.
    CUserOnly()
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return;
        DWORD size = 0;
        // Meant to fail: with no buffer it only stores the size needed, and the second call fills
        // the vector.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<std::uint8_t> user(size);
        wchar_t* sid = nullptr;
        if (size && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
            // D: starts the access list, P shuts out entries inherited from the folder, and the
            // one entry allows (A) full file access (FA) to the SID. Whoever is not listed gets no
            // access through the list.
            const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
            PSECURITY_DESCRIPTOR descriptor = nullptr;
            if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                     nullptr)) {
                // Allocated by the conversion call and owned by this object from here on; the
                // destructor frees it.
                m_attributes.lpSecurityDescriptor = descriptor;
                m_ready = true;
            }
            LocalFree(sid);
        }
        CloseHandle(token);
    }
    ~CUserOnly()
    {
        if (m_attributes.lpSecurityDescriptor)
            LocalFree(m_attributes.lpSecurityDescriptor);
    }
    // A copy would free the same descriptor twice.
    CUserOnly(const CUserOnly&) = delete;
    CUserOnly& operator=(const CUserOnly&) = delete;
    // The pointer leads into this object, which must therefore outlive the call it is passed to.
    SECURITY_ATTRIBUTES* Attributes() { return m_ready ? &m_attributes : nullptr; }

private:
    // FALSE means that child processes do not inherit handles opened with these attributes.
    SECURITY_ATTRIBUTES m_attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    bool m_ready = false;
};

} // namespace

std::string DefaultAddress()
{
    return "tcp:127.0.0.1:47630";
}

std::string KeyPath()
{
    if (const std::wstring named = NamedKeyFile(); !named.empty())
        return Narrow(named);
    return KeyFolder() + "\\vboard.key";
}

bool MakeKeyFolder(std::string* why)
{
    // The same test as in KeyPath, so the folder made below is the one KeyPath points into.
    if (!NamedKeyFile().empty())
        return true; // the user's to make
    // Under the user's own profile folder, whose access it inherits.
    const std::string folder = KeyFolder();
    // A folder left from an earlier run is no failure. Only the last level is made.
    if (!CreateDirectoryW(Wide(folder).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        *why = "cannot create " + Failed(folder);
        return false;
    }
    return true;
}

bool ReadPrivateFile(const std::string& path, std::string& text, bool& missing, std::string* why)
{
    missing = false;
    // Sharing for reading alone lets several clients read at once, but the open fails while
    // someone has the file open for writing.
    const UniqueHandle file = Open(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD err = GetLastError();
        // A missing folder counts as a missing file: on a user's first run neither is there, and
        // VBoardEnsureKey then makes both.
        missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
        *why = path + ": " + Message(err);
        return false;
    }
    char buffer[4096];
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
        *why = Failed(path);
        return false;
    }
    // Set only on success, with at most the 4096 bytes of the one read; a key file as
    // VBoardEnsureKey writes it has 65.
    text.assign(buffer, n);
    return true;
}

bool CreatePrivateFile(const std::string& path, const std::string& text, bool& exists, std::string* why)
{
    exists = false;
    CUserOnly userOnly;
    const std::string temp = TemporaryBeside(path);
    {
        // CREATE_NEW fails on a name already taken, and share mode 0 keeps others out during the
        // writing. The block ends before the move because the open handle would block it.
        const UniqueHandle file = Open(CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, 0, userOnly.Attributes(),
                                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            *why = Failed(temp);
            return false;
        }
        if (!WriteAll(file.get(), text.data(), text.size()) || !FlushFileBuffers(file.get())) {
            *why = Failed(temp);
            DeleteFileW(Wide(temp).c_str());
            return false;
        }
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails when another server made the file first.
    if (MoveFileExW(Wide(temp).c_str(), Wide(path).c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    // Kept before DeleteFileW, which may replace it.
    const DWORD err = GetLastError();
    DeleteFileW(Wide(temp).c_str());
    // Tells VBoardEnsureKey to read the file that got there first instead of giving up.
    exists = err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS;
    *why = path + ": " + Message(err);
    return false;
}

bool RandomBytes(std::span<std::uint8_t> bytes)
{
    // The null algorithm handle is allowed only together with this flag. The result is an
    // NTSTATUS, where 0 is success.
    return BCryptGenRandom(nullptr, bytes.data(), ULONG(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

bool Exists(const std::string& path)
{
    // The attributes are those of a link itself, so a link whose target is gone still counts as
    // there.
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t maxSize, std::string* why)
{
    // A link in a state file's place is opened itself, not followed, and refused.
    const UniqueHandle file = Open(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        *why = Failed(path);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // FILE_FLAG_OPEN_REPARSE_POINT has opened the link and not its target, so its own attribute
    // shows here.
    if (!GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        *why = path + ": not a regular file";
        return false;
    }
    // A failure after this point leaves part of the content behind, so bytes counts only on true.
    bytes.clear();
    std::uint8_t chunk[8192];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr)) {
            *why = Failed(path);
            return false;
        }
        // A successful read of 0 bytes is the end of the file.
        if (n == 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + n);
        // Tested after each chunk, so at most 8192 bytes beyond the limit are ever held.
        if (bytes.size() > maxSize) {
            *why = path + ": too large for a board state";
            return false;
        }
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* why)
{
    std::string temp;
    UniqueHandle file;
    for (int attempt = 0; attempt < 16 && !file; ++attempt) {
        temp = TemporaryBeside(path);
        file = Open(CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
        // ERROR_FILE_EXISTS is what CREATE_NEW gives for a taken name, and the next serial number
        // gets past it. Other errors would come back under a new name too.
        if (!file && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (!file) {
        *why = Failed(temp);
        return false;
    }
    // The handle is closed however the flush went.
    const bool flushed = WriteAll(file.get(), bytes.data(), bytes.size()) && FlushFileBuffers(file.get());
    // Kept before the handle is closed, and meaningful only when flushed is false.
    const DWORD err = GetLastError();
    // The handle shares nothing, so the file can be neither moved nor deleted until it is closed.
    file.reset();
    if (!flushed) {
        *why = temp + ": " + Message(err);
        DeleteFileW(Wide(temp).c_str());
        return false;
    }
    // Written through: the move is on the disk when it returns, the folder's entry included.
    if (!MoveFileExW(Wide(temp).c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *why = Failed(path);
        DeleteFileW(Wide(temp).c_str());
        return false;
    }
    return true;
}

bool MakeStateFolder(const std::string& path, std::string* why)
{
    // One call tells both whether something is there and what it is. If it failed for another
    // reason, the attempt to create the folder reports its own error.
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (!CreateDirectoryW(Wide(path).c_str(), nullptr)) {
            *why = "cannot create the state folder " + Failed(path);
            return false;
        }
    } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *why = "the state folder " + path + " is not a folder";
        return false;
    }
    return true;
}

} // namespace vboard_files
