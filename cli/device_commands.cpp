#include "cli/commands.h"

void AddDeviceCommands(CLI::App& app, CliResult& result)
{
    (void)app;
    (void)result;
}
