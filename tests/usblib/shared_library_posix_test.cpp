// The shared library as the main program loads it: by path, bound by name, unloaded.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>

#include "usblib/korvaapi.h"

namespace {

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
