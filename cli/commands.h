// The command groups of ferrow-cli. Each registers its subcommands on the application; a
// subcommand's callback stores its exit status in the shared result.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

// Exit statuses of ferrow-cli.
enum ECliExit : int {
    kExitOk = 0,
    kExitFailed = 1,        // the operation failed, or a file was refused or could not be written
    kExitUsage = 2,         // bad arguments
    kExitNoBoard = 3,       // no board, or no transport library
    kExitVerifyMismatch = 4 // the board differs from the file
};

// program --reset (one board or a gang) waits this long for a board to come back running its
// application.
constexpr int kResetWaitSeconds = 10;

// What program --dry-run --reset says of the reset it would make.
inline std::string WouldResetText()
{
    return "Would reset the board into its application and wait up to " + std::to_string(kResetWaitSeconds) +
           " s until it is back";
}

struct CliResult {
    int exitCode = kExitOk;
};

void AddHexCommands(CLI::App& app, CliResult& result);
void AddDeviceCommands(CLI::App& app, CliResult& result);
