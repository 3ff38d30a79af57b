// ferrow-vboard: the virtual board server (serve) and its remote control (ctl).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "app/version.h"
#include "sim/firmware.h"
#include "sim/vboard_client.h"
#include "sim/vboard_key.h"
#include "sim/vboard_server.h"
#include "sim/vboard_stop.h"

namespace {

// Splits text at commas and skips empty items, so "boot,,demo" gives two boards, and an empty
// string gives none and still succeeds. Boards come out in the order written, and a kind named
// twice gives two boards. On failure boards keeps the kinds read before the unknown one, so a
// caller must drop it.
bool ParseBoards(const std::string& text, std::vector<EFirmware>& boards, std::string& error)
{
    boards.clear();
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (item == "boot")
            boards.push_back(EFirmware::Bootloader);
        else if (item == "demo")
            boards.push_back(EFirmware::Demo);
        else if (!item.empty()) {
            error = "unknown board kind '" + item + "' (expected boot or demo)";
            return false;
        }
    }
    return true;
}

// Numbers in decimal or with a 0x prefix.
bool ParseNumber(const std::string& text, std::uint32_t& value)
{
    // strtoull accepts a minus sign and negates in unsigned arithmetic, so a large negative number
    // could come back as a small valid one. A leading sign is therefore refused before the
    // conversion.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // otherwise be taken for this conversion's.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // Three failures meet here: a value too large even for 64 bits (errno), characters left after
    // the number (*end), and one that does not fit the 32-bit result. 4294967295 passes and
    // 4294967296 is refused, instead of being cut down to 0 by the cast.
    if (errno || *end || v > 0xFFFFFFFFull)
        return false;
    value = std::uint32_t(v);
    return true;
}

// Runs the server until it is stopped and returns the process's exit status: 2 when an argument is
// malformed, 1 when the server cannot start, otherwise what Run returned. Both arguments that need
// parsing are checked before the server exists, so a usage error starts nothing.
int Serve(const std::string& socket, const std::string& boardList, const std::string& stateDir, std::uint32_t latencyUs,
          EBusTiming timing)
{
    VBOARDSERVEROPTIONS options;
    options.socketPath = socket.empty() ? VBoardDefaultSocketPath() : socket;
    // The server gets the path as text. This parsed copy serves to tell a malformed address
    // (status 2) from one that cannot be served (status 1), and later to see whether port 0 was
    // asked for.
    VBOARDADDRESS address;
    std::string why;
    if (!VBoardParseAddress(options.socketPath, address, &why)) {
        std::fprintf(stderr, "ferrow-vboard: --socket: %s\n", why.c_str());
        return 2;
    }
    options.stateDir = stateDir;
    options.latencyUs = latencyUs;
    options.timing = timing;
    std::string error;
    if (!ParseBoards(boardList, options.boards, error)) {
        std::fprintf(stderr, "ferrow-vboard: %s\n", error.c_str());
        return 2;
    }
    CVBoardServer server;
    if (!server.Start(options, &error)) {
        std::fprintf(stderr, "ferrow-vboard: %s\n", error.c_str());
        return 1;
    }
    // Declared after server, so it is destroyed first and the reference its callback holds stays
    // valid for as long as the callback can be called. It is made only once Start has succeeded,
    // so Stop is not called on a server that failed to start.
    CVBoardStopEvents stopEvents([&server] { server.Stop(); });
    // Where a port of the system's choice went, for whoever started the server.
    if (address.tcp && address.port == 0) {
        std::printf("%s\n", server.SocketPath().c_str());
        // Standard output is usually block-buffered when it goes to a pipe or a file. Without the
        // flush a program waiting there for the address would get nothing while Run keeps this
        // process busy.
        std::fflush(stdout);
    }
    // The latency figure is left out for full-speed timing, where --latency-us does not apply.
    // These notes go to standard error, so standard output carries nothing but the address.
    if (timing == EBusTiming::FullSpeed)
        std::fprintf(stderr, "ferrow-vboard: serving %zu board(s) on %s, full-speed bus timing\n",
                     options.boards.size(), server.SocketPath().c_str());
    else
        std::fprintf(stderr, "ferrow-vboard: serving %zu board(s) on %s, %u us per exchange\n", options.boards.size(),
                     server.SocketPath().c_str(), unsigned(latencyUs));
    const int status = server.Run();
    stopEvents.Finished();
    return status;
}

// The first word where a subcommand belongs that names none: "unknown subcommand 'x'" or
// "ctl: unknown action 'x'"; empty when every such word names one (CLI11 checks the rest).
template <class Actions>
std::string UnknownCommand(int argc, char** argv, const Actions& actions)
{
    // The one option of ctl whose value may be a word of its own. In "ctl --socket /tmp/s list"
    // the path must be skipped along with the option, or it would be reported as an unknown
    // action. Written as --socket=/tmp/s it is a single word and needs no such step. Another ctl
    // option that takes a value has to be added here too.
    const auto optionWithValue = [](const std::string& word) { return word == "--socket"; };
    int i = 1;
    // The options before the subcommand take no values, so each is skipped as one word. An empty
    // argument does not begin with '-', so it ends the loop and is reported as an unknown
    // subcommand.
    for (; i < argc && argv[i][0] == '-'; ++i) {
    }
    if (i >= argc)
        return {};
    const std::string command = argv[i];
    if (command != "serve" && command != "ctl")
        return "unknown subcommand '" + command + "' (expected serve or ctl)";
    // serve has no subcommands of its own, so nothing after it is judged here.
    if (command != "ctl")
        return {};
    for (++i; i < argc; ++i) {
        const std::string word = argv[i];
        // An empty word is taken for the action, and so is reported as unknown rather than skipped
        // as an option.
        if (word.empty() || word[0] != '-')
            break;
        if (optionWithValue(word))
            ++i;
    }
    if (i >= argc)
        return {};
    const std::string action = argv[i];
    for (const auto& a : actions)
        if (action == a.name)
            return {};
    return "ctl: unknown action '" + action + "' (see ferrow-vboard ctl --help)";
}

// The memories ctl dump shows, by name, and where they lie in the map of Peek and Poke.
struct DUMPEDMEMORY {
    const char* name;
    std::uint32_t base;
    std::uint32_t size;
};
// The lookup for dump's MEMORY word: each entry gives the whole range to peek. The names here are
// repeated in the action's help text and in the error message for an unknown memory, which must
// change with them.
constexpr DUMPEDMEMORY kDumpedMemories[] = {
    {"flash", 0, CBoardMemory::kProgramSize},
    {"eeprom", CBoardMemory::kEepromBase, CBoardMemory::kEepromSize},
    {"id", CBoardMemory::kUserIdBase, CBoardMemory::kUserIdSize},
    {"config", CBoardMemory::kConfigBase, CBoardMemory::kConfigSize},
};

// Hex digits, two a byte, upper or lower case.
bool ParseHexBytes(const std::string& text, std::vector<std::uint8_t>& bytes)
{
    // The value of one hex digit, or -1 for any other character, which the loop below checks
    // before it shifts.
    auto digit = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    bytes.clear();
    // An odd count would leave a digit without its partner. Refusing empty text also means that
    // success gives at least one byte, which the range message of poke relies on when it subtracts
    // 1 from the size.
    if (text.empty() || text.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        // The first digit of a pair is the high half: "a5" gives 10 << 4 | 5, which is 0xA5.
        bytes.push_back(std::uint8_t(high << 4 | low));
    }
    return true;
}

// The bytes as lines of "ADDRESS: XX XX ...", 16 bytes a line, the address in six hex digits.
void PrintDump(std::uint32_t base, const std::vector<std::uint8_t>& bytes)
{
    // Twenty bytes from 0xF00000 on make two lines, F00000 with 16 bytes and F00010 with the last
    // 4; std::min ends the short line. With no bytes nothing is printed.
    for (std::size_t line = 0; line < bytes.size(); line += 16) {
        std::printf("%06X:", unsigned(base + line));
        for (std::size_t i = line; i < std::min(bytes.size(), line + 16); ++i)
            std::printf(" %02X", unsigned(bytes[i]));
        std::printf("\n");
    }
}

// Prints one line for a board, its fields separated by spaces. LEDs and mode appear only for an
// attached board running the demo, so the number of fields varies, and temperature and
// potentiometer are better found by name than by position.
void PrintBoard(const VBOARDINFO& b)
{
    const bool demo = b.productId == kDemoProductId;
    std::printf("%u %s %s %s", unsigned(b.id), b.instanceId.c_str(), demo ? "demo" : "boot",
                b.attached ? "attached" : "detached");
    if (demo && b.attached)
        std::printf(" led3=%s led4=%s mode=%s", b.led3 ? "on" : "off", b.led4 ? "on" : "off",
                    b.dataLogging ? "logging" : "real-time");
    std::printf(" temperature=%.2f%s potentiometer=%u\n", b.temperature, b.temperatureHeld ? "(held)" : "",
                unsigned(b.potentiometer));
}

} // namespace

// Builds the parser, looks for unknown command words, parses, then either serves or carries out
// one ctl action. For ctl the exit status is 0 on success, 2 for arguments that cannot be used,
// and 1 when the server cannot be reached or refuses, a poke range is unsuitable, or output fails.
int main(int argc, char** argv)
{
    CLI::App app{"The virtual board server of ferrow and its remote control."};
    app.require_subcommand(1);
    app.set_version_flag("--version", "ferrow-vboard " + FerrowVersion());

    // Both subcommands write their --socket here. Exactly one subcommand is required, so the two
    // options cannot compete for it. CLI11 keeps references to this and the other option
    // variables, which therefore have to live until parsing is done.
    std::string socket;
    auto* serve = app.add_subcommand("serve", "Host virtual boards on a Unix domain socket or on TCP.");
    std::string boards = "boot,demo";
    std::string stateDir;
    std::uint32_t latencyUs = kVBoardDefaultLatencyUs;
    serve->add_option("--socket", socket,
                      "Socket path, or tcp:127.0.0.1:PORT (port 0: the system picks one, printed on standard "
                      "output) (default: $KORVAAPI_VIRTUAL, else the runtime folder)");
    serve->add_option("--boards", boards, "Boards to plug at start, e.g. boot,demo")->capture_default_str();
    serve->add_option("--state", stateDir, "Folder that keeps each board's memories across restarts");
    // The option is kept so that its count can be asked for after parsing: the value alone cannot
    // tell a given 1000 from the default.
    auto* latency = serve->add_option("--latency-us", latencyUs, "Modelled USB time per exchange in microseconds")
                        ->capture_default_str()
                        ->check(CLI::Range(0u, 1000000u));
    std::string timing = "latency";
    serve->add_option("--timing", timing,
                      "latency: --latency-us per exchange; full-speed: 1 ms frames and the board's processing times")
        ->capture_default_str()
        ->check(CLI::IsMember({"latency", "full-speed"}));

    auto* ctl = app.add_subcommand("ctl", "Work the boards of a running server.");
    ctl->add_option("--socket", socket,
                    "Socket path, or tcp:127.0.0.1:PORT (default: $KORVAAPI_VIRTUAL, else the runtime folder)");
    ctl->require_subcommand(1);

    // Every action takes a few words; they are checked below, so that one parser serves all.
    struct ACTION {
        const char* name;
        const char* help;
        std::vector<const char*> args;
        std::size_t optional = 0; // trailing arguments that may be left out
    };
    // An action's index here is also its index in words and commands. Each one also needs a branch
    // in the chain at the end of main: a name that no branch matches is carried out as stuck-byte,
    // the final else. The words in args set how many arguments the parser demands, and those
    // branches index without checking.
    const std::vector<ACTION> actions = {
        {"list", "List the boards.", {}},
        {"plug", "Plug in a new board running boot or demo.", {"KIND"}},
        {"unplug", "Pull board N out.", {"N"}},
        {"replug", "Plug the unplugged board N back in, with its memories.", {"N"}},
        {"reset-to-bootloader", "Hold S2 and press reset on board N.", {"N"}},
        {"set-temperature", "Hold board N's temperature at CELSIUS.", {"N", "CELSIUS"}},
        {"drift", "Let board N's temperature drift again.", {"N"}},
        {"set-pot", "Turn board N's potentiometer to VALUE (0..1023).", {"N", "VALUE"}},
        {"drop", "Board N sends no answer to its K-th next command.", {"N", "K"}},
        {"corrupt", "Board N inverts byte INDEX (default 0) of its K-th next answer.", {"N", "K", "INDEX"}, 1},
        {"stall", "Board N holds its K-th next answer back MS ms (default 6000).", {"N", "K", "MS"}, 1},
        {"unplug-after", "Board N leaves after carrying out its K-th next command.", {"N", "K"}},
        {"stuck-byte", "Board N's flash byte ADDRESS keeps its 0 bits of VALUE through erases.", {"N", "ADDRESS", "VALUE"}},
        {"clear-faults", "Remove every fault of board N.", {"N"}},
        {"dump", "Print board N's MEMORY (flash, eeprom, id or config) as the server holds it.", {"N", "MEMORY"}},
        {"poke", "Set board N's memory bytes from ADDRESS on to HEXBYTES, behind the host's back.",
         {"N", "ADDRESS", "HEXBYTES"}},
        {"shutdown", "End the server: it closes every connection, saves the boards' states and exits.", {}},
    };
    // Sized in full before any option is added, because add_option keeps a reference to words[i].
    // Growing the vector in the loop could move its elements and leave earlier options writing to
    // freed memory.
    std::vector<std::vector<std::string>> words(actions.size());
    std::vector<CLI::App*> commands;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        auto* cmd = ctl->add_subcommand(actions[i].name, actions[i].help);
        if (!actions[i].args.empty()) {
            std::string names;
            for (const char* a : actions[i].args)
                names += std::string(names.empty() ? "" : " ") + a;
            // For corrupt, with three names and one optional, this is 2, so the parser takes two
            // or three words. For poke it is 3, and exactly three are taken.
            const int required = int(actions[i].args.size() - actions[i].optional);
            auto* opt = cmd->add_option("args", words[i], names);
            if (actions[i].optional)
                opt->expected(required, int(actions[i].args.size()));
            else
                opt->expected(required);
            opt->required();
        }
        commands.push_back(cmd);
    }

    // A word in the place of a subcommand that names none is said to be unknown, by name.
    if (const std::string unknown = UnknownCommand(argc, argv, actions); !unknown.empty()) {
        // This check has to come before parsing, since CLI11 would otherwise word the error in its
        // own way.
        std::fprintf(stderr, "ferrow-vboard: %s\nRun with --help for more information.\n", unknown.c_str());
        return 2;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        // --help and the like: printed, and a success.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Every usage error ends with status 2, whatever CLI11's own code for it.
        app.exit(e);
        return 2;
    }

    // Tested after parsing because it depends on two options together. Even --latency-us with its
    // default value is refused beside full-speed.
    if (serve->parsed() && timing == "full-speed" && latency->count() > 0) {
        std::fprintf(stderr, "ferrow-vboard: --latency-us goes with --timing latency only\nRun with --help for more "
                             "information.\n");
        return 2;
    }
    if (serve->parsed())
        return Serve(socket, boards, stateDir, latencyUs,
                     timing == "full-speed" ? EBusTiming::FullSpeed : EBusTiming::Latency);

    // Finds the action that was parsed; the parser lets through exactly one, so the first hit is
    // the one.
    std::size_t which = 0;
    while (which < commands.size() && !commands[which]->parsed())
        ++which;
    if (which == commands.size())
        return 2;
    const ACTION& action = actions[which];
    const auto& w = words[which];

    const std::string path = socket.empty() ? VBoardDefaultSocketPath() : socket;
    VBOARDADDRESS address;
    std::string why;
    if (!VBoardParseAddress(path, address, &why)) {
        std::fprintf(stderr, "ferrow-vboard: --socket: %s\n", why.c_str());
        return 2;
    }
    CVBoardClient client;
    if (int err = client.Connect(path)) {
        std::string key;
        // EACCES on TCP means the key was not accepted, so the key is read again just to explain
        // why. If it can be read, the server must have turned it down; if not, why already holds
        // the reason from VBoardReadKey. On a Unix domain socket EACCES is reported as the plain
        // system error.
        if (err != EACCES || !address.tcp)
            why = VBoardErrorText(err);
        else if (VBoardReadKey(key, &why))
            why = "it refused this user's key (is it another user's server?)";
        std::fprintf(stderr, "ferrow-vboard: cannot reach the server at %s: %s\n", path.c_str(), why.c_str());
        return 1;
    }

    // The numeric words in order. The words left as text come last in their actions, so the
    // numbers keep their positions: "poke 1 0x900 FF" gives {1, 0x900}, with the bytes still in
    // w[2]. For plug the list stays empty.
    std::vector<std::uint32_t> numbers;
    const std::string name = action.name;
    for (std::size_t i = 0; i < w.size(); ++i) {
        std::uint32_t v = 0;
        if (name == "plug" || (name == "set-temperature" && i == 1) || (name == "dump" && i == 1) ||
            (name == "poke" && i == 2))
            continue;
        if (!ParseNumber(w[i], v)) {
            std::fprintf(stderr, "ferrow-vboard: %s: '%s' is not a number\n", action.args[i], w[i].c_str());
            return 2;
        }
        numbers.push_back(v);
    }

    int err = 0;
    if (name == "shutdown") {
        err = client.Shutdown();
    } else if (name == "list") {
        std::vector<VBOARDINFO> list;
        err = client.ListBoards(list);
        if (!err)
            for (const auto& b : list)
                PrintBoard(b);
    } else if (name == "plug") {
        EFirmware firmware;
        // firmware has no value until one of these branches sets it; the last branch returns, so
        // Plug is not reached without one.
        if (w[0] == "boot")
            firmware = EFirmware::Bootloader;
        else if (w[0] == "demo")
            firmware = EFirmware::Demo;
        else {
            std::fprintf(stderr, "ferrow-vboard: KIND must be boot or demo\n");
            return 2;
        }
        std::uint32_t id = 0;
        err = client.Plug(firmware, &id);
        if (!err)
            std::printf("%u\n", unsigned(id));
    } else if (name == "unplug") {
        err = client.Unplug(numbers[0]);
    } else if (name == "replug") {
        err = client.Replug(numbers[0]);
    } else if (name == "reset-to-bootloader") {
        err = client.ResetToBootloader(numbers[0]);
    } else if (name == "set-temperature") {
        char* end = nullptr;
        const double celsius = std::strtod(w[1].c_str(), &end);
        // For an empty word strtod leaves end at the terminating zero, so *end alone would accept
        // it as 0 degrees. A word such as "abc" leaves end at its first letter and is caught by
        // *end.
        if (w[1].empty() || *end) {
            std::fprintf(stderr, "ferrow-vboard: CELSIUS: '%s' is not a number\n", w[1].c_str());
            return 2;
        }
        err = client.SetTemperature(numbers[0], celsius);
    } else if (name == "drift") {
        err = client.Drift(numbers[0]);
    } else if (name == "set-pot") {
        err = client.SetPotentiometer(numbers[0], numbers[1]);
    } else if (name == "clear-faults") {
        err = client.ClearFaults(numbers[0]);
    } else if (name == "dump") {
        const DUMPEDMEMORY* memory = nullptr;
        for (const auto& m : kDumpedMemories)
            if (w[1] == m.name)
                memory = &m;
        if (!memory) {
            std::fprintf(stderr, "ferrow-vboard: MEMORY must be flash, eeprom, id or config\n");
            return 2;
        }
        std::vector<std::uint8_t> bytes;
        // Nothing is printed when the call fails, so a failed dump leaves no partial lines on
        // standard output.
        err = client.PeekMemory(numbers[0], memory->base, memory->size, bytes);
        if (!err)
            PrintDump(memory->base, bytes);
    } else if (name == "poke") {
        std::vector<std::uint8_t> bytes;
        if (!ParseHexBytes(w[2], bytes)) {
            std::fprintf(stderr, "ferrow-vboard: HEXBYTES: '%s' is not bytes in hex (two digits each)\n", w[2].c_str());
            return 2;
        }
        // The whole range is checked before the first byte is set: the server sees one page
        // at a time.
        CBoardMemory probe;
        // probe is a scratch memory in this process, and setting its bytes changes no board. Its
        // Poke is called for the verdict alone: two bytes at 0x7FFF would reach 0x8000, past the
        // end of program memory, and are refused before the server is asked.
        if (!probe.Poke(numbers[1], bytes)) {
            using M = CBoardMemory;
            // The last address is worked out in 64 bits, because a start near the top of the
            // 32-bit range would wrap: 0xFFFFFFFF with two bytes ends at 0x100000000, not at 0.
            std::fprintf(stderr,
                         "ferrow-vboard: poke: 0x%06X..0x%06llX is not inside one memory that can be set "
                         "(application 0x%06X-0x%06X, EEPROM 0x%06X-0x%06X, user ID 0x%06X-0x%06X, "
                         "configuration 0x%06X-0x%06X)\n",
                         unsigned(numbers[1]), static_cast<unsigned long long>(numbers[1]) + bytes.size() - 1,
                         M::kBootBlockEnd, M::kProgramSize - 1, M::kEepromBase, M::kEepromBase + M::kEepromSize - 1,
                         M::kUserIdBase, M::kUserIdBase + M::kUserIdSize - 1, M::kConfigBase,
                         M::kConfigBase + M::kConfigSize - 1);
            return 1;
        }
        err = client.PokeMemory(numbers[0], numbers[1], bytes);
    } else {
        // The five fault actions share this branch. Their second number is K, the command or
        // answer that the fault waits for, except for stuck-byte, which replaces it below. The
        // other fields depend on the kind.
        BOARDFAULT fault;
        fault.afterCommands = numbers[1];
        if (name == "drop") {
            fault.kind = EFaultKind::DropAnswer;
        } else if (name == "corrupt") {
            fault.kind = EFaultKind::CorruptAnswer;
            // The parser allows INDEX to be missing, so the size decides: "corrupt 1 3" gives two
            // numbers and byte 0, "corrupt 1 3 5" gives byte 5.
            fault.param = numbers.size() > 2 ? numbers[2] : 0;
        } else if (name == "stall") {
            fault.kind = EFaultKind::StallAnswer;
            fault.param = numbers.size() > 2 ? numbers[2] : kDefaultStallMs;
        } else if (name == "unplug-after") {
            fault.kind = EFaultKind::UnplugAfter;
        } else { // stuck-byte
            // Checked before the value is narrowed to a byte, or 0x1FF would silently become 0xFF.
            if (numbers[2] > 0xFF) {
                std::fprintf(stderr, "ferrow-vboard: VALUE must be a byte\n");
                return 2;
            }
            fault.kind = EFaultKind::StuckFlashByte;
            // For this action numbers[1] is the address, so the count set from it above has to be
            // overwritten. "stuck-byte 1 0x900 0xFE" ends with a count of 1, param 0x900 and value
            // 0xFE.
            fault.afterCommands = 1;
            fault.param = numbers[1];
            fault.value = std::uint8_t(numbers[2]);
        }
        err = client.InjectFault(numbers[0], fault);
    }
    if (err) {
        // ENODEV is worded by action: replug gets it also for a board that exists but is still
        // plugged in, where "no such board" would mislead.
        const std::string why = err == ENODEV && name == "replug" ? "no such unplugged board"
                          : err == ENODEV                   ? "no such board"
                          : err == EINVAL ? "the server refused the values"
                                          : VBoardErrorText(err);
        std::fprintf(stderr, "ferrow-vboard: %s: %s\n", action.name, why.c_str());
        return 1;
    }
    // Buffered output can fail as late as the flush, on a full disk for example, while ferror
    // remembers a failure from an earlier printf. Without this check a cut-off dump or list would
    // end with status 0.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "ferrow-vboard: cannot write standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
