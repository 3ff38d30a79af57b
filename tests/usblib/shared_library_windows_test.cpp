// korvaapi.dll as the programs load it on Windows: from the program's own folder, bound by name,
// freed without waiting; its causes in GetLastError; its version resource. Runs under wine, which
// has no USB devices, so every path here is a no-board path.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "usblib/korvaapi.h"
#include "usblib/system.h"

namespace {

constexpr const char* kBootPattern = "vid_04d8&pid_000b";
constexpr const char* kDemoPattern = "vid_04d8&pid_000c";

std::wstring LibraryPath()
{
    wchar_t exe[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path(exe, n);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"korvaapi.dll";
}

struct SBinding {
    HMODULE module = nullptr;
    PFN_KORVAGetDLLVersion version = nullptr;
    PFN_KORVAGetDeviceCount count = nullptr;
    PFN_KORVAOpen open = nullptr;
    PFN_KORVARead read = nullptr;
    PFN_KORVAWrite write = nullptr;
    PFN_KORVAReadInt readInt = nullptr;
    PFN_KORVAClose close = nullptr;
    PFN_KORVAGetInstanceId instanceId = nullptr;

    template <typename T>
    void Bind(T& entry, const char* name)
    {
        entry = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
        EXPECT_NE(entry, nullptr) << name;
    }

    bool Load()
    {
        module = LoadLibraryExW(LibraryPath().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (module == nullptr)
            return false;
        Bind(version, "_KORVAGetDLLVersion");
        Bind(count, "_KORVAGetDeviceCount");
        Bind(open, "_KORVAOpen");
        Bind(read, "_KORVARead");
        Bind(write, "_KORVAWrite");
        Bind(readInt, "_KORVAReadInt");
        Bind(close, "_KORVAClose");
        Bind(instanceId, "_KORVAGetInstanceId");
        return true;
    }
};

// The unload once hung for good: libusb_exit waited for libusb's thread under the loader lock.
// Loading again after the free finds the library as it was.
TEST(SharedLibrary, LoadsCountsAndFreesWithinASecond)
{
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 2; ++round) {
        SBinding api;
        ASSERT_TRUE(api.Load()) << "LoadLibrary failed with " << GetLastError();
        ASSERT_TRUE(api.version && api.count && api.instanceId);
        EXPECT_EQ(api.version(), 0x00010000u);
        EXPECT_EQ(api.count(kBootPattern), 0u);
        EXPECT_EQ(api.count(kDemoPattern), 0u);
        EXPECT_EQ(api.count(nullptr), 0u);
        EXPECT_TRUE(FreeLibrary(api.module));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// What one call left behind: its result (the handle's validity for _KORVAOpen) and its cause.
struct SOutcome {
    bool succeeded;
    DWORD windowsCode;
    int errnoCode;
};

template <typename Call>
SOutcome Outcome(Call call)
{
    SetLastError(0);
    errno = 0;
    const bool succeeded = call();
    const DWORD windowsCode = GetLastError();
    return {succeeded, windowsCode, errno};
}

// Each failing export leaves its cause in GetLastError, and in errno as on POSIX systems.
TEST(SharedLibrary, ExportsLeaveTheirCauseInGetLastError)
{
    SBinding api;
    ASSERT_TRUE(api.Load());
    ASSERT_TRUE(api.open && api.read && api.write && api.readInt && api.close && api.instanceId);
    const KORVAHANDLE madeUp = reinterpret_cast<KORVAHANDLE>(static_cast<std::uintptr_t>(12345));
    std::uint8_t buffer[64] = {};
    char id[255];
    std::uint32_t actual = 7;
    // Evaluated in order, each call right before its codes are read.
    const struct {
        const char* call;
        SOutcome outcome;
        DWORD windowsCode;
        int errnoCode;
    } cases[] = {
        {"open, null pattern",
         Outcome([&] { return api.open(0, nullptr, "\\ORVN_EP1", 1, 0) != KORVA_INVALID_HANDLE; }), 87, EINVAL},
        {"open, direction 2",
         Outcome([&] { return api.open(0, kBootPattern, "\\ORVN_EP1", 2, 0) != KORVA_INVALID_HANDLE; }), 87, EINVAL},
        {"open, no board",
         Outcome([&] { return api.open(0, kBootPattern, "\\ORVN_EP1", 1, 0) != KORVA_INVALID_HANDLE; }), 1167, ENODEV},
        {"read, made-up handle", Outcome([&] { return api.read(madeUp, buffer, 64, &actual, 100) != 0; }), 6, EBADF},
        {"write, invalid handle",
         Outcome([&] { return api.write(KORVA_INVALID_HANDLE, buffer, 64, &actual, 100) != 0; }), 6, EBADF},
        {"read-int, null buffer", Outcome([&] { return api.readInt(madeUp, nullptr, 64, &actual, 100) != 0; }), 998,
         EFAULT},
        {"close, made-up handle", Outcome([&] { return api.close(madeUp) != 0; }), 6, EBADF},
        {"instance id, no board", Outcome([&] { return api.instanceId(0, id, sizeof id) != 0; }), 1167, ENODEV},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.outcome.succeeded) << c.call;
        EXPECT_EQ(c.outcome.windowsCode, c.windowsCode) << c.call;
        EXPECT_EQ(c.outcome.errnoCode, c.errnoCode) << c.call;
    }
    EXPECT_EQ(actual, 0u);
    FreeLibrary(api.module);
}

// The causes no path without a board reaches, through the library's one setter.
TEST(SharedLibrary, EveryCodeHasItsWindowsCode)
{
    struct {
        int errnoCode;
        DWORD windowsCode;
    } const cases[] = {
        {ETIMEDOUT, 121}, {ENODEV, 1167}, {EBADF, 6},  {EBUSY, 32},  {EFAULT, 998},   {EINVAL, 87},
        {ENOENT, 2},      {ENAMETOOLONG, 206},         {EACCES, 5},  {EPERM, 5},      {ENOMEM, 8},
        {ERANGE, 122},    {EIO, 31},     {EDOM, 31},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        korva::SetLastErrorCode(c.errnoCode);
        EXPECT_EQ(GetLastError(), c.windowsCode) << "errno " << c.errnoCode;
        EXPECT_EQ(errno, c.errnoCode);
    }
}

TEST(SharedLibrary, CarriesItsVersionResource)
{
    const std::wstring path = LibraryPath();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_NE(size, 0u) << GetLastError();
    std::string data(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length));
    EXPECT_EQ(info->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(info->dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(info->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(info->dwProductVersionLS, 0x00000001u);
}

// This test program carries the manifest every program gets.
TEST(Manifest, SetsTheUtf8CodePage)
{
    EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
}

} // namespace
