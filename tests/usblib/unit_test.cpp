// Discovery limits that need no board.
#include <gtest/gtest.h>

#include <string>

#include "usblib/discovery.h"

namespace {

TEST(Discovery, PatternTest)
{
    const std::string id = "USB\\VID_04D8&PID_000B\\1-2";
    // Matching is a substring search on the lowercased identifier; the pattern is taken as it is,
    // so upper case in it finds nothing.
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
    // The longest accepted identifier leaves one place of the buffer free; one character more
    // fails even though the pattern occurs in it.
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
    // Of the counted indexes 0 to 126, the odd ones, 1 to 125, are PID_000C: 63.
    EXPECT_EQ(korva::CountMatching(list, "pid_000c"), 63u);
    // Lookup, unlike counting, reaches past the first 127 entries.
    EXPECT_EQ(korva::LookupInterface(list, 129, nullptr), korva::PROBE_FOUND);
    EXPECT_EQ(korva::LookupInterface(list, 130, nullptr), korva::PROBE_NO_INTERFACE);
    // The index is a position in the whole list, not among matches: entry 0 is PID_000B.
    EXPECT_EQ(korva::LookupInterface(list, 0, "pid_000c"), korva::PROBE_NO_MATCH);
}

} // namespace
