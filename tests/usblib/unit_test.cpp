// Discovery limits that need no board, and the shared library as the main program loads it.
#include <gtest/gtest.h>

#include <cerrno>
#include <dlfcn.h>
#include <string>

#include "usblib/discovery.h"
#include "usblib/korvaapi.h"

namespace {

TEST(Discovery, PatternTest)
{
    const std::string id = "USB\\VID_04D8&PID_000B\\1-2";
    struct {
        const char* pattern;
        bool match;
    } const cases[] = {
        {"vid_04d8&pid_000b", true}, {"VID_04D8&PID_000B", false}, {"vid_04d8&pid_000c", false},
        {"pid_000b\\1-2", true},     {"", true},                   {"vid_04d8&pid_000b\\1-2x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(korva::MatchDeviceInstance(id, c.pattern), c.match) << c.pattern;
}

TEST(Discovery, InstanceIdentifierMustFitItsBuffer)
{
    const std::string base = "USB\\VID_04D8&PID_000B\\";
    const std::string fits = base + std::string(korva::INSTANCE_ID_BUFFER - 1 - base.size(), 'x');
    const std::string tooLong = fits + "x";
    EXPECT_TRUE(korva::MatchDeviceInstance(fits, "vid_04d8&pid_000b"));
    EXPECT_FALSE(korva::MatchDeviceInstance(tooLong, "vid_04d8&pid_000b"));
}

TEST(Discovery, OnlyTheFirst127InterfacesCount)
{
    std::vector<korva::SInterface> list(130);
    for (std::size_t i = 0; i < list.size(); ++i)
        list[i].instanceId = std::string("USB\\VID_04D8&PID_000") + (i % 2 ? "C" : "B") + "\\1-" + std::to_string(i);
    EXPECT_EQ(korva::CountMatching(list, nullptr), 127u);
    EXPECT_EQ(korva::CountMatching(list, "pid_000c"), 63u);
    EXPECT_EQ(korva::LookupInterface(list, 129, nullptr), korva::PROBE_FOUND);
    EXPECT_EQ(korva::LookupInterface(list, 130, nullptr), korva::PROBE_NO_INTERFACE);
    EXPECT_EQ(korva::LookupInterface(list, 0, "pid_000c"), korva::PROBE_NO_MATCH);
}

TEST(SharedLibrary, LoadsBindsAndUnloads)
{
    void* library = dlopen(KORVAAPI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto version = reinterpret_cast<PFN_KORVAGetDLLVersion>(dlsym(library, "_KORVAGetDLLVersion"));
    auto count = reinterpret_cast<PFN_KORVAGetDeviceCount>(dlsym(library, "_KORVAGetDeviceCount"));
    auto open = reinterpret_cast<PFN_KORVAOpen>(dlsym(library, "_KORVAOpen"));
    auto close = reinterpret_cast<PFN_KORVAClose>(dlsym(library, "_KORVAClose"));
    for (const char* name : {"_KORVARead", "_KORVAWrite", "_KORVAReadInt"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    ASSERT_TRUE(version && count && open && close);
    EXPECT_EQ(version(), 0x00010000u);
    // No USB stack and no virtual server here: no boards, and nothing opens.
    unsetenv("KORVAAPI_VIRTUAL");
    EXPECT_EQ(count("vid_04d8&pid_000b"), 0u);
    errno = 0;
    EXPECT_EQ(open(0, "vid_04d8&pid_000b", "\\ORVN_EP1", 1, 0), KORVA_INVALID_HANDLE);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(close(KORVA_INVALID_HANDLE), 1u);
    EXPECT_EQ(dlclose(library), 0);
}

} // namespace
