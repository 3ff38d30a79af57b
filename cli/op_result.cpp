/*
 * Turns an operation's result into one JSON object, and reads verify's warning text back into an
 * address and two byte values. The object's fields come in a fixed order; the optional parts
 * appear only when the result carries them.
 */
#include "cli/op_result.h"

#include <cstdio>

#include "cli/json.h"

namespace {

// Writes the steps of one kind as an array and keeps the plan's order. The caller has just written
// the key, and a plan without such steps gives an empty array.
void Steps(CJsonWriter& json, const PROGRAMPLAN& plan, bool erase)
{
    json.BeginArray();
    for (const PLANSTEP& step : plan.steps) {
        if (step.erase != erase)
            continue;
        json.BeginObject();
        json.Key("memory").String(step.memory);
        json.Key("first").Number(step.first);
        // The last address is inclusive: 64 bytes from 2048 end at 2111.
        json.Key("last").Number(step.first + step.bytes - 1);
        json.Key("bytes").Number(step.bytes);
        json.EndObject();
    }
    json.EndArray();
}

void DryRunFields(CJsonWriter& json, const DRYRUNRESULT& dry)
{
    json.Key("dry_run").Bool(true);
    json.Key("firmware").String(dry.firmware);
    json.Key("boot_block_bytes").Number(dry.plan.bootBlockBytes);
    json.Key("erase");
    Steps(json, dry.plan, true);
    json.Key("write");
    Steps(json, dry.plan, false);
    json.Key("erase_bytes").Number(dry.plan.EraseBytes());
    json.Key("write_bytes").Number(dry.plan.WriteBytes());
    json.Key("reset").Bool(dry.reset);
}

}  // namespace

std::string OpResultJson(const OPRESULT& result)
{
    CJsonWriter json;
    json.BeginObject();
    json.Key("ok").Bool(result.exitStatus == 0);
    json.Key("exit_status").Number(result.exitStatus);
    json.Key("operation").String(result.operation);
    // An empty location or board is written as null, while an empty file name leaves its key out.
    json.Key("location").StringOrNull(result.location);
    json.Key("board").StringOrNull(result.board);
    if (!result.file.empty())
        json.Key("file").String(result.file);
    json.Key("bytes").Number(result.bytes);
    json.Key("seconds").Number(result.seconds);
    if (result.difference) {
        json.Key("difference").BeginObject();
        json.Key("address").Number(result.difference->address);
        json.Key("expected").Number(static_cast<int>(result.difference->expected));
        json.Key("actual").Number(static_cast<int>(result.difference->actual));
        json.EndObject();
    }
    // The test asks only whether a value is set, so a false is still written as false.
    if (result.backAsDemo)
        json.Key("back_as_demo").Bool(*result.backAsDemo);
    if (result.dryRun)
        DryRunFields(json, *result.dryRun);
    if (result.changed) {
        json.Key("rows_written").Number(result.changed->rowsWritten);
        json.Key("rows_unchanged").Number(result.changed->rowsUnchanged);
        json.Key("packets_written").Number(result.changed->packetsWritten);
        json.Key("packets_unchanged").Number(result.changed->packetsUnchanged);
    }
    if (result.exitStatus != 0)
        json.Key("error").String(result.error);
    json.EndObject();
    return json.Text();
}

std::optional<VERIFYDIFFERENCE> ParseVerifyDifference(const std::string& warning)
{
    unsigned address = 0, expected = 0, actual = 0;
    char end = 0;
    // Four conversions and the closing bracket are required, so a warning cut off inside its last
    // number is refused. "Verify failed at 0x000812: Expected(0x3F) Actual(0xFF)" gives address
    // 2066, expected 63 and actual 255. The range check comes before the casts, which would
    // otherwise drop high bits.
    if (std::sscanf(warning.c_str(), "Verify failed at 0x%x: Expected(0x%x) Actual(0x%x%c", &address, &expected,
                    &actual, &end) != 4 ||
        end != ')' || expected > 0xFF || actual > 0xFF)
        return std::nullopt;
    return VERIFYDIFFERENCE{address, static_cast<std::uint8_t>(expected), static_cast<std::uint8_t>(actual)};
}
