// The HEX file commands of ferrow-cli: list a file as the bootload page's Load command shows it,
// and convert (load and save again) a file.
#include <cstdio>
#include <string>

#include "app/format.h"
#include "app/report.h"
#include "bootload/config_check.h"
#include "bootload/listing.h"
#include "cli/commands.h"
#include "cli/console_sink.h"
#include "cli/output.h"
#include "image/hexfile.h"

namespace {

struct HEXOPTIONS {
    std::string input;
    std::string output;
    bool verbose = false;
};

// Loads the file with the reader's warnings on the log; a file that cannot be read at all is a
// failure here (the desktop program's file dialog only offers existing files).
bool LoadForCommand(CConsoleSink& sink, HEXMEMIMAGE& image, const std::string& path)
{
    LogMessage(FormatString("Loading %s...", path.c_str()));
    EHexFileRead read = EHexFileRead::Ok;
    std::string problem;
    const bool loaded = LoadHexFile(image, path, nullptr, &read, &problem);
    if (read != EHexFileRead::Ok) {
        sink.Error(problem);
        return false;
    }
    if (!loaded) {
        LogWarning("Failed to load file.");
        return false;
    }
    return true;
}

int RunList(const HEXOPTIONS& options)
{
    CConsoleSink sink;
    sink.SetVerbose(options.verbose);
    // The configuration question is not asked: the listing shows the file as it was loaded.
    sink.SetQuestionHandler([](const std::string&, const std::string&) { return EAnswer::Yes; });
    CScopedReportSink scope(&sink);

    HEXMEMIMAGE image;
    if (!LoadForCommand(sink, image, options.input))
        return kExitFailed;
    CheckConfigBits(image);
    // The listing goes out line by line as it is made: a large image's is never held whole.
    if (image.HasData())
        ForEachListingLine(image, [](const std::string& line, bool) { AppendLog(line); });
    else
        LogWarning("No HEX file data.");
    return kExitOk;
}

int RunConvert(const HEXOPTIONS& options)
{
    // "-" is standard output; it then carries the HEX text alone and the log goes to stderr.
    const bool toStdout = options.output == "-";
    CConsoleSink sink(toStdout ? stderr : stdout);
    sink.SetVerbose(options.verbose);
    CScopedReportSink scope(&sink);

    HEXMEMIMAGE image;
    if (!LoadForCommand(sink, image, options.input))
        return kExitFailed;
    std::string error;
    if (toStdout) {
        FlushStream(stdout);
        if (!WriteHexImage(image, fileno(stdout), &error)) {
            NoteOutputFailure(error);  // said at the end, as for every command
            return kExitFailed;
        }
    } else if (!SaveHexFile(image, options.output, &error)) {
        sink.Error(options.output + ": " + error);
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

void AddHexCommands(CLI::App& app, CliResult& result)
{
    CLI::App* hex = app.add_subcommand("hex", "Intel HEX files: list and convert");
    hex->require_subcommand(1);
    auto options = std::make_shared<HEXOPTIONS>();

    CLI::App* list = hex->add_subcommand(
        "list", "Load a HEX file and print what the bootload page shows: the reader's warnings, the "
                "configuration check's warnings, and the memory listing (or \"No HEX file data.\")");
    list->add_option("FILE", options->input, "The Intel HEX file")->required();
    list->add_flag("-v,--verbose", options->verbose, "Also print status lines, on stderr");
    list->callback([options, &result] { result.exitCode = RunList(*options); });

    CLI::App* convert = hex->add_subcommand(
        "convert", "Load a HEX file and save it again as ferrow writes it (16-byte records, CR LF). A file "
                   "OUT is replaced only after a complete write (through a symbolic link, its target); a FIFO or "
                   "device is written straight; - is standard output");
    convert->add_option("IN", options->input, "The Intel HEX file to read")->required();
    convert->add_option("OUT", options->output, "The Intel HEX file to write; - for standard output")->required();
    convert->add_flag("-v,--verbose", options->verbose, "Also print status lines, on stderr");
    convert->callback([options, &result] { result.exitCode = RunConvert(*options); });
}
