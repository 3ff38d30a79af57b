// The device commands of ferrow-cli: list the attached boards, and program, read, erase, verify
// and reset a board in bootloader mode, or work the demonstration firmware's LEDs, temperature
// sensor and potentiometer. They run the same operations as the desktop program and print the
// same log lines.
#include <csignal>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "app/format.h"
#include "app/report.h"
#include "board/boardlist.h"
#include "board/bootcmd.h"
#include "board/democmd.h"
#include "board/usbapi.h"
#include "bootload/config_check.h"
#include "bootload/device_ops.h"
#include "bootload/fast_ops.h"
#include "cli/commands.h"
#include "cli/device_sink.h"
#include "cli/gang.h"
#include "demo/readings.h"
#include "image/hexfile.h"

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the abort flag is set from a signal handler");

// Ctrl-C sets the abort flag of the running operation, which stops between two packets. The
// handler resets itself, so a second Ctrl-C ends the program at once.
std::atomic<bool>* g_pAbortFlag = nullptr;

extern "C" void OnInterrupt(int)
{
    if (std::atomic<bool>* flag = g_pAbortFlag)
        flag->store(true);
}

class CInterruptGuard {
public:
    explicit CInterruptGuard(std::atomic<bool>& flag)
    {
        g_pAbortFlag = &flag;
        struct sigaction action = {};
        action.sa_handler = OnInterrupt;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_Previous);
    }
    ~CInterruptGuard()
    {
        sigaction(SIGINT, &m_Previous, nullptr);
        g_pAbortFlag = nullptr;
    }
    CInterruptGuard(const CInterruptGuard&) = delete;
    CInterruptGuard& operator=(const CInterruptGuard&) = delete;

private:
    struct sigaction m_Previous = {};
};

struct DEVICEOPTIONS {
    std::string device;  // -d: index, @instance or name
    bool quiet = false;
};

void AddDeviceOptions(CLI::App* command, DEVICEOPTIONS& options)
{
    command->add_option("-d,--device", options.device,
                        "The board: its index (the number in its name), @INSTANCE (the library's instance "
                        "number, as `list` shows it) or its full name");
    command->add_flag("-q,--quiet", options.quiet, "Print only warnings, errors and results; no progress");
}

std::string BoardRow(const CDemoBoard& board)
{
    return FormatString("%-5u  %-4s  @%-7u  %s", board.m_nDeviceIndex, ModeLabel(board.m_nMode), board.m_nInstance,
                        board.m_strName.c_str());
}

const char* kListHeader = "INDEX  MODE  INSTANCE  NAME";

// The library binding and the board list of one command, with its board chosen.
class CBoardSession {
public:
    explicit CBoardSession(CDeviceSink& sink) : m_Sink(sink), m_List(m_Api) {}

    CUsbApi& Api() { return m_Api; }
    CDemoBoardList& List() { return m_List; }

    // Switches the list to the mode and selects the board that -d names, or the only board.
    // Returns kExitOk, or the exit status after telling why.
    int SelectBoard(int mode, const std::string& device)
    {
        if (!m_Api.IsLoaded())
            return kExitNoBoard;
        m_List.SwitchMode(mode);
        const CDemoBoard* chosen = nullptr;
        if (m_List.m_Boards.empty()) {
            m_Sink.Error(FormatString("No board running the %s firmware is attached.",
                                      mode == kModeBoot ? "bootloader" : "demonstration"));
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
            chosen = Find(device);
            if (!chosen) {
                m_Sink.Error(FormatString("No attached board matches '%s':", device.c_str()));
                ListBoards();
                return kExitNoBoard;
            }
        }
        if (chosen->m_bDisabled) {
            m_Sink.Error(FormatString("%s cannot be used: at most %d demonstration boards can be worked at once.",
                                      chosen->m_strName.c_str(), kDemoSlotCount));
            return kExitNoBoard;
        }
        const std::string name = chosen->m_strName;
        if (!m_List.SelectByName(name)) {
            m_Sink.Error(FormatString("%s is no longer attached.", name.c_str()));
            return kExitNoBoard;
        }
        return kExitOk;
    }

    // Runs one operation with Ctrl-C wired to the abort flag: "Operation Aborted." when it was
    // pressed.
    template <typename Operation>
    int Run(Operation operation)
    {
        m_List.m_bAbort = false;
        int status;
        {
            CInterruptGuard guard(m_List.m_bAbort);
            status = operation();
        }
        m_Sink.EndProgress();
        if (m_List.m_bAbort) {
            LogMessage("Operation Aborted.");
            m_List.m_bAbort = false;
            return kExitFailed;
        }
        return status;
    }

private:
    const CDemoBoard* Find(const std::string& device) const
    {
        const bool byInstance = device[0] == '@';
        const std::string digits = byInstance ? device.substr(1) : device;
        const bool numeric = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos &&
                             digits.size() < 10;
        for (const auto& board : m_List.m_Boards) {
            if (numeric) {
                const auto number = static_cast<std::uint32_t>(std::stoul(digits));
                if ((byInstance ? board->m_nInstance : board->m_nDeviceIndex) == number)
                    return board.get();
            } else if (board->m_strName == device) {
                return board.get();
            }
        }
        return nullptr;
    }

    void ListBoards()
    {
        m_Sink.Note(kListHeader);
        for (const auto& board : m_List.m_Boards)
            m_Sink.Note(BoardRow(*board));
    }

    CDeviceSink& m_Sink;
    CUsbApi m_Api;
    CDemoBoardList m_List;
};

// Loads a HEX file as the desktop program does; kExitOk when the image holds data.
int LoadImage(CDeviceSink& sink, const std::string& path, HEXMEMIMAGE& image, std::atomic<bool>& abort)
{
    LogMessage(FormatString("Loading %s...", path.c_str()));
    EHexFileRead read = EHexFileRead::Ok;
    const bool loaded = LoadHexFile(image, path, &abort, &read);
    if (read != EHexFileRead::Ok) {
        sink.Error(FormatString("Cannot read %s.", path.c_str()));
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
// otherwise refused when the file's configuration bytes break a setting the bootloader needs.
int SettleConfiguration(CDeviceSink& sink, HEXMEMIMAGE& image, const std::string& choice)
{
    if (std::optional<EAnswer> answer = ConfigAnswerOf(choice)) {
        for (const std::string& warning : ConfigWarnings(image))
            LogWarning(warning);
        ApplyConfigAnswer(image, *answer);
        return kExitOk;
    }
    if (CDeviceSink::CanAsk()) {
        if (std::optional<EAnswer> answer = CheckConfigBits(image))
            ApplyConfigAnswer(image, *answer);
        return kExitOk;
    }
    const std::vector<std::string> warnings = ConfigWarnings(image);
    for (const std::string& warning : warnings)
        LogWarning(warning);
    if (!warnings.empty()) {
        sink.Error("The file's configuration bytes differ from the board's default setting in a way that could stop "
                   "the bootload interface; choose with --config file|default|keep.");
        return kExitUsage;
    }
    return kExitOk;
}

const char* kConfigHelp =
    "Which configuration bytes to program: file (those of the HEX file), default (the board's default "
    "setting) or keep (leave the board's configuration as it is). Asked on a terminal when absent; "
    "without a terminal, a file whose configuration breaks a setting the bootloader needs is refused";

// --fast, --pipeline and --all of program, verify and erase (bootload/fast_ops.h, cli/gang.h).
struct FASTFLAGS {
    bool fast = false;
    bool pipeline = false;  // implies fast
    bool all = false;
};

void AddFastFlags(CLI::App* command, FASTFLAGS& flags)
{
    command->add_flag("--fast", flags.fast,
                      "Fewer exchanges: multi-row erases, all packets written, then everything read back in "
                      "59-byte reads and compared");
    command->add_flag("--pipeline", flags.pipeline,
                      "With --fast, send the next packet before the previous answer is read (off by default: a "
                      "board may not queue a second packet)");
    command->add_flag("--all", flags.all, "Every attached bootloader board at once, a thread per board");
}

FASTOPTIONS FastOptionsOf(const FASTFLAGS& flags)
{
    FASTOPTIONS options;
    options.pipeline = flags.pipeline;
    return options;
}

struct PROGRAMARGS {
    DEVICEOPTIONS device;
    std::string file;
    std::string config;
    bool listing = false;
    FASTFLAGS speed;
};

struct DEMOARGS {
    DEVICEOPTIONS device;
    bool watch = false;
    bool fahrenheit = false;
    int led = 0;
    std::string state;
    std::string mode;
};

int RunList(CDeviceSink& sink)
{
    CUsbApi api;
    if (!api.IsLoaded())
        return kExitNoBoard;
    CDemoBoardList list(api);
    bool any = false;
    for (int mode : {kModeBoot, kModeDemo}) {
        list.SwitchMode(mode);
        for (const auto& board : list.m_Boards) {
            if (!any)
                sink.Result(kListHeader);
            any = true;
            sink.Result(BoardRow(*board));
        }
    }
    if (!any) {
        sink.Result("No Devices Attached");
        return kExitNoBoard;
    }
    return kExitOk;
}

int RunInfo(CDeviceSink& sink, const DEVICEOPTIONS& options, const std::string& modeName)
{
    CBoardSession session(sink);
    if (!session.Api().IsLoaded())
        return kExitNoBoard;
    int mode = modeName == "demo" ? kModeDemo : kModeBoot;
    if (modeName.empty()) {
        // Without --mode the board may run either firmware: take the mode that has boards.
        CDemoBoardList& list = session.List();
        list.SwitchMode(kModeBoot);
        const size_t boot = list.m_Boards.size();
        list.SwitchMode(kModeDemo);
        const size_t demo = list.m_Boards.size();
        if (boot && demo) {
            sink.Error("Boards of both firmwares are attached; choose with --mode boot|demo.");
            return kExitUsage;
        }
        mode = boot ? kModeBoot : kModeDemo;
    }
    int status = session.SelectBoard(mode, options.device);
    if (status != kExitOk)
        return status;
    CDemoBoardList& list = session.List();
    if (!list.Connect()) {
        LogWarning("Failed to open device");
        return kExitFailed;
    }
    const std::string version = GetFirmwareVersion(list);
    list.Disconnect();
    sink.Result((mode == kModeBoot ? "USB Bootloader Firmware Version " : "USB Demo Firmware Version ") + version);
    return version == "(Failed to obtain Version)" ? kExitFailed : kExitOk;
}

// program, verify or erase --all: the file is loaded and its configuration settled once, then
// every board works side by side.
int RunGang(CDeviceSink& sink, EGangOperation operation, const PROGRAMARGS& args)
{
    if (!args.device.device.empty()) {
        sink.Error("--all works every board; it takes no -d.");
        return kExitUsage;
    }
    CGang gang(sink);
    int status = gang.FindBoards();
    if (status != kExitOk)
        return status;
    HEXMEMIMAGE image;
    if (operation != EGangOperation::Erase) {
        std::atomic<bool> abort{false};
        status = LoadImage(sink, args.file, image, abort);
        if (status != kExitOk)
            return status;
        if (operation == EGangOperation::Program)
            status = SettleConfiguration(sink, image, args.config);
        else if (std::optional<EAnswer> answer = ConfigAnswerOf(args.config.empty() ? "file" : args.config))
            ApplyConfigAnswer(image, *answer);
        if (status != kExitOk)
            return status;
    }
    GANGOPTIONS options;
    options.operation = operation;
    options.fast = args.speed.fast || args.speed.pipeline;
    options.fastOptions = FastOptionsOf(args.speed);
    options.quiet = args.device.quiet;
    return gang.Run(options, &image);
}

int RunProgram(CDeviceSink& sink, const PROGRAMARGS& args)
{
    if (args.speed.all)
        return RunGang(sink, EGangOperation::Program, args);
    CBoardSession session(sink);
    int status = session.SelectBoard(kModeBoot, args.device.device);
    if (status != kExitOk)
        return status;
    HEXMEMIMAGE image;
    status = session.Run([&] { return LoadImage(sink, args.file, image, session.List().m_bAbort); });
    if (status != kExitOk)
        return status;
    status = SettleConfiguration(sink, image, args.config);
    if (status != kExitOk)
        return status;
    const bool fast = args.speed.fast || args.speed.pipeline;
    return session.Run([&] {
        const bool ok = fast ? FastProgramDevice(session.List(), image, FastOptionsOf(args.speed))
                             : ProgramDevice(session.List(), image);
        return ok ? kExitOk : kExitFailed;
    });
}

int RunRead(CDeviceSink& sink, const PROGRAMARGS& args)
{
    CBoardSession session(sink);
    int status = session.SelectBoard(kModeBoot, args.device.device);
    if (status != kExitOk)
        return status;
    HEXMEMIMAGE image;
    status = session.Run([&] { return ReadDevice(session.List(), image, args.listing) ? kExitOk : kExitFailed; });
    if (status != kExitOk)
        return status;
    std::string error;
    if (!SaveHexFile(image, args.file, &error)) {
        sink.Error(FormatString("Cannot write %s: %s", args.file.c_str(), error.c_str()));
        return kExitFailed;
    }
    if (!args.device.quiet)
        sink.Result(FormatString("Saved %s", args.file.c_str()));
    return kExitOk;
}

int RunVerify(CDeviceSink& sink, const PROGRAMARGS& args)
{
    if (args.speed.all)
        return RunGang(sink, EGangOperation::Verify, args);
    CBoardSession session(sink);
    int status = session.SelectBoard(kModeBoot, args.device.device);
    if (status != kExitOk)
        return status;
    HEXMEMIMAGE image;
    status = session.Run([&] { return LoadImage(sink, args.file, image, session.List().m_bAbort); });
    if (status != kExitOk)
        return status;
    if (std::optional<EAnswer> answer = ConfigAnswerOf(args.config.empty() ? "file" : args.config))
        ApplyConfigAnswer(image, *answer);
    const bool fast = args.speed.fast || args.speed.pipeline;
    return session.Run([&] {
        switch (fast ? FastVerifyDevice(session.List(), image, FastOptionsOf(args.speed))
                     : VerifyDevice(session.List(), image)) {
        case EVerifyResult::Same:
            return static_cast<int>(kExitOk);
        case EVerifyResult::Differs:
            return static_cast<int>(kExitVerifyMismatch);
        default:
            return static_cast<int>(kExitFailed);
        }
    });
}

int RunErase(CDeviceSink& sink, const DEVICEOPTIONS& options)
{
    CBoardSession session(sink);
    int status = session.SelectBoard(kModeBoot, options.device);
    if (status != kExitOk)
        return status;
    return session.Run([&] { return EraseDevice(session.List()) ? kExitOk : kExitFailed; });
}

// erase --fast / --all.
int RunFastErase(CDeviceSink& sink, const DEVICEOPTIONS& options, const FASTFLAGS& speed)
{
    if (speed.all) {
        PROGRAMARGS args;
        args.device = options;
        args.speed = speed;
        return RunGang(sink, EGangOperation::Erase, args);
    }
    CBoardSession session(sink);
    int status = session.SelectBoard(kModeBoot, options.device);
    if (status != kExitOk)
        return status;
    return session.Run([&] { return FastEraseDevice(session.List(), FastOptionsOf(speed)) ? kExitOk : kExitFailed; });
}

int RunReset(CDeviceSink& sink, const DEVICEOPTIONS& options)
{
    CBoardSession session(sink);
    int status = session.SelectBoard(kModeBoot, options.device);
    if (status != kExitOk)
        return status;
    return ExecuteDevice(session.List()) ? kExitOk : kExitFailed;
}

// Connects the demo board for one of the demo commands and runs body with the list.
template <typename Body>
int RunDemo(CDeviceSink& sink, const DEVICEOPTIONS& options, Body body)
{
    CBoardSession session(sink);
    int status = session.SelectBoard(kModeDemo, options.device);
    if (status != kExitOk)
        return status;
    CDemoBoardList& list = session.List();
    if (!list.Connect()) {
        LogWarning("Failed to open device");
        return kExitFailed;
    }
    status = session.Run([&] { return body(list); });
    list.Disconnect();
    return status;
}

int RunDemoTemp(CDeviceSink& sink, const DEMOARGS& args)
{
    return RunDemo(sink, args.device, [&](CDemoBoardList& list) {
        do {
            std::uint16_t word = 0;
            if (!ReadTemperature(list, word))
                return static_cast<int>(kExitFailed);
            sink.Result(TemperatureWordText(word, args.fahrenheit));
            if (!args.watch)
                break;
            // The demo page polls four times a second; Ctrl-C ends the watch.
            for (int i = 0; i < 5 && !list.m_bAbort; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (!list.m_bAbort);
        if (args.watch)
            list.m_bAbort = false;  // the normal end of a watch, not an abort
        return static_cast<int>(kExitOk);
    });
}

int RunDemoPot(CDeviceSink& sink, const DEMOARGS& args)
{
    return RunDemo(sink, args.device, [&](CDemoBoardList& list) {
        std::uint16_t word = 0;
        if (!ReadPotentiometer(list, word))
            return static_cast<int>(kExitFailed);
        sink.Result(FormatString("%d Ohm", PotentiometerOhms(word)));
        return static_cast<int>(kExitOk);
    });
}

int RunDemoLed(CDeviceSink& sink, const DEMOARGS& args)
{
    return RunDemo(sink, args.device, [&](CDemoBoardList& list) {
        return SetLed(list, static_cast<std::uint8_t>(args.led), args.state == "on") ? static_cast<int>(kExitOk)
                                                                                        : static_cast<int>(kExitFailed);
    });
}

int RunDemoMode(CDeviceSink& sink, const DEMOARGS& args)
{
    return RunDemo(sink, args.device, [&](CDemoBoardList& list) {
        if (args.mode == "logging")
            SelectDataLoggingMode(list);
        else
            SelectRealTimeMode(list);
        return static_cast<int>(kExitOk);
    });
}

int RunDemoLog(CDeviceSink& sink, const DEMOARGS& args)
{
    return RunDemo(sink, args.device, [&](CDemoBoardList& list) {
        CByteBuf data;
        if (!ReadLoggedData(list, data))
            return static_cast<int>(kExitFailed);
        LogTemperaturePoints(data, args.fahrenheit);
        return static_cast<int>(kExitOk);
    });
}

// Installs the device sink for one command and stores its exit status.
template <typename Command>
void Dispatch(CliResult& result, bool quiet, Command command)
{
    CDeviceSink sink(quiet);
    CScopedReportSink scoped(&sink);
    result.exitCode = command(sink);
    sink.EndProgress();
}

}  // namespace

void AddDeviceCommands(CLI::App& app, CliResult& result)
{
    // The argument records live as long as the application object's callbacks.
    static DEVICEOPTIONS infoOptions, eraseOptions, resetOptions;
    static std::string infoMode;
    static PROGRAMARGS programArgs, readArgs, verifyArgs;
    static FASTFLAGS eraseSpeed;
    static DEMOARGS tempArgs, potArgs, ledArgs, logArgs, modeArgs;

    CLI::App* list = app.add_subcommand("list", "List every attached board of both firmwares: index, mode, "
                                                "instance and name");
    list->callback([&result] { Dispatch(result, false, [](CDeviceSink& sink) { return RunList(sink); }); });

    CLI::App* info = app.add_subcommand("info", "Show a board's firmware version");
    AddDeviceOptions(info, infoOptions);
    info->add_option("-m,--mode", infoMode, "The firmware the board runs, when boards of both are attached")
        ->check(CLI::IsMember({"boot", "demo"}));
    info->callback([&result] {
        Dispatch(result, infoOptions.quiet,
                 [](CDeviceSink& sink) { return RunInfo(sink, infoOptions, infoMode); });
    });

    CLI::App* program = app.add_subcommand("program", "Erase a bootloader board's application area and program a "
                                                      "HEX file into it, verifying every packet");
    AddDeviceOptions(program, programArgs.device);
    program->add_option("FILE", programArgs.file, "Intel HEX file")->required();
    program->add_option("--config", programArgs.config, kConfigHelp)->check(CLI::IsMember({"file", "default", "keep"}));
    AddFastFlags(program, programArgs.speed);
    program->callback([&result] {
        Dispatch(result, programArgs.device.quiet, [](CDeviceSink& sink) { return RunProgram(sink, programArgs); });
    });

    CLI::App* read = app.add_subcommand("read", "Read a bootloader board's memories into a HEX file");
    AddDeviceOptions(read, readArgs.device);
    read->add_option("FILE", readArgs.file, "Intel HEX file to write")->required();
    read->add_flag("--list", readArgs.listing, "Also list the memories read in the log");
    read->callback([&result] {
        Dispatch(result, readArgs.device.quiet, [](CDeviceSink& sink) { return RunRead(sink, readArgs); });
    });

    CLI::App* verify = app.add_subcommand("verify", "Read a bootloader board back and compare it with a HEX file; "
                                                    "reports the first differing address (exit status 4)");
    AddDeviceOptions(verify, verifyArgs.device);
    verify->add_option("FILE", verifyArgs.file, "Intel HEX file")->required();
    verify->add_option("--config", verifyArgs.config,
                       "Which configuration bytes to expect, as for program (default: file; keep compares none)")
        ->check(CLI::IsMember({"file", "default", "keep"}));
    AddFastFlags(verify, verifyArgs.speed);
    verify->callback([&result] {
        Dispatch(result, verifyArgs.device.quiet, [](CDeviceSink& sink) { return RunVerify(sink, verifyArgs); });
    });

    CLI::App* erase = app.add_subcommand("erase", "Erase a bootloader board's program memory from 0x0800 to 0x7FFF "
                                                  "and verify the erasure");
    AddDeviceOptions(erase, eraseOptions);
    AddFastFlags(erase, eraseSpeed);
    erase->callback([&result] {
        Dispatch(result, eraseOptions.quiet, [](CDeviceSink& sink) {
            const bool fast = eraseSpeed.fast || eraseSpeed.pipeline || eraseSpeed.all;
            return fast ? RunFastErase(sink, eraseOptions, eraseSpeed) : RunErase(sink, eraseOptions);
        });
    });

    CLI::App* reset = app.add_subcommand("reset", "Reset a bootloader board into its application");
    AddDeviceOptions(reset, resetOptions);
    reset->callback([&result] {
        Dispatch(result, resetOptions.quiet, [](CDeviceSink& sink) { return RunReset(sink, resetOptions); });
    });

    CLI::App* demo = app.add_subcommand("demo", "Work a board running the demonstration firmware");
    demo->require_subcommand(1);

    CLI::App* temp = demo->add_subcommand("temp", "Read the temperature");
    AddDeviceOptions(temp, tempArgs.device);
    temp->add_flag("-w,--watch", tempArgs.watch, "Read four times a second until Ctrl-C");
    temp->add_flag("-f,--fahrenheit", tempArgs.fahrenheit, "Show degrees Fahrenheit");
    temp->callback([&result] {
        Dispatch(result, tempArgs.device.quiet, [](CDeviceSink& sink) { return RunDemoTemp(sink, tempArgs); });
    });

    CLI::App* pot = demo->add_subcommand("pot", "Read the potentiometer in ohms");
    AddDeviceOptions(pot, potArgs.device);
    pot->callback([&result] {
        Dispatch(result, potArgs.device.quiet, [](CDeviceSink& sink) { return RunDemoPot(sink, potArgs); });
    });

    CLI::App* led = demo->add_subcommand("led", "Switch LED D3 or D4");
    AddDeviceOptions(led, ledArgs.device);
    led->add_option("LED", ledArgs.led, "3 or 4")->required()->check(CLI::IsMember({3, 4}));
    led->add_option("STATE", ledArgs.state, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
    led->callback([&result] {
        Dispatch(result, ledArgs.device.quiet, [](CDeviceSink& sink) { return RunDemoLed(sink, ledArgs); });
    });

    CLI::App* mode = demo->add_subcommand("mode", "Switch the board between live readings and data logging");
    AddDeviceOptions(mode, modeArgs.device);
    mode->add_option("MODE", modeArgs.mode, "realtime or logging")->required()->check(CLI::IsMember({"realtime", "logging"}));
    mode->callback([&result] {
        Dispatch(result, modeArgs.device.quiet, [](CDeviceSink& sink) { return RunDemoMode(sink, modeArgs); });
    });

    CLI::App* log = demo->add_subcommand("log", "Acquire the temperatures the board logged in data logging mode");
    AddDeviceOptions(log, logArgs.device);
    log->add_flag("-f,--fahrenheit", logArgs.fahrenheit, "Show degrees Fahrenheit");
    log->callback([&result] {
        Dispatch(result, logArgs.device.quiet, [](CDeviceSink& sink) { return RunDemoLog(sink, logArgs); });
    });
}
