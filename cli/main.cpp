/*
 * Prepares the standard streams, registers the hex and device commands on one CLI11 app and parses
 * the command line. The commands share one result, whose exit code becomes the program's. Each
 * return goes through FinishOutput, so output that could not be written turns a success into
 * status 1.
 */
#include <CLI/CLI.hpp>

#include "app/version.h"
#include "cli/commands.h"
#include "cli/console_system.h"
#include "cli/output.h"

int main(int argc, char** argv)
{
    console_system::PrepareStandardStreams();
    console_system::WakeOnTime();
    CLI::App app{"ferrow-cli: Intel HEX images and boards from the command line"};
    app.require_subcommand(1);
    // Options are written as on POSIX systems everywhere: on Windows "/path/app.hex" is a file,
    // not an option.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", "ferrow-cli " + FerrowVersion());
    app.footer("Exit status: 0 success, 1 operation failed or output not written, 2 usage error, 3 no board or "
               "library, 4 verify mismatch.");

    CliResult result;
    AddHexCommands(app, result);
    AddDeviceCommands(app, result);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return FinishOutput(app.exit(e));
    } catch (const CLI::CallForAllHelp& e) {
        return FinishOutput(app.exit(e));
    } catch (const CLI::CallForVersion& e) {
        return FinishOutput(app.exit(e));
    } catch (const CLI::ParseError& e) {
        // The help and version signals derive from ParseError, so their handlers must stand before
        // this one.
        app.exit(e);
        return FinishOutput(kExitUsage);
    }
    return FinishOutput(result.exitCode);
}
