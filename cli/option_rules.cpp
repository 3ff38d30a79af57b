/*
 * Judges option combinations against a table of rules and turns a comma-separated list of memory
 * names into a bit mask. Both report a refusal as text for the user.
 */
#include "cli/option_rules.h"

#include <sstream>

namespace {

// Each rule refuses one combination; every combination that no rule refuses is allowed.
struct RULE {
    bool (*refuses)(const GIVENOPTIONS& given);
    const char* why;
};

// The lambdas capture nothing, so they convert to plain function pointers and the table can be
// constexpr.
constexpr RULE kRules[] = {
    {[](const GIVENOPTIONS& g) { return g.all && g.device; }, "--all works every board; it takes no -d."},
    {[](const GIVENOPTIONS& g) { return g.only && g.config && (g.memories & kMemoryConfig) == 0; },
     "--config chooses configuration bytes, which --only leaves out; name config in --only or leave --config out."},
    {[](const GIVENOPTIONS& g) { return g.command == "read" && g.standardStream && g.json; },
     "--json and a HEX file on standard output cannot share it; name a file."},
};

struct MEMORYNAME {
    const char* name;
    unsigned memory;
};
constexpr MEMORYNAME kMemoryNames[] = {
    {"flash", kMemoryFlash}, {"eeprom", kMemoryEeprom}, {"id", kMemoryUserId}, {"config", kMemoryConfig}};

}  // namespace

// The first rule that refuses gives the message, so the table's order decides which one is shown
// when several apply.
std::string RefusedCombination(const GIVENOPTIONS& given)
{
    for (const RULE& rule : kRules)
        if (rule.refuses(given))
            return rule.why;
    return "";
}

// Names must match exactly, blanks and case included. Naming a memory twice changes nothing,
// because the bits are combined with OR.
unsigned ParseMemoryList(const std::string& list, std::string* why)
{
    unsigned memories = 0;
    // A list that ends in a comma has an empty last name, which getline would not give.
    std::stringstream in(!list.empty() && list.back() == ',' ? list + "," : list);
    for (std::string name; std::getline(in, name, ',');) {
        unsigned memory = 0;
        for (const MEMORYNAME& known : kMemoryNames)
            if (name == known.name)
                memory = known.memory;
        // Zero means that no name matched; "flash," ends up here with its empty second name.
        if (memory == 0) {
            if (why)
                *why = (name.empty() ? std::string("an empty name") : "'" + name + "'") +
                       " names no memory; name flash, eeprom, id or config, separated by commas";
            return 0;
        }
        memories |= memory;
    }
    if (memories == 0 && why)
        *why = "name at least one memory: flash, eeprom, id or config";
    return memories;
}
