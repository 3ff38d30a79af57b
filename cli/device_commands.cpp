// The device commands of ferrow-cli: list the attached boards and show a board's firmware
// version; program, read, verify, erase and reset a board in bootloader mode (program, verify and
// erase also fast, and on every board at once with --all); or work the demonstration firmware's
// LEDs, temperature sensor, potentiometer and data logging. They run the same operations as the
// desktop program and print the same log lines.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

#include "app/format.h"
#include "app/report.h"
#include "board/boardlist.h"
#include "board/bootcmd.h"
#include "board/democmd.h"
#include "board/operation.h"
#include "board/platform.h"
#include "board/trace.h"
#include "board/usbapi.h"
#include "bootload/changed_program.h"
#include "bootload/config_check.h"
#include "bootload/device_ops.h"
#include "bootload/fast_ops.h"
#include "bootload/program_plan.h"
#include "cli/board_pick.h"
#include "cli/board_search.h"
#include "cli/commands.h"
#include "cli/device_sink.h"
#include "cli/gang.h"
#include "cli/interrupt.h"
#include "cli/json.h"
#include "cli/op_result.h"
#include "cli/operation_totals.h"
#include "cli/option_rules.h"
#include "cli/output.h"
#include "demo/readings.h"
#include "image/hexfile.h"

namespace {

using Clock = std::chrono::steady_clock;

struct DEVICEOPTIONS {
    std::string device;  // -d: index, @instance, location or name
    bool quiet = false;
    bool verbose = false;  // -v: status lines too (-q wins)
    bool trace = false;    // --trace: a line per exchange
    bool json = false;    // --json: one JSON document on stdout
    int waitSeconds = 0;  // --wait: how long to wait for the board to appear; 0 = not at all
};

// --wait alone waits this long; a day at most.
constexpr int kDefaultWaitSeconds = 30;
constexpr int kMaxWaitSeconds = 86400;
// How often a board picked by location is looked up again when the boards change meanwhile.
constexpr int kSelectAttempts = 3;
// How often a wait looks at the attached boards again.
constexpr auto kWaitPoll = std::chrono::milliseconds(100);

void AddWaitOption(CLI::App* command, DEVICEOPTIONS& options)
{
    // The number is checked as text before it is converted: the flag's own conversion would
    // throw on a number too long for it.
    command
        ->add_flag("--wait{" + std::to_string(kDefaultWaitSeconds) + "}", options.waitSeconds,
                   "Wait for the board to appear, up to " + std::to_string(kDefaultWaitSeconds) +
                       " s or --wait=SECONDS (0 to " + std::to_string(kMaxWaitSeconds) +
                       "), instead of failing at once")
        ->check(CLI::Range(0, kMaxWaitSeconds))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

void AddVerboseOption(CLI::App* command, DEVICEOPTIONS& options, const char* also = " (-q wins)")
{
    command->add_flag("-v,--verbose", options.verbose, std::string("Also print the status lines, on stderr") + also);
}

// -d with an empty value would otherwise mean no -d at all: the only board.
std::string RefuseEmptyBoard(std::string& value)
{
    return value.empty() ? "an empty value names no board; name one (`ferrow-cli list` shows them) or leave -d out"
                         : std::string();
}

void AddDeviceOptions(CLI::App* command, DEVICEOPTIONS& options, bool json = false)
{
    command->add_option("-d,--device", options.device,
                        "The board: its index (the number in its name), @INSTANCE (the library's instance "
                        "number), its LOCATION (usb:BUS-PORT[.PORT...] or vboard:N, as `list` shows it; it stays "
                        "the same while other boards come and go) or its full name")
        ->check(CLI::Validator(RefuseEmptyBoard, "BOARD"));
    command->add_flag("-q,--quiet", options.quiet, "Print only warnings, errors and results; no progress");
    AddVerboseOption(command, options);
    command->add_flag("--trace", options.trace,
                      "Also print a line per exchange with the board on stderr: command, address, length, result "
                      "and time in microseconds");
    AddWaitOption(command, options);
    if (json)
        command->add_flag("--json", options.json, "Print one JSON document on stdout; log lines go to stderr");
}

std::string BoardRow(const CDemoBoard& board)
{
    return FormatString("%-5u  %-4s  @%-7u  %-12s  %s", board.m_nDeviceIndex, ModeLabel(board.m_nMode),
                        board.m_nInstance, board.m_strLocation.empty() ? "-" : board.m_strLocation.c_str(),
                        board.m_strName.c_str());
}

const char* kListHeader = "INDEX  MODE  INSTANCE  LOCATION      NAME";

const char* ModeKey(int mode) { return mode == kModeBoot ? "boot" : "demo"; }
const char* FirmwareName(int mode) { return mode == kModeBoot ? "bootloader" : "demonstration"; }

// The fields of one board in a JSON document.
void BoardFields(CJsonWriter& json, const CDemoBoard& board)
{
    json.Key("index").Number(board.m_nDeviceIndex);
    json.Key("instance").Number(board.m_nInstance);
    json.Key("location").StringOrNull(board.m_strLocation);
    json.Key("mode").String(ModeKey(board.m_nMode));
    json.Key("name").String(board.m_strName);
    json.Key("enabled").Bool(!board.m_bDisabled);
}

// Runs a bootload operation of the core, which connects the board itself; some of them say
// nothing when the board's pipes do not open, so a failure that made no exchange and said
// nothing is that one.
template <typename Operation>
int RunSayingUnopened(CDeviceSink& sink, CDemoBoardList& list, Operation operation)
{
    const size_t said = sink.SaidCount();
    const std::uint64_t exchanges = list.m_nExchanges;
    const int status = operation();
    if (status != kExitOk && sink.SaidCount() == said && list.m_nExchanges == exchanges)
        LogWarning("Failed to open device");
    return status;
}

// The library binding and the board list of one command, with its board chosen.
class CBoardSession {
public:
    explicit CBoardSession(CDeviceSink& sink) : m_Sink(sink), m_List(m_Api) {}

    CUsbApi& Api() { return m_Api; }
    CDemoBoardList& List() { return m_List; }
    // The chosen board's location and name, kept from the moment it was chosen.
    const std::string& Location() const { return m_strLocation; }
    const std::string& Name() const { return m_strName; }

    // Switches the list to the mode and selects the board that -d names, or the only board;
    // with waitSeconds, first waits that long for such a board to appear. Returns kExitOk, or
    // the exit status after telling why.
    int SelectBoard(int mode, const std::string& device, int waitSeconds = 0)
    {
        if (!m_Api.IsLoaded())
            return kExitNoBoard;
        if (waitSeconds > 0)
            WaitForBoard({mode}, device, waitSeconds);
        // A board picked by location must still be at that location once selected; another
        // board coming or going in between moves the names, so pick again.
        for (int attempt = 0; attempt < kSelectAttempts; ++attempt) {
            const int status = Choose(mode, device);
            if (status != kExitOk || !IsLocationText(device) ||
                (m_List.m_pSelected && m_List.m_pSelected->m_strLocation == device))
                return status;
        }
        m_Sink.Error(FormatString("The boards kept changing while the board at %s was selected; try again.",
                                  device.c_str()));
        return kExitNoBoard;
    }

    // Waits until a board of one of the modes that the value names (any board without one) is
    // attached and its pipes may be opened, at most the given time. A refused permission right
    // after a board arrives means its device node is not ready yet. True when one is there.
    bool WaitForBoard(const std::vector<int>& modes, const std::string& device, int seconds)
    {
        m_nWaited = seconds;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            for (int mode : modes)
                if (IsReady(mode, device))
                    return true;
            if (Clock::now() >= deadline || CommandInterrupted())
                return false;
            std::this_thread::sleep_for(kWaitPoll);
        }
    }

    // After a successful program: resets the board into its application and waits until it is
    // back as a demonstration board at its location. kExitOk when it came back.
    int ResetIntoApplication(std::optional<bool>& back)
    {
        back = false;
        // Without a location the board is known again only as one more demonstration board.
        size_t demoBefore = 0;
        {
            CDemoBoardList demo(m_Api);
            demo.SwitchMode(kModeDemo);
            demoBefore = demo.m_Boards.size();
        }
        int status = SelectBoard(kModeBoot, m_strLocation.empty() ? m_strName : m_strLocation);
        if (status != kExitOk)
            return status;
        if (Run([&] {
                return RunSayingUnopened(m_Sink, m_List, [&] { return ExecuteDevice(m_List) ? kExitOk : kExitFailed; });
            }) != kExitOk)
            return kExitFailed;
        const std::string location = m_strLocation;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kResetWaitSeconds);
        // A board seen gone from the bus and then back at its location in the bootloader has
        // restarted there; it will not start its application without another reset.
        bool left = false;
        bool inBootloader = false;
        for (;;) {
            if (!location.empty()) {
                m_List.SwitchMode(kModeBoot);
                const bool there = FindBoard(m_List, location) != nullptr;
                left = left || !there;
                inBootloader = left && there;
                if (inBootloader)
                    break;
            }
            m_List.SwitchMode(kModeDemo);
            const CDemoBoard* board = nullptr;
            if (!location.empty())
                board = FindBoard(m_List, location);
            else if (m_List.m_Boards.size() > demoBefore)
                board = m_List.m_Boards.back().get();
            if (board) {
                const std::string name = board->m_strName;
                if (board->m_bDisabled || IsReady(kModeDemo, location.empty() ? name : location)) {
                    back = true;
                    LogMessage(FormatString("Board is back running its application: %s%s", name.c_str(),
                                            location.empty() ? "" : (" at " + location).c_str()));
                    return kExitOk;
                }
            }
            if (Clock::now() >= deadline || CommandInterrupted())
                break;
            std::this_thread::sleep_for(kWaitPoll);
        }
        if (CommandInterrupted())
            return kExitFailed;  // the command's end says "Operation Aborted."
        if (inBootloader)
            LogWarning("The board did not come back running its application; it runs the bootloader again (is an "
                       "application programmed from 0x0800?)");
        else
            LogWarning(FormatString("The board did not come back running its application within %d s",
                                    kResetWaitSeconds));
        return kExitFailed;
    }

    // Runs one operation with Ctrl-C (SIGTERM, SIGHUP) wired to the abort flag ("Operation
    // Aborted." when one came, also before the operation began). The board list's operation owns the board
    // meanwhile; a connect that failed is explained.
    template <typename Operation>
    int Run(Operation operation)
    {
        CBoardOperation& owner = m_List.Operation();
        owner.Begin();
        int status;
        {
            CAbortBinding abort(m_List.m_bAbort);
            status = operation();
        }
        // An operation that ran to its end was not aborted, even when Ctrl-C came as it ended.
        if (status == kExitOk || status == kExitVerifyMismatch)
            m_List.m_bAbort = false;
        m_Sink.EndProgress();
        const bool aborted = owner.End();
        if (owner.ConnectFailed())
            ExplainConnectFailure();
        return aborted ? kExitFailed : status;
    }

    // Connects the selected board outside an operation; false after telling why it failed.
    bool Connect()
    {
        if (m_List.Operation().Connect())
            return true;
        ExplainConnectFailure();
        return false;
    }

    void ExplainConnectFailure()
    {
        const std::string name = m_List.m_pSelected ? m_List.m_pSelected->m_strName : std::string("The board");
        m_Sink.Error(name + " " + m_List.Operation().ConnectFailureText() + ".");
    }

    // Says that no board of the mode is attached, and where the command looked.
    void SayNoBoard(int mode)
    {
        m_Sink.Error(FormatString("No board running the %s firmware is attached%s.", FirmwareName(mode),
                                  WaitedText().c_str()));
        for (const std::string& line : DescribeBoardSearch(mode))
            m_Sink.Note("  " + line);
        const int other = mode == kModeBoot ? kModeDemo : kModeBoot;
        std::uint32_t others = 0;
        if (PFN_KORVAGetDeviceCount count = m_Api.m_pfnGetDeviceCount)
            others = count(ModePattern(other));
        if (others)
            m_Sink.Note(FormatString("  %u board(s) running the %s firmware are attached; `ferrow-cli list` shows them",
                                     others, FirmwareName(other)));
    }

    void ListBoards()
    {
        m_Sink.Note(kListHeader);
        for (const auto& board : m_List.m_Boards)
            m_Sink.Note(BoardRow(*board));
    }

    // " (waited N s)" once the session has waited for a board, else nothing.
    std::string WaitedText() const { return m_nWaited ? FormatString(" (waited %d s)", m_nWaited) : std::string(); }

private:
    // True when the board that the value names (or the only one) is attached in the mode and an
    // open of its pipes is not refused for want of permission.
    bool IsReady(int mode, const std::string& device)
    {
        m_List.SwitchMode(mode);
        if (device.empty() && m_List.m_Boards.size() > 1)
            return true;  // the selection will ask for -d
        const CDemoBoard* board = nullptr;
        if (!device.empty())
            board = FindBoard(m_List, device);
        else if (!m_List.m_Boards.empty())
            board = m_List.m_Boards.front().get();
        if (!board)
            return false;
        if (board->m_bDisabled)
            return true;
        // A copy: selecting rebuilds the list, which deletes the board.
        const std::string name = board->m_strName;
        if (!m_List.SelectByName(name))
            return false;
        const bool opened = m_List.Connect();
        const std::uint32_t code = platform::LastSystemError();
        m_List.Disconnect();
        return opened || (code != EACCES && code != EPERM);
    }

    int Choose(int mode, const std::string& device)
    {
        m_List.SwitchMode(mode);
        const CDemoBoard* chosen = nullptr;
        if (m_List.m_Boards.empty()) {
            SayNoBoard(mode);
            SayOtherFirmware(mode, device);
            return kExitNoBoard;
        }
        if (device.empty()) {
            if (m_List.m_Boards.size() > 1) {
                m_Sink.Error("Several boards are attached; choose one with -d:");
                ListBoards();
                return kExitUsage;
            }
            chosen = m_List.m_Boards.front().get();
        } else {
            chosen = FindBoard(m_List, device);
            if (!chosen) {
                m_Sink.Error(FormatString("No attached board running the %s firmware matches '%s'%s:",
                                          FirmwareName(mode), device.c_str(), WaitedText().c_str()));
                ListBoards();
                SayOtherFirmware(mode, device);
                return kExitNoBoard;
            }
        }
        if (chosen->m_bDisabled) {
            m_Sink.Error(FormatString("%s cannot be used: at most %d demonstration boards can be worked at once.",
                                      chosen->m_strName.c_str(), kDemoSlotCount));
            return kExitNoBoard;
        }
        const std::string name = chosen->m_strName;
        const std::string location = chosen->m_strLocation;
        if (!m_List.SelectByName(name)) {
            m_Sink.Error(FormatString("%s is no longer attached.", name.c_str()));
            return kExitNoBoard;
        }
        m_strName = name;
        m_strLocation = location;
        return kExitOk;
    }

    // Tells when the board that a location names is there, but runs the other firmware.
    void SayOtherFirmware(int mode, const std::string& device)
    {
        if (!IsLocationText(device))
            return;
        const int other = mode == kModeBoot ? kModeDemo : kModeBoot;
        CDemoBoardList list(m_Api);
        list.SwitchMode(other);
        if (const CDemoBoard* board = FindBoard(list, device))
            m_Sink.Note(FormatString("The board at %s runs the %s firmware (%s).", device.c_str(), FirmwareName(other),
                                     board->m_strName.c_str()));
    }

    CDeviceSink& m_Sink;
    CUsbApi m_Api;
    CDemoBoardList m_List;
    std::string m_strLocation;
    std::string m_strName;
    int m_nWaited = 0;
};

// --fast, --pipeline and --all of program, verify and erase (bootload/fast_ops.h, cli/gang.h).
struct FASTFLAGS {
    bool fast = false;
    bool pipeline = false;  // implies fast
    bool all = false;
};

struct PROGRAMARGS {
    DEVICEOPTIONS device;
    std::string file;  // "-": standard input (program, verify) or output (read)
    std::string config;
    std::string only;  // --only, as given
    unsigned memories = kAllMemories;
    bool dryRun = false;
    bool changed = false;  // program --changed
    bool listing = false;
    bool reset = false;
    FASTFLAGS speed;
};

bool IsStandardStream(const std::string& file) { return file == "-"; }

// How a file is named in messages.
std::string FileName(const std::string& file) { return IsStandardStream(file) ? "standard input" : file; }

// Loads a HEX file as the desktop program does, or the HEX text on standard input for "-";
// kExitOk when the image holds data.
int LoadImage(CDeviceSink& sink, const std::string& path, HEXMEMIMAGE& image, std::atomic<bool>& abort)
{
    LogMessage(FormatString("Loading %s...", FileName(path).c_str()));
    EHexFileRead read = EHexFileRead::Ok;
    std::string problem;
    const bool loaded = IsStandardStream(path)
                            ? LoadHexDescriptor(image, STDIN_FILENO, FileName(path), &abort, &read, &problem)
                            : LoadHexFile(image, path, &abort, &read, &problem);
    if (read != EHexFileRead::Ok) {
        sink.Error(problem);
        return kExitFailed;
    }
    if (!loaded) {
        if (!abort)
            LogWarning("Failed to load file.");
        return kExitFailed;
    }
    if (!image.HasData()) {
        LogWarning("No HEX file data.");
        return kExitFailed;
    }
    return kExitOk;
}

std::optional<EAnswer> ConfigAnswerOf(const std::string& choice)
{
    if (choice == "file")
        return EAnswer::Yes;
    if (choice == "default")
        return EAnswer::No;
    if (choice == "keep")
        return EAnswer::Cancel;
    return std::nullopt;
}

// The configuration question of a loaded file: answered by --config, asked on a terminal, and
// otherwise refused when the file's configuration bytes break a setting the bootloader needs. A
// file read from standard input is never asked about: the answer would have to come from there.
int SettleConfiguration(CDeviceSink& sink, HEXMEMIMAGE& image, const PROGRAMARGS& args)
{
    if (std::optional<EAnswer> answer = ConfigAnswerOf(args.config)) {
        for (const std::string& warning : ConfigWarnings(image))
            LogWarning(warning);
        ApplyConfigAnswer(image, *answer);
        return kExitOk;
    }
    if (CDeviceSink::CanAsk() && !IsStandardStream(args.file)) {
        if (std::optional<EAnswer> answer = CheckConfigBits(image))
            ApplyConfigAnswer(image, *answer);
        return kExitOk;
    }
    const std::vector<std::string> warnings = ConfigWarnings(image);
    for (const std::string& warning : warnings)
        LogWarning(warning);
    if (!warnings.empty()) {
        sink.Error(std::string("The file's configuration bytes differ from the board's default setting in a way that "
                               "could stop the bootload interface; choose with --config file|default|keep") +
                   (IsStandardStream(args.file) ? " (a file on standard input is never asked about)." : "."));
        return kExitUsage;
    }
    return kExitOk;
}

// The configuration bytes of a loaded file: program settles them (asking where it can), verify
// expects those that --config names, the file's own by default. Without the configuration among
// the memories taken there is nothing to settle.
int SettleConfigurationFor(EGangOperation operation, CDeviceSink& sink, HEXMEMIMAGE& image, const PROGRAMARGS& args)
{
    if ((args.memories & kMemoryConfig) == 0)
        return kExitOk;
    if (operation == EGangOperation::Program)
        return SettleConfiguration(sink, image, args);
    if (std::optional<EAnswer> answer = ConfigAnswerOf(args.config.empty() ? "file" : args.config))
        ApplyConfigAnswer(image, *answer);
    return kExitOk;
}

const char* kConfigHelp =
    "Which configuration bytes to program: file (those of the HEX file), default (the board's default "
    "setting) or keep (leave the board's configuration as it is). Asked on a terminal when absent; "
    "without a terminal, or with FILE -, a file whose configuration breaks a setting the bootloader needs is "
    "refused";

// What --fast and --pipeline do, in each command's own words.
struct FASTHELP {
    const char* fast;
    const char* pipeline;
};

const FASTHELP kProgramFastHelp{
    "Fewer exchanges: multi-row erases, every packet written without its own read-back, then everything "
    "read back in 59-byte reads and compared",
    "Implies --fast; sends the next packet before the previous answer is read (off by default: a board may not "
    "queue a second packet)"};
const FASTHELP kVerifyFastHelp{
    "Read back with the longest reads the bootloader answers (59 bytes), as plain verify does; it differs only "
    "with --pipeline",
    "Implies --fast; sends the next read before the previous answer is read (off by default: a board may not "
    "queue a second packet)"};
const FASTHELP kEraseFastHelp{
    "Erase with multi-row erase commands (up to 255 rows of 64 bytes each) instead of one command per row",
    "Implies --fast; the check that every byte reads 0xFF sends the next read before the previous answer is read "
    "(erases are never sent that way)"};

void AddFastFlags(CLI::App* command, FASTFLAGS& flags, const FASTHELP& help)
{
    command->add_flag("--fast", flags.fast, help.fast);
    command->add_flag("--pipeline", flags.pipeline, help.pipeline);
    command->add_flag("--all", flags.all, "Every attached bootloader board at once, a thread per board");
}

// --only of program and verify: the memories, parsed once the option's text is known.
void AddOnlyOption(CLI::App* command, PROGRAMARGS& args, const char* what)
{
    command
        ->add_option("--only", args.only,
                     std::string("Only these memories, separated by commas: flash, eeprom, id, config; ") + what)
        ->check(CLI::Validator(
            [&args](std::string& value) {
                std::string why;
                args.memories = ParseMemoryList(value, &why);
                return why;
            },
            "LIST"));
}

bool IsFast(const FASTFLAGS& flags) { return flags.fast || flags.pipeline; }

FASTOPTIONS FastOptionsOf(const FASTFLAGS& flags)
{
    FASTOPTIONS options;
    options.pipeline = flags.pipeline;
    return options;
}

CHANGEDOPTIONS ChangedOptionsOf(const FASTFLAGS& flags)
{
    CHANGEDOPTIONS options;
    options.fast = IsFast(flags);
    options.fastOptions = FastOptionsOf(flags);
    return options;
}

// The whole of program's progress: the erases and writes of its plan, and for fast programming
// every byte written read back once more. With --changed the most it can be, until the board has
// been compared (CHANGEPLAN::ProgressBytes); its dry run reads alone.
std::uint64_t ProgramProgressTotal(const HEXMEMIMAGE& image, const PROGRAMARGS& args)
{
    if (args.changed)
        return args.dryRun ? ChangedReadBytes(image, args.memories)
                           : ChangedProgressMost(image, args.memories, IsFast(args.speed));
    const PROGRAMPLAN plan = PlanProgram(image, args.memories);
    return plan.EraseBytes() + plan.WriteBytes() * (IsFast(args.speed) ? 2 : 1);
}

// The options as the combination rules see them.
GIVENOPTIONS GivenOptions(const char* command, const PROGRAMARGS& args)
{
    GIVENOPTIONS given;
    given.command = command;
    given.device = !args.device.device.empty();
    given.only = !args.only.empty();
    given.memories = args.memories;
    given.dryRun = args.dryRun;
    given.changed = args.changed;
    given.standardStream = IsStandardStream(args.file);
    given.config = !args.config.empty();
    given.reset = args.reset;
    given.all = args.speed.all;
    given.json = args.device.json;
    given.fast = args.speed.fast;
    given.pipeline = args.speed.pipeline;
    return given;
}

// Says why a demonstration firmware request failed. The transfer routine has already said it
// when the exchange itself failed; a board that answered, but not as the firmware does, has
// said nothing yet.
int DemoRequestFailed(CDeviceSink& sink, size_t warningsBefore, const char* request)
{
    // A Ctrl-C that cut the wait short: the command's end says "Operation Aborted.".
    if (CommandInterrupted())
        return kExitFailed;
    if (sink.Warnings().size() > warningsBefore)
        LogWarning(FormatString("No answer from the board to the %s request", request));
    else
        LogWarning(FormatString("Wrong answer from the board to the %s request", request));
    return kExitFailed;
}

// Where the command looked for boards of either firmware; the virtual board socket and a
// missing USB bus are the same for both, and are said once.
void SayWhereItLooked(CDeviceSink& sink, const std::string& indent)
{
    std::vector<std::string> said;
    for (int mode : {kModeBoot, kModeDemo})
        for (const std::string& line : DescribeBoardSearch(mode))
            if (std::find(said.begin(), said.end(), line) == said.end())
                said.push_back(line);
    for (const std::string& line : said)
        sink.Note(indent + line);
}

int RunList(CDeviceSink& sink, const DEVICEOPTIONS& options)
{
    CBoardSession session(sink);
    if (!session.Api().IsLoaded())
        return kExitNoBoard;
    if (options.waitSeconds > 0)
        session.WaitForBoard({kModeBoot, kModeDemo}, "", options.waitSeconds);
    CDemoBoardList& list = session.List();
    CJsonWriter json;
    json.BeginObject().Key("boards").BeginArray();
    bool any = false;
    for (int mode : {kModeBoot, kModeDemo}) {
        list.SwitchMode(mode);
        for (const auto& board : list.m_Boards) {
            if (!any && !sink.IsJson())
                sink.Result(kListHeader);
            any = true;
            if (sink.IsJson()) {
                json.BeginObject();
                BoardFields(json, *board);
                json.EndObject();
            } else {
                sink.Result(BoardRow(*board));
            }
        }
    }
    json.EndArray().EndObject();
    if (sink.IsJson())
        sink.Json(json.Text());
    if (!any) {
        if (!sink.IsJson())
            sink.Result("No Devices Attached");
        SayWhereItLooked(sink, "");
        return kExitNoBoard;
    }
    return kExitOk;
}

int RunInfo(CDeviceSink& sink, const DEVICEOPTIONS& options, const std::string& modeName)
{
    CBoardSession session(sink);
    CJsonWriter json;
    json.BeginObject();
    const auto finish = [&](int status, const std::string& version) {
        if (!sink.IsJson())
            return status;
        json.Key("ok").Bool(status == kExitOk);
        json.Key("exit_status").Number(status);
        json.Key("firmware").StringOrNull(version);
        if (status != kExitOk)
            json.Key("error").String(sink.LastProblem());
        sink.Json(json.EndObject().Text());
        return status;
    };
    if (!session.Api().IsLoaded())
        return finish(kExitNoBoard, "");
    int mode = modeName == "demo" ? kModeDemo : kModeBoot;
    if (modeName.empty()) {
        // Without --mode the board may run either firmware: take the mode that has boards.
        if (options.waitSeconds > 0)
            session.WaitForBoard({kModeBoot, kModeDemo}, options.device, options.waitSeconds);
        CDemoBoardList& list = session.List();
        list.SwitchMode(kModeBoot);
        const bool boot = options.device.empty() ? !list.m_Boards.empty() : FindBoard(list, options.device) != nullptr;
        list.SwitchMode(kModeDemo);
        const bool demo = options.device.empty() ? !list.m_Boards.empty() : FindBoard(list, options.device) != nullptr;
        if (boot && demo) {
            sink.Error(options.device.empty()
                           ? "Boards of both firmwares are attached; choose with --mode boot|demo."
                           : "Boards of both firmwares match -d; choose with --mode boot|demo.");
            return finish(kExitUsage, "");
        }
        if (!boot && !demo) {
            const std::string waited = session.WaitedText();
            if (options.device.empty()) {
                sink.Error("No board is attached" + waited + ".");
                SayWhereItLooked(sink, "  ");
            } else {
                sink.Error("No attached board matches '" + options.device + "'" + waited + "; `ferrow-cli list` "
                           "shows the boards.");
            }
            return finish(kExitNoBoard, "");
        }
        mode = boot ? kModeBoot : kModeDemo;
    }
    int status = session.SelectBoard(mode, options.device, modeName.empty() ? 0 : options.waitSeconds);
    if (status != kExitOk)
        return finish(status, "");
    CDemoBoardList& list = session.List();
    if (list.m_pSelected)
        BoardFields(json, *list.m_pSelected);
    if (!session.Connect()) {
        LogWarning("Failed to open device");
        return finish(kExitFailed, "");
    }
    const size_t warnings = sink.Warnings().size();
    const std::string version = GetFirmwareVersion(list);
    list.Disconnect();
    if (version == "(Failed to obtain Version)") {
        DemoRequestFailed(sink, warnings, "firmware version");
        return finish(kExitFailed, "");
    }
    sink.Result((mode == kModeBoot ? "USB Bootloader Firmware Version " : "USB Demo Firmware Version ") + version);
    return finish(kExitOk, version);
}

// Runs a bootload operation's command and, under --json, prints its result object at the end
// whatever the exit path. body fills in what it learns and returns the exit status.
template <typename Body>
int RunWithResult(CDeviceSink& sink, const char* operation, const std::string& file, Body body)
{
    OPRESULT result;
    result.operation = operation;
    result.file = file;
    result.exitStatus = body(result);
    if (sink.IsJson()) {
        result.bytes = sink.DataBytes();
        if (result.exitStatus != kExitOk)
            result.error = sink.LastProblem();
        sink.Json(OpResultJson(result));
    }
    return result.exitStatus;
}

// Runs the core operation as one progress bar of the given total, timing it.
template <typename Operation>
int RunTimed(CBoardSession& session, CDeviceSink& sink, OPRESULT& result, const char* name, std::uint64_t total,
             const char* dataPrefix, Operation operation)
{
    result.location = session.Location();
    result.board = session.Name();
    const Clock::time_point start = Clock::now();
    const int status = session.Run([&] {
        sink.BeginProgress(name, total, dataPrefix);
        return RunSayingUnopened(sink, session.List(), operation);
    });
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return status;
}

// The one check of how the options go together (cli/option_rules.h), made before anything is
// loaded or looked for; under --json the refusal is a result object too.
int RefuseCombination(CDeviceSink& sink, const GIVENOPTIONS& given)
{
    const std::string why = RefusedCombination(given);
    if (why.empty())
        return kExitOk;
    sink.Error(why);
    if (sink.IsJson()) {
        OPRESULT result;
        result.operation = given.command;
        result.exitStatus = kExitUsage;
        result.error = why;
        sink.Json(OpResultJson(result));
    }
    return kExitUsage;
}

// program, verify or erase --all: the file is loaded and its configuration settled once, then
// every board works side by side.
int RunGang(CDeviceSink& sink, EGangOperation operation, const PROGRAMARGS& args)
{
    CGang gang(sink);
    int status = gang.FindBoards(args.device.waitSeconds);
    if (status != kExitOk)
        return status;
    HEXMEMIMAGE image;
    if (operation != EGangOperation::Erase) {
        std::atomic<bool> abort{false};
        status = LoadImage(sink, args.file, image, abort);
        if (status == kExitOk)
            status = SettleConfigurationFor(operation, sink, image, args);
        if (status != kExitOk)
            return status;
    }
    GANGOPTIONS options;
    options.operation = operation;
    options.fast = IsFast(args.speed);
    options.fastOptions = FastOptionsOf(args.speed);
    options.memories = args.memories;
    options.dryRun = args.dryRun;
    options.changed = args.changed;
    options.quiet = args.device.quiet;
    options.verbose = args.device.verbose && !args.device.quiet;
    options.json = args.device.json;
    options.reset = args.reset;
    options.file = args.file;
    switch (operation) {
    case EGangOperation::Program:
        options.progressTotal = args.dryRun && !args.changed ? 0 : ProgramProgressTotal(image, args);
        break;
    case EGangOperation::Verify:
        options.progressName = "Verifying";
        options.progressTotal = VerifyTotal(ImageOfMemories(image, args.memories));
        options.dataPrefix = "Reading ";
        break;
    case EGangOperation::Erase:
        options.progressName = "Erasing";
        options.progressTotal = EraseTotal();
        options.dataPrefix = "Erasing ";
        break;
    }
    return gang.Run(options, &image);
}

// program or verify with a HEX file: on every board with --all, otherwise on the chosen board,
// once the file is loaded (Ctrl-C stops the load) and its configuration settled. body runs the
// operation and returns the exit status.
template <typename Body>
int RunWithFile(CDeviceSink& sink, EGangOperation operation, const PROGRAMARGS& args, Body body)
{
    if (const int refused = RefuseCombination(sink, GivenOptions(OperationName(operation), args)))
        return refused;
    if (args.speed.all)
        return RunGang(sink, operation, args);
    return RunWithResult(sink, OperationName(operation), args.file, [&](OPRESULT& result) {
        CBoardSession session(sink);
        int status = session.SelectBoard(kModeBoot, args.device.device, args.device.waitSeconds);
        if (status != kExitOk)
            return status;
        HEXMEMIMAGE image;
        status = session.Run([&] { return LoadImage(sink, args.file, image, session.List().m_bAbort); });
        if (status == kExitOk)
            status = SettleConfigurationFor(operation, sink, image, args);
        if (status != kExitOk)
            return status;
        return body(session, result, image);
    });
}

// program --dry-run on the chosen board: the plan, after the version request alone; with
// --changed after the board has been read and compared.
int DryRun(CBoardSession& session, CDeviceSink& sink, OPRESULT& result, const HEXMEMIMAGE& image,
           const PROGRAMARGS& args)
{
    DRYRUNRESULT dry;
    CHANGEPLAN changes;
    const auto plan = [&] {
        if (args.changed)
            return DryRunChanged(session.List(), image, args.memories, ChangedOptionsOf(args.speed), changes,
                                 dry.firmware);
        return DryRunProgram(session.List(), image, args.memories, dry.plan, dry.firmware);
    };
    const int status = RunTimed(session, sink, result, args.changed ? "Comparing" : "Checking",
                                args.changed ? ProgramProgressTotal(image, args) : 0, "",
                                [&] { return plan() ? kExitOk : kExitFailed; });
    if (status != kExitOk)
        return status;
    if (args.changed) {
        dry.plan = changes.plan;
        result.changed = changes.counts;
    }
    dry.reset = args.reset;
    if (args.reset)
        LogMessage(WouldResetText());
    result.dryRun = dry;
    return status;
}

// program on the chosen board: plain or fast.
int ProgramWhole(CBoardSession& session, CDeviceSink& sink, OPRESULT& result, const HEXMEMIMAGE& image,
                 const PROGRAMARGS& args)
{
    return RunTimed(session, sink, result, "Programming", ProgramProgressTotal(image, args), "Programming ", [&] {
        const bool ok = IsFast(args.speed)
                            ? FastProgramDevice(session.List(), image, FastOptionsOf(args.speed), args.memories)
                            : ProgramDevice(session.List(), image, args.memories);
        return ok ? kExitOk : kExitFailed;
    });
}

// program --changed on the chosen board: the progress bar's total becomes what the comparison
// found to do.
int ProgramOnlyChanged(CBoardSession& session, CDeviceSink& sink, OPRESULT& result, const HEXMEMIMAGE& image,
                       const PROGRAMARGS& args)
{
    CHANGEDOPTIONS options = ChangedOptionsOf(args.speed);
    options.compared = [&sink, fast = options.fast](const CHANGEPLAN& plan) {
        sink.SetProgressTotal(plan.ProgressBytes(fast));
    };
    CHANGEPLAN plan;
    const int status = RunTimed(session, sink, result, "Programming", ProgramProgressTotal(image, args), "Programming ",
                                [&] {
                                    const bool ok = ProgramChanged(session.List(), image, args.memories, options, plan);
                                    return ok ? kExitOk : kExitFailed;
                                });
    if (status == kExitOk)
        result.changed = plan.counts;
    return status;
}

int RunProgram(CDeviceSink& sink, const PROGRAMARGS& args)
{
    const auto program = [&](CBoardSession& session, OPRESULT& result, const HEXMEMIMAGE& image) {
        if (args.dryRun)
            return DryRun(session, sink, result, image, args);
        const int status = args.changed ? ProgramOnlyChanged(session, sink, result, image, args)
                                        : ProgramWhole(session, sink, result, image, args);
        if (status != kExitOk || !args.reset)
            return status;
        return session.ResetIntoApplication(result.backAsDemo);
    };
    return RunWithFile(sink, EGangOperation::Program, args, program);
}

int RunRead(CDeviceSink& sink, const PROGRAMARGS& args)
{
    if (const int refused = RefuseCombination(sink, GivenOptions("read", args)))
        return refused;
    return RunWithResult(sink, "read", args.file, [&](OPRESULT& result) {
        // "-" is standard output; it then carries the HEX text alone.
        const bool toStdout = IsStandardStream(args.file);
        if (toStdout)
            sink.SetLogStream(stderr);
        CBoardSession session(sink);
        int status = session.SelectBoard(kModeBoot, args.device.device, args.device.waitSeconds);
        if (status != kExitOk)
            return status;
        // The file is opened before the board is read, so that a target that cannot be written is
        // said at once; a read that fails leaves no file behind.
        std::string error;
        CFileSave target;
        if (!toStdout && !target.Open(args.file, &error)) {
            sink.Error(FormatString("Cannot write %s: %s", args.file.c_str(), error.c_str()));
            return static_cast<int>(kExitFailed);
        }
        HEXMEMIMAGE image;
        status = RunTimed(session, sink, result, "Reading", ReadTotal(), "Reading ", [&] {
            return ReadDevice(session.List(), image, args.listing) ? kExitOk : kExitFailed;
        });
        if (status != kExitOk)
            return status;
        if (toStdout) {
            FlushStream(stdout);
            if (!WriteHexImage(image, fileno(stdout), &error)) {
                NoteOutputFailure(error);  // said at the end, as for every command
                return static_cast<int>(kExitFailed);
            }
        } else if (!CommitHexFile(target, image, &error)) {
            sink.Error(FormatString("Cannot write %s: %s", args.file.c_str(), error.c_str()));
            return static_cast<int>(kExitFailed);
        }
        if (!args.device.quiet)
            sink.Result(toStdout ? std::string("Saved to standard output") : "Saved " + args.file);
        return static_cast<int>(kExitOk);
    });
}

int RunVerify(CDeviceSink& sink, const PROGRAMARGS& args)
{
    const auto verify = [&](CBoardSession& session, OPRESULT& result, const HEXMEMIMAGE& image) {
        const bool fast = IsFast(args.speed);
        const std::uint64_t total = VerifyTotal(ImageOfMemories(image, args.memories));
        const int status = RunTimed(session, sink, result, "Verifying", total, "Reading ", [&] {
            switch (fast ? FastVerifyDevice(session.List(), image, FastOptionsOf(args.speed), args.memories)
                         : VerifyDevice(session.List(), image, args.memories)) {
            case EVerifyResult::Same:
                return static_cast<int>(kExitOk);
            case EVerifyResult::Differs:
                return static_cast<int>(kExitVerifyMismatch);
            default:
                return static_cast<int>(kExitFailed);
            }
        });
        if (status == kExitVerifyMismatch && !sink.Warnings().empty())
            result.difference = ParseVerifyDifference(sink.Warnings().back());
        return status;
    };
    return RunWithFile(sink, EGangOperation::Verify, args, verify);
}

int RunErase(CDeviceSink& sink, const PROGRAMARGS& args)
{
    if (const int refused = RefuseCombination(sink, GivenOptions("erase", args)))
        return refused;
    if (args.speed.all)
        return RunGang(sink, EGangOperation::Erase, args);
    return RunWithResult(sink, "erase", "", [&](OPRESULT& result) {
        CBoardSession session(sink);
        int status = session.SelectBoard(kModeBoot, args.device.device, args.device.waitSeconds);
        if (status != kExitOk)
            return status;
        return RunTimed(session, sink, result, "Erasing", EraseTotal(), "Erasing ", [&] {
            const bool ok = IsFast(args.speed) ? FastEraseDevice(session.List(), FastOptionsOf(args.speed))
                                               : EraseDevice(session.List());
            return ok ? kExitOk : kExitFailed;
        });
    });
}

int RunReset(CDeviceSink& sink, const DEVICEOPTIONS& options)
{
    CBoardSession session(sink);
    int status = session.SelectBoard(kModeBoot, options.device, options.waitSeconds);
    if (status != kExitOk)
        return status;
    return session.Run([&] {
        return RunSayingUnopened(sink, session.List(),
                                 [&] { return ExecuteDevice(session.List()) ? kExitOk : kExitFailed; });
    });
}

struct DEMOARGS {
    DEVICEOPTIONS device;
    bool watch = false;
    bool fahrenheit = false;
    int led = 0;
    std::string state;
    std::string mode;
};

// Connects the demo board for one of the demo commands and runs body with the list.
template <typename Body>
int RunDemo(CDeviceSink& sink, const DEVICEOPTIONS& options, Body body)
{
    CBoardSession session(sink);
    int status = session.SelectBoard(kModeDemo, options.device, options.waitSeconds);
    if (status != kExitOk)
        return status;
    CDemoBoardList& list = session.List();
    return session.Run([&] {
        if (!list.Operation().Connect()) {
            LogWarning("Failed to open device");
            return static_cast<int>(kExitFailed);
        }
        return body(list);
    });
}

int RunDemoTemp(CDeviceSink& sink, const DEMOARGS& args)
{
    return RunDemo(sink, args.device, [&](CDemoBoardList& list) {
        do {
            std::uint16_t word = 0;
            const size_t warnings = sink.Warnings().size();
            if (!ReadTemperature(list, word)) {
                // Ctrl-C during the reading's wait ends a watch as it does between two readings.
                if (args.watch && list.m_bAbort)
                    break;
                return DemoRequestFailed(sink, warnings, "temperature");
            }
            sink.Result(TemperatureWordText(word, args.fahrenheit));
            if (!args.watch)
                break;
            // Nobody reads the readings any more (the pipe's reader left, the disk is full).
            if (OutputFailed())
                return static_cast<int>(kExitFailed);
            // The demo page polls four times a second; Ctrl-C ends the watch.
            for (int i = 0; i < 5 && !list.m_bAbort; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (!list.m_bAbort);
        if (args.watch) {
            // The normal end of a watch, not an abort.
            list.m_bAbort = false;
            ForgetCommandInterrupt();
        }
        return static_cast<int>(kExitOk);
    });
}

int RunDemoPot(CDeviceSink& sink, const DEMOARGS& args)
{
    return RunDemo(sink, args.device, [&](CDemoBoardList& list) {
        std::uint16_t word = 0;
        const size_t warnings = sink.Warnings().size();
        if (!ReadPotentiometer(list, word))
            return DemoRequestFailed(sink, warnings, "potentiometer");
        sink.Result(FormatString("%d Ohm", PotentiometerOhms(word)));
        return static_cast<int>(kExitOk);
    });
}

int RunDemoLed(CDeviceSink& sink, const DEMOARGS& args)
{
    return RunDemo(sink, args.device, [&](CDemoBoardList& list) {
        const size_t warnings = sink.Warnings().size();
        if (!SetLed(list, static_cast<std::uint8_t>(args.led), args.state == "on"))
            return DemoRequestFailed(sink, warnings, "LED");
        return static_cast<int>(kExitOk);
    });
}

int RunDemoMode(CDeviceSink& sink, const DEMOARGS& args)
{
    return RunDemo(sink, args.device, [&](CDemoBoardList& list) {
        // The mode commands give no result; the transfer routine's warning is the sign of a
        // failed exchange.
        const size_t warnings = sink.Warnings().size();
        const bool logging = args.mode == "logging";
        if (logging)
            SelectDataLoggingMode(list);
        else
            SelectRealTimeMode(list);
        if (sink.Warnings().size() > warnings)
            return DemoRequestFailed(sink, warnings, logging ? "data logging mode" : "real-time mode");
        return static_cast<int>(kExitOk);
    });
}

int RunDemoLog(CDeviceSink& sink, const DEMOARGS& args)
{
    return RunDemo(sink, args.device, [&](CDemoBoardList& list) {
        CByteBuf data;
        const size_t warnings = sink.Warnings().size();
        if (!ReadLoggedData(list, data))
            return DemoRequestFailed(sink, warnings, "logged data");
        LogTemperaturePoints(data, args.fahrenheit);
        return static_cast<int>(kExitOk);
    });
}

// Installs the device sink for one command and stores its exit status. A failure that nothing
// explained (no warning, error or note) still gets a line.
template <typename Command>
void Dispatch(CliResult& result, const char* name, const DEVICEOPTIONS& options, Command command)
{
    CCommandInterrupt interrupt;
    CDeviceSink sink(options.quiet, options.json);
    sink.SetVerbose(options.verbose && !options.quiet);
    SetExchangeTrace(options.trace);
    CScopedReportSink scoped(&sink);
    result.exitCode = command(sink);
    sink.EndProgress();
    // A Ctrl-C, SIGTERM or SIGHUP outside an operation (while the board was looked for or waited
    // for, between two steps) ends the command the same way as one during an operation. One that came only as the
    // command's last step ended stopped nothing: the command's result stands.
    if (CommandInterrupted() && result.exitCode != kExitOk && result.exitCode != kExitVerifyMismatch) {
        if (!sink.SaidAborted())
            LogMessage("Operation Aborted.");
        result.exitCode = kExitFailed;
    }
    // A lost output is said once, at the program's end.
    if (result.exitCode != kExitOk && !sink.SaidAnything() && !OutputFailed())
        sink.Error(FormatString("%s failed (exit status %d).", name, result.exitCode));
}

}  // namespace

void AddDeviceCommands(CLI::App& app, CliResult& result)
{
    // The argument records live as long as the application object's callbacks.
    static DEVICEOPTIONS listOptions, infoOptions, resetOptions;
    static std::string infoMode;
    static PROGRAMARGS programArgs, readArgs, verifyArgs, eraseArgs;
    static DEMOARGS tempArgs, potArgs, ledArgs, logArgs, modeArgs;

    CLI::App* list = app.add_subcommand("list", "List every attached board of both firmwares: index, mode, "
                                                "instance, location and name");
    list->add_flag("--json", listOptions.json, "Print the boards as one JSON document");
    AddVerboseOption(list, listOptions, "");
    AddWaitOption(list, listOptions);
    list->callback([&result] {
        Dispatch(result, "list", listOptions, [](CDeviceSink& sink) { return RunList(sink, listOptions); });
    });

    CLI::App* info = app.add_subcommand("info", "Show a board's firmware version");
    AddDeviceOptions(info, infoOptions, true);
    info->add_option("-m,--mode", infoMode, "The firmware the board runs, when boards of both are attached")
        ->check(CLI::IsMember({"boot", "demo"}));
    info->callback([&result] {
        Dispatch(result, "info", infoOptions, [](CDeviceSink& sink) { return RunInfo(sink, infoOptions, infoMode); });
    });

    CLI::App* program = app.add_subcommand("program", "Erase a bootloader board's application area and program a "
                                                      "HEX file into it, verifying every packet");
    AddDeviceOptions(program, programArgs.device, true);
    program->add_option("FILE", programArgs.file, "Intel HEX file; - for the HEX text on standard input")->required();
    program->add_option("--config", programArgs.config, kConfigHelp)->check(CLI::IsMember({"file", "default", "keep"}));
    AddOnlyOption(program, programArgs,
                  "without flash the application is neither erased nor written");
    program->add_flag("--dry-run", programArgs.dryRun,
                      "Load, check and settle the configuration, ask the board for its version, and say what would be "
                      "erased and written; nothing on the board changes");
    program->add_flag("--changed", programArgs.changed,
                      "Read the board back first and erase and write only the 64-byte rows (and the EEPROM and "
                      "configuration packets) that differ from the file; the board ends as after plain program");
    program->add_flag("--reset", programArgs.reset,
                      "After programming, reset the board into its application and wait (up to " +
                          std::to_string(kResetWaitSeconds) + " s) until it is back as a demonstration board");
    AddFastFlags(program, programArgs.speed, kProgramFastHelp);
    program->callback([&result] {
        Dispatch(result, "program", programArgs.device,
                 [](CDeviceSink& sink) { return RunProgram(sink, programArgs); });
    });

    CLI::App* read = app.add_subcommand("read", "Read a bootloader board's memories into a HEX file");
    AddDeviceOptions(read, readArgs.device, true);
    read->add_option("FILE", readArgs.file,
                     "Intel HEX file to write (opened before the board is read); - for standard output")
        ->required();
    read->add_flag("--list", readArgs.listing, "Also list the memories read in the log");
    read->callback([&result] {
        Dispatch(result, "read", readArgs.device, [](CDeviceSink& sink) { return RunRead(sink, readArgs); });
    });

    CLI::App* verify = app.add_subcommand("verify", "Read a bootloader board back and compare it with a HEX file; "
                                                    "reports the first differing address (exit status 4)");
    AddDeviceOptions(verify, verifyArgs.device, true);
    verify->add_option("FILE", verifyArgs.file, "Intel HEX file; - for the HEX text on standard input")->required();
    verify->add_option("--config", verifyArgs.config,
                       "Which configuration bytes to expect, as for program (default: file; keep compares none)")
        ->check(CLI::IsMember({"file", "default", "keep"}));
    AddOnlyOption(verify, verifyArgs, "the others are not compared");
    AddFastFlags(verify, verifyArgs.speed, kVerifyFastHelp);
    verify->callback([&result] {
        Dispatch(result, "verify", verifyArgs.device, [](CDeviceSink& sink) { return RunVerify(sink, verifyArgs); });
    });

    CLI::App* erase = app.add_subcommand("erase", "Erase a bootloader board's program memory from 0x0800 to 0x7FFF "
                                                  "and verify the erasure");
    AddDeviceOptions(erase, eraseArgs.device, true);
    AddFastFlags(erase, eraseArgs.speed, kEraseFastHelp);
    erase->callback([&result] {
        Dispatch(result, "erase", eraseArgs.device, [](CDeviceSink& sink) { return RunErase(sink, eraseArgs); });
    });

    CLI::App* reset = app.add_subcommand("reset", "Reset a bootloader board into its application");
    AddDeviceOptions(reset, resetOptions);
    reset->callback([&result] {
        Dispatch(result, "reset", resetOptions, [](CDeviceSink& sink) { return RunReset(sink, resetOptions); });
    });

    CLI::App* demo = app.add_subcommand("demo", "Work a board running the demonstration firmware");
    demo->require_subcommand(1);

    CLI::App* temp = demo->add_subcommand("temp", "Read the temperature");
    AddDeviceOptions(temp, tempArgs.device);
    temp->add_flag("-w,--watch", tempArgs.watch, "Read four times a second until Ctrl-C (or SIGTERM, SIGHUP)");
    temp->add_flag("-f,--fahrenheit", tempArgs.fahrenheit, "Show degrees Fahrenheit");
    temp->callback([&result] {
        Dispatch(result, "demo temp", tempArgs.device, [](CDeviceSink& sink) { return RunDemoTemp(sink, tempArgs); });
    });

    CLI::App* pot = demo->add_subcommand("pot", "Read the potentiometer in ohms");
    AddDeviceOptions(pot, potArgs.device);
    pot->callback([&result] {
        Dispatch(result, "demo pot", potArgs.device, [](CDeviceSink& sink) { return RunDemoPot(sink, potArgs); });
    });

    CLI::App* led = demo->add_subcommand("led", "Switch LED D3 or D4");
    AddDeviceOptions(led, ledArgs.device);
    led->add_option("LED", ledArgs.led, "3 or 4")->required()->check(CLI::IsMember({3, 4}));
    led->add_option("STATE", ledArgs.state, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
    led->callback([&result] {
        Dispatch(result, "demo led", ledArgs.device, [](CDeviceSink& sink) { return RunDemoLed(sink, ledArgs); });
    });

    CLI::App* mode = demo->add_subcommand("mode", "Switch the board between live readings and data logging");
    AddDeviceOptions(mode, modeArgs.device);
    mode->add_option("MODE", modeArgs.mode, "realtime or logging")->required()->check(CLI::IsMember({"realtime", "logging"}));
    mode->callback([&result] {
        Dispatch(result, "demo mode", modeArgs.device, [](CDeviceSink& sink) { return RunDemoMode(sink, modeArgs); });
    });

    CLI::App* log = demo->add_subcommand("log", "Acquire the temperatures the board logged in data logging mode");
    AddDeviceOptions(log, logArgs.device);
    log->add_flag("-f,--fahrenheit", logArgs.fahrenheit, "Show degrees Fahrenheit");
    log->callback([&result] {
        Dispatch(result, "demo log", logArgs.device, [](CDeviceSink& sink) { return RunDemoLog(sink, logArgs); });
    });
}
