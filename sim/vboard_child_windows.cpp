// The server process a test starts, on Windows. A console program can be asked to end only by
// an event of its console, which a test does not share with it: the helper ends the server
// with a Shutdown request, and kills it when that fails.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "sim/vboard_child.h"

namespace {

std::wstring Wide(const std::string& text)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(std::size_t(n > 0 ? n : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), n);
    return wide;
}

// One argument as the C runtime of the child splits its command line again.
std::wstring Quoted(const std::wstring& word)
{
    if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos)
        return word;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

HANDLE OpenForChild(const std::string& path)
{
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

struct CVBoardChild::IMPL {
    HANDLE process = nullptr;
};

CVBoardChild::CVBoardChild() : m(std::make_unique<IMPL>()) {}

CVBoardChild::~CVBoardChild()
{
    if (m->process) {
        Kill();
        int status = 0;
        WaitEnded(std::chrono::seconds(5), status);
    }
}

bool CVBoardChild::Start(const std::vector<std::string>& args, const std::string& outPath,
                         const std::string& errPath, std::string* why)
{
    std::wstring line;
    for (const auto& a : args)
        line += (line.empty() ? L"" : L" ") + Quoted(Wide(a));
    const HANDLE out = OpenForChild(outPath);
    const HANDLE err = OpenForChild(errPath);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info{};
    // Under wine, with many processes starting at once, a new process now and then dies before it
    // has started, and CreateProcess says ERROR_INTERNAL_ERROR: such a start is tried again, twice
    // at most.
    BOOL started = FALSE;
    DWORD failure = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        started = CreateProcessW(Wide(args.at(0)).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                 &startup, &info);
        failure = started ? 0 : GetLastError();
        if (started || failure != ERROR_INTERNAL_ERROR)
            break;
    }
    for (HANDLE h : {out, err})
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    if (!started) {
        *why = "cannot start the server (error " + std::to_string(failure) + ")";
        return false;
    }
    CloseHandle(info.hThread);
    m->process = info.hProcess;
    return true;
}

bool CVBoardChild::Started() const
{
    return m->process != nullptr;
}

double CVBoardChild::ProcessorSeconds() const
{
    FILETIME created, exited, kernel, user;
    if (!m->process || !GetProcessTimes(m->process, &created, &exited, &kernel, &user))
        return -1;
    auto ticks = [](const FILETIME& t) { return double(ULONGLONG(t.dwHighDateTime) << 32 | t.dwLowDateTime); };
    return (ticks(kernel) + ticks(user)) * 1e-7; // 100 ns ticks
}

bool CVBoardChild::WaitEnded(std::chrono::milliseconds wait, int& status)
{
    if (!m->process)
        return true;
    if (WaitForSingleObject(m->process, DWORD(wait.count())) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    GetExitCodeProcess(m->process, &code);
    status = code == 0xDEAD ? -1 : int(code);
    CloseHandle(m->process);
    m->process = nullptr;
    return true;
}

void CVBoardChild::AskToEnd() {}

void CVBoardChild::Kill()
{
    if (m->process)
        TerminateProcess(m->process, 0xDEAD);
}

std::string VBoardBuiltProgram()
{
    wchar_t path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
    std::wstring folder(path, n);
    folder.resize(folder.find_last_of(L"\\/") + 1);
    folder += L"ferrow-vboard.exe";
    const int size = WideCharToMultiByte(CP_UTF8, 0, folder.data(), int(folder.size()), nullptr, 0, nullptr, nullptr);
    std::string text(std::size_t(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, folder.data(), int(folder.size()), text.data(), size, nullptr, nullptr);
    return text;
}

int VBoardRunCommand(const std::string& program, const std::string& arguments, std::string* output)
{
    // The command interpreter takes the line whole: the outer quotes keep its own rules for
    // quotes from eating those around the program.
    std::FILE* p = _popen(("\"\"" + program + "\" " + arguments + " 2>&1\"").c_str(), "r");
    std::string text;
    char line[512];
    // Read in text mode: the line ends come as \n, as on every other system.
    while (p && std::fgets(line, sizeof line, p))
        text += line;
    const int status = p ? _pclose(p) : -1;
    if (output)
        *output = text;
    return status;
}

void VBoardChangeEnvironment(const char* name, const std::string& value)
{
    // The C runtime's copy, which getenv reads (an empty value removes the variable).
    _putenv_s(name, value.c_str());
}
