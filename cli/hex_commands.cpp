#include "cli/commands.h"

void AddHexCommands(CLI::App& app, CliResult& result)
{
    (void)app;
    (void)result;
}
