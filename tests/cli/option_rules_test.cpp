// How program's, verify's, read's and erase's options go together, and --only's list.
#include <gtest/gtest.h>

#include "cli/option_rules.h"

namespace {

// Each case is a filled GIVENOPTIONS and the opening words of the expected refusal, so the rest of
// a message may be reworded freely.
TEST(OptionRules, RefusesOnlyTheCombinationsThatContradictThemselves)
{
    // Builds a fresh options record for each case, so no flag carries over from another. The auto
    // parameter lets each case pass its own lambda.
    const auto given = [](const char* command, auto set) {
        GIVENOPTIONS options;
        options.command = command;
        set(options);
        return options;
    };
    const struct {
        GIVENOPTIONS options;
        std::string refused;  // the start of the reason; empty: allowed
    } cases[] = {
        {given("program", [](GIVENOPTIONS& g) { g.all = g.device = true; }), "--all works every board"},
        {given("program", [](GIVENOPTIONS& g) { g.only = g.config = true; g.memories = kMemoryEeprom; }),
         "--config chooses configuration bytes"},
        {given("verify", [](GIVENOPTIONS& g) { g.only = g.config = true; g.memories = kMemoryFlash | kMemoryConfig; }),
         ""},
        {given("read", [](GIVENOPTIONS& g) { g.standardStream = g.json = true; }), "--json and a HEX file"},
        {given("program", [](GIVENOPTIONS& g) { g.standardStream = g.json = true; }), ""},
        // Every option of program at once, each as it is meant.
        {given("program",
               [](GIVENOPTIONS& g) {
                   // The device flag is left out on purpose: together with all it is refused, as
                   // the first case shows.
                   g.only = g.dryRun = g.changed = g.standardStream = g.config = g.reset = g.all = g.json = g.fast =
                       g.pipeline = true;
                   g.memories = kAllMemories;
               }),
         ""},
    };
    for (const auto& c : cases) {
        const std::string why = RefusedCombination(c.options);
        // An empty prefix matches any string at position 0, so an allowed case needs its own exact
        // comparison; otherwise any refusal would pass it.
        if (c.refused.empty())
            EXPECT_EQ(why, "") << c.options.command;
        else
            EXPECT_EQ(why.rfind(c.refused, 0), 0u) << why;
    }
}

TEST(OptionRules, MemoryListNamesEachMemoryOnce)
{
    const struct {
        std::string list;
        unsigned memories;  // 0: refused
    } cases[] = {
        {"flash,eeprom,id,config", kAllMemories},
        {"eeprom", kMemoryEeprom},
        {"config,flash", kMemoryFlash | kMemoryConfig},
        {"id,id", kMemoryUserId},
        {"", 0},
        {"flash,", 0},
        {"flash,,id", 0},
        {"FLASH", 0},
        {"userid", 0},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that a reason left by one list can't be taken for the next
        // one's.
        std::string why;
        EXPECT_EQ(ParseMemoryList(c.list, &why), c.memories) << c.list;
        // Zero stands for refusal, and a reason must be given exactly then: "flash," yields 0 and
        // some text, "id,id" yields kMemoryUserId and none.
        EXPECT_EQ(why.empty(), c.memories != 0) << c.list << ": " << why;
    }
}

}  // namespace
