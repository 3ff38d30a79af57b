// Child processes on Windows: CreateProcessW with a command line quoted the way the C runtime
// splits it again, a UTF-16 environment block, and standard handles that are the only ones the
// child inherits.
#include "support/child_process.h"

#include <windows.h>

#include <algorithm>
#include <map>

#include "app/wide_text.h"

struct CChild::SYSTEM {
    HANDLE process = nullptr;
};

namespace {

std::wstring Wide(const std::string& text) { return WideFromUtf8(text).value_or(std::wstring()); }

// One word of a command line, as CommandLineToArgvW and the C runtime read it back: quotes
// around it when it is empty or holds a blank or a quote, a quote escaped with a backslash, and
// backslashes doubled only where a quote follows them.
std::wstring Quoted(const std::wstring& word)
{
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return word;
    std::wstring result = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        result.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        result += c;
    }
    result.append(2 * backslashes, L'\\');
    return result + L"\"";
}

// Names of environment variables are compared without case on Windows.
struct NoCase {
    bool operator()(const std::wstring& a, const std::wstring& b) const
    {
        return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                    TRUE) == CSTR_LESS_THAN;
    }
};

std::wstring EnvironmentBlock(const CHILDSPEC& launch)
{
    std::map<std::wstring, std::wstring, NoCase> variables;
    if (wchar_t* strings = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = strings; *entry; entry += wcslen(entry) + 1) {
            const std::wstring text(entry);
            // Entries such as "=C:=C:\\folder" keep their leading '='.
            const size_t equals = text.find(L'=', 1);
            if (equals != std::wstring::npos)
                variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
        FreeEnvironmentStringsW(strings);
    }
    for (const std::string& name : launch.unset)
        variables.erase(Wide(name));
    for (const auto& [name, value] : launch.environment)
        variables[Wide(name)] = Wide(value);
    std::wstring block;
    for (const auto& [name, value] : variables)
        block += name + L"=" + value + L'\0';
    return block + L'\0';
}

HANDLE OpenInherited(const std::string& path, bool write)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    const std::wstring name = path.empty() ? std::wstring(L"NUL") : Wide(path);
    return CreateFileW(name.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string LastErrorText(const std::string& what)
{
    return what + " (error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

CChild::CChild(const CHILDSPEC& launch) : m_pSystem(std::make_unique<SYSTEM>())
{
    if (launch.argv.empty()) {
        m_strError = "no program";
        return;
    }
    std::wstring commandLine;
    for (const std::string& word : launch.argv)
        commandLine += (commandLine.empty() ? L"" : L" ") + Quoted(Wide(word));
    std::wstring environment = EnvironmentBlock(launch);

    const HANDLE input = OpenInherited(launch.input, false);
    const HANDLE output = OpenInherited(launch.output, true);
    const bool together = !launch.errors.empty() && launch.errors == launch.output;
    const HANDLE errors = together ? output : OpenInherited(launch.errors, true);
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE || errors == INVALID_HANDLE_VALUE) {
        m_strError = LastErrorText("cannot open the child's standard files");
    } else {
        // The child inherits these handles and no others.
        HANDLE handles[3] = {input, output, errors};
        const DWORD count = together ? 2 : 3;
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        std::vector<unsigned char> storage(size);
        auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
        STARTUPINFOEXW startup = {};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = input;
        startup.StartupInfo.hStdOutput = output;
        startup.StartupInfo.hStdError = errors;
        if (InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
            UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                      nullptr, nullptr))
            startup.lpAttributeList = attributes;
        PROCESS_INFORMATION started = {};
        const std::wstring program = Wide(launch.argv[0]);
        const std::wstring directory = Wide(launch.directory);
        // Under wine, with many processes starting at once, a new process now and then dies before
        // it has started, and CreateProcess says ERROR_INTERNAL_ERROR: that start is tried again,
        // twice at most.
        BOOL created = FALSE;
        for (int attempt = 0; attempt < 3; ++attempt) {
            created = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                     CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, environment.data(),
                                     directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &started);
            if (created || GetLastError() != ERROR_INTERNAL_ERROR)
                break;
        }
        if (created) {
            CloseHandle(started.hThread);
            m_pSystem->process = started.hProcess;
        } else {
            m_strError = LastErrorText("cannot start " + launch.argv[0]);
        }
        if (startup.lpAttributeList)
            DeleteProcThreadAttributeList(attributes);
    }
    for (HANDLE handle : {input, output, together ? INVALID_HANDLE_VALUE : errors})
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
}

CChild::~CChild()
{
    if (m_pSystem->process && !m_Status)
        Kill();
    if (m_pSystem->process)
        CloseHandle(m_pSystem->process);
}

std::optional<int> CChild::Wait(std::chrono::milliseconds limit)
{
    if (m_Status || !m_pSystem->process)
        return m_Status;
    const DWORD ms = static_cast<DWORD>(std::clamp<long long>(limit.count(), 0, INFINITE - 1));
    if (WaitForSingleObject(m_pSystem->process, ms) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(m_pSystem->process, &code);
    m_Status = static_cast<int>(code);
    return m_Status;
}

void CChild::Kill()
{
    if (m_Status || !m_pSystem->process)
        return;
    TerminateProcess(m_pSystem->process, 1);
    WaitForSingleObject(m_pSystem->process, INFINITE);
    m_Status = kEndedBySignal;
}

std::string TextWithLf(const std::string& output)
{
    std::string text;
    text.reserve(output.size());
    for (size_t i = 0; i < output.size(); ++i)
        if (!(output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n'))
            text += output[i];
    return text;
}
