#include "cli/gang.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/format.h"
#include "app/report.h"
#include "board/boardlist.h"
#include "board/usbapi.h"
#include "bootload/device_ops.h"
#include "bootload/program_plan.h"
#include "cli/board_pick.h"
#include "cli/commands.h"
#include "cli/device_sink.h"
#include "cli/interrupt.h"
#include "cli/json.h"
#include "cli/op_result.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// How often a reset board is looked for again.
constexpr auto kWaitPoll = std::chrono::milliseconds(100);
// How long a board missing from a listing is looked for again, and how often.
constexpr auto kLookAgainFor = std::chrono::milliseconds(1000);
constexpr auto kLookAgainPause = std::chrono::milliseconds(10);

// The shared console of a gang: log lines on stdout (stderr under --json) with their board's tag,
// and one progress line per board on stderr, each the board's whole operation (a block of lines
// redrawn in place on a terminal, plain lines at each quarter otherwise). Every board thread
// writes through it, one line at a time. A board's progress is published without a lock; the
// lock is taken only to print, so that boards do not queue behind each other packet by packet.
class CGangConsole {
public:
    CGangConsole(std::vector<std::string> tags, const GANGOPTIONS& options)
        : m_bQuiet(options.quiet),
          m_bTty(CanRedrawOn(stderr)),
          m_pLog(options.json ? stderr : stdout),
          m_strOperation(options.progressName),
          m_Start(Clock::now()),
          m_Lines(tags.size())
    {
        for (size_t i = 0; i < tags.size(); ++i)
            m_Lines[i].tag = std::move(tags[i]);
    }

    void Log(size_t board, const std::string& line)
    {
        const bool warning = line.rfind("WARNING - ", 0) == 0 || line == "MESSAGE - Operation Aborted.";
        if (m_bQuiet && !warning)
            return;
        const std::string& tag = m_Lines[board].tag;
        std::string text = tag + " ";
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n')
                continue;
            text += line[i];
            if (line[i] == '\n')
                text += tag + " ";
        }
        text += '\n';
        std::lock_guard<std::mutex> guard(m_Lock);
        EraseBlock();
        std::fwrite(text.data(), 1, text.size(), m_pLog);
        FlushStream(m_pLog);
        DrawBlock();
    }

    // A status or trace line of the board, on stderr.
    void Note(size_t board, const std::string& line)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        EraseBlock();
        FlushStream(m_pLog);
        std::fprintf(stderr, "%s %s\n", m_Lines[board].tag.c_str(), line.c_str());
        std::fflush(stderr);
        DrawBlock();
    }

    // The board's operation has come to done of total bytes. Called by the board's own thread only.
    void Progress(size_t board, std::uint64_t done, std::uint64_t total)
    {
        LINE& line = m_Lines[board];
        line.done.store(done, std::memory_order_relaxed);
        line.total.store(total, std::memory_order_relaxed);
        if (m_bQuiet)
            return;
        if (m_bTty) {
            const auto now = Clock::now().time_since_epoch().count();
            if ((total != 0 && done >= total) || now - m_nLastDraw.load(std::memory_order_relaxed) >= kRedraw) {
                std::lock_guard<std::mutex> guard(m_Lock);
                EraseBlock();
                DrawBlock();
            }
            return;
        }
        const int quarter = total ? static_cast<int>((done > total ? total : done) * 4 / total) : 0;
        if (quarter == line.quarter)
            return;
        line.quarter = quarter;
        std::lock_guard<std::mutex> guard(m_Lock);
        std::fprintf(stderr, "%s %s: %d%% (%llu/%llu bytes)\n", line.tag.c_str(), m_strOperation.c_str(),
                     quarter * 25, static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
        std::fflush(stderr);
    }

    void Done(size_t board, const char* result)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Lines[board].finished = std::string("finished: ") + result;
        if (m_bTty && !m_bQuiet) {
            EraseBlock();
            DrawBlock();
        }
    }

    // Leaves the block of progress lines on screen as it stands and stops drawing.
    void Finish()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_bFinished = true;
    }

private:
    static constexpr Clock::rep kRedraw =
        std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(100)).count();

    // Each board's thread stores its progress at every packet: the lines keep to cache lines of
    // their own, so that the boards' stores do not slow each other down.
    struct alignas(64) LINE {
        std::string tag;
        std::string finished;  // the line's last text once its board has finished (under the lock)
        std::atomic<std::uint64_t> done{0};
        std::atomic<std::uint64_t> total{0};
        int quarter = -1;      // the board's own thread only
    };

    void EraseBlock()
    {
        if (!m_bTty || m_nDrawn == 0)
            return;
        std::fprintf(stderr, "\033[%zuA\r\033[J", m_nDrawn);
        m_nDrawn = 0;
    }

    void DrawBlock()
    {
        if (!m_bTty || m_bQuiet || m_bFinished)
            return;
        const double seconds = Since(m_Start);
        // Every line fits the terminal as it is now: a wrapped line would throw the block's
        // redraw off by a row.
        const int columns = TerminalColumns(stderr);
        for (const LINE& line : m_Lines) {
            const std::uint64_t done = line.done.load(std::memory_order_relaxed);
            const std::uint64_t total = line.total.load(std::memory_order_relaxed);
            const int room = columns - static_cast<int>(line.tag.size()) - 1;
            std::string text = !line.finished.empty() ? line.finished
                               : total == 0           ? std::string("waiting")
                                                      : CProgressPrinter::FitBar(m_strOperation, done, total, seconds, room);
            if (room < 1 || text.size() > static_cast<size_t>(room - 1))
                text.resize(room > 1 ? static_cast<size_t>(room - 1) : 0);
            std::fprintf(stderr, "%s %s\n", line.tag.c_str(), text.c_str());
        }
        std::fflush(stderr);
        m_nDrawn = m_Lines.size();
        m_nLastDraw.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }

    const bool m_bQuiet;
    const bool m_bTty;
    std::FILE* const m_pLog;
    const std::string m_strOperation;
    const Clock::time_point m_Start;
    std::mutex m_Lock;
    std::vector<LINE> m_Lines;
    size_t m_nDrawn = 0;
    bool m_bFinished = false;
    std::atomic<Clock::rep> m_nLastDraw{0};
};

// The report sink of one board's thread. It adds the board's phases up into its whole operation
// and keeps its last warning; only its own thread touches it.
class CGangBoardSink : public IReportSink {
public:
    CGangBoardSink(CGangConsole& console, size_t board, const GANGOPTIONS& options)
        : m_Console(console), m_nBoard(board), m_bVerbose(options.verbose)
    {
        m_Tally.Begin(options.progressTotal, options.dataPrefix);
    }

    void SetStatusLine(const std::string& line) override
    {
        if (m_bVerbose)
            m_Console.Note(m_nBoard, line);
    }
    void Trace(const std::string& line) override { m_Console.Note(m_nBoard, line); }
    void AppendLogLine(const std::string& line) override
    {
        if (line.rfind("WARNING - ", 0) == 0)
            m_strLastWarning = line.substr(10);
        m_Console.Log(m_nBoard, line);
    }
    void ClearLog() override {}
    void PumpMessages() override {}
    // Every question of a gang is settled before its boards start.
    EAnswer AskYesNoCancel(const std::string&, const std::string&) override { return EAnswer::Cancel; }
    void ShowWarningBox(const std::string& text) override { AppendLogLine("WARNING - " + text); }
    void Progress(const std::string& phase, std::uint64_t done, std::uint64_t phaseTotal) override
    {
        m_Tally.Add(phase, done, phaseTotal);
        m_Console.Progress(m_nBoard, m_Tally.Done(), m_Tally.Total());
    }

    // The operation's whole total, once it knows it better.
    void SetProgressTotal(std::uint64_t total) { m_Tally.SetTotal(total); }

    std::uint64_t DataBytes() const { return m_Tally.DataBytes(); }
    const std::string& LastWarning() const { return m_strLastWarning; }

private:
    CGangConsole& m_Console;
    const size_t m_nBoard;
    const bool m_bVerbose;
    CProgressTally m_Tally;
    std::string m_strLastWarning;
};

// True when the library's instance still holds the board at the location (true as well with a
// library that cannot tell).
bool StillAt(CUsbApi& api, std::uint32_t instance, const std::string& location)
{
    PFN_KORVAGetInstanceId getId = api.m_pfnGetInstanceId;
    if (!getId)
        return true;
    char id[256];  // identifiers are shorter than 255 characters
    return getId(instance, id, sizeof id) != 0 && LocationOfInstanceId(id) == location;
}

// Connects the list to the board at the location. The library numbers its instances over every
// attached board, so they move when another board comes or goes (a board of the gang that
// resets into its application leaves the bootloader's numbers): the board is looked up by its
// location at every connection, and once its pipes are open the instance is checked to hold it
// still, so that no board ever opens another's pipes. Without a location the instance found at
// the start is all there is to go by.
bool ConnectAt(CDemoBoardList& list, const std::string& location)
{
    if (location.empty())
        return list.Connect();
    // A listing made while another board of the gang leaves or comes back (its reset) may miss
    // boards that are there all along: a board not found is looked for again for a short while.
    const Clock::time_point lookUntil = Clock::now() + kLookAgainFor;
    for (int attempt = 0; attempt < 3;) {
        list.Refresh();
        CDemoBoard* board = nullptr;
        for (const auto& candidate : list.m_Boards)
            if (candidate->m_strLocation == location)
                board = candidate.get();
        if (!board) {
            if (Clock::now() >= lookUntil)
                return false;
            std::this_thread::sleep_for(kLookAgainPause);
            continue;
        }
        ++attempt;
        list.m_pSelected = board;
        if (list.Connect() && StillAt(list.Api(), board->m_nInstance, location))
            return true;
        list.ClosePipes();
        list.m_bConnected = false;
    }
    return false;
}

// What one board's program found besides its result: the dry run's plan, and what --changed
// wrote and left alone.
struct FOUND {
    std::optional<DRYRUNRESULT> dryRun;
    std::optional<CHANGEDCOUNTS> changed;
};

// program: plain, fast or only what changed, or a dry run of one of them.
EGangResult RunProgram(CDemoBoardList& list, const GANGOPTIONS& options, const HEXMEMIMAGE& image,
                       CGangBoardSink& sink, FOUND& found)
{
    CHANGEDOPTIONS changedOptions;
    changedOptions.fast = options.fast;
    changedOptions.fastOptions = options.fastOptions;
    CHANGEPLAN changes;
    if (options.dryRun) {
        DRYRUNRESULT dry;
        const bool ok = options.changed
                            ? DryRunChanged(list, image, options.memories, changedOptions, changes, dry.firmware)
                            : DryRunProgram(list, image, options.memories, dry.plan, dry.firmware);
        if (!ok)
            return EGangResult::Failed;
        if (options.changed) {
            dry.plan = changes.plan;
            found.changed = changes.counts;
        }
        dry.reset = options.reset;
        if (options.reset)
            LogMessage(WouldResetText());
        found.dryRun = dry;
        return EGangResult::Ok;
    }
    if (options.changed) {
        changedOptions.compared = [&sink, &options](const CHANGEPLAN& plan) {
            sink.SetProgressTotal(plan.ProgressBytes(options.fast));
        };
        if (!ProgramChanged(list, image, options.memories, changedOptions, changes))
            return EGangResult::Failed;
        found.changed = changes.counts;
        return EGangResult::Ok;
    }
    const bool ok = options.fast ? FastProgramDevice(list, image, options.fastOptions, options.memories)
                                 : ProgramDevice(list, image, options.memories);
    return ok ? EGangResult::Ok : EGangResult::Failed;
}

EGangResult RunOperation(CDemoBoardList& list, const std::string& location, const GANGOPTIONS& options,
                         const HEXMEMIMAGE* image, CGangBoardSink& sink, FOUND& found)
{
    if (!ConnectAt(list, location)) {
        LogWarning("Failed to open device");
        return EGangResult::Failed;
    }
    // The operations below find the board connected and keep that connection.
    switch (options.operation) {
    case EGangOperation::Program:
        return RunProgram(list, options, *image, sink, found);
    case EGangOperation::Verify: {
        const EVerifyResult verified = options.fast
                                           ? FastVerifyDevice(list, *image, options.fastOptions, options.memories)
                                           : VerifyDevice(list, *image, options.memories);
        return verified == EVerifyResult::Same      ? EGangResult::Ok
               : verified == EVerifyResult::Differs ? EGangResult::Differs
                                                    : EGangResult::Failed;
    }
    case EGangOperation::Erase: {
        const bool ok = options.fast ? FastEraseDevice(list, options.fastOptions) : EraseDevice(list);
        return ok ? EGangResult::Ok : EGangResult::Failed;
    }
    }
    return EGangResult::Failed;
}

// Resets the programmed board into its application and waits until it is back as a
// demonstration board at its location. Without a location the board cannot be told apart from
// the others coming back, so only the reset is made.
std::optional<bool> ResetIntoApplication(CUsbApi& api, CDemoBoardList& list, const std::string& location)
{
    if (!ConnectAt(list, location)) {
        LogWarning("Failed to open device");
        return false;
    }
    if (!ExecuteDevice(list))
        return false;
    if (location.empty())
        return std::nullopt;
    CDemoBoardList demo(api);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kResetWaitSeconds);
    for (;;) {
        demo.SwitchMode(kModeDemo);
        if (const CDemoBoard* board = FindBoard(demo, location)) {
            LogMessage(FormatString("Board is back running its application: %s at %s", board->m_strName.c_str(),
                                    location.c_str()));
            return true;
        }
        if (Clock::now() >= deadline || list.m_bAbort)
            break;
        std::this_thread::sleep_for(kWaitPoll);
    }
    LogWarning(FormatString("The board did not come back running its application within %d s",
                            kResetWaitSeconds));
    return false;
}

}  // namespace

const char* OperationName(EGangOperation operation)
{
    switch (operation) {
    case EGangOperation::Program:
        return "program";
    case EGangOperation::Verify:
        return "verify";
    case EGangOperation::Erase:
        break;
    }
    return "erase";
}

// One board of the gang: what the enumeration found, and its own binding and list, on which
// only its own thread works once it runs.
struct CGang::BOARD {
    std::uint32_t index = 0;
    std::uint32_t instance = 0;
    std::string name;
    std::string location;
    std::unique_ptr<CUsbApi> api;
    std::unique_ptr<CDemoBoardList> list;
    std::thread thread;
    std::atomic<bool> finished{false};
    EGangResult result = EGangResult::Failed;
    std::optional<bool> backAsDemo;
    std::optional<DRYRUNRESULT> dryRun;
    std::optional<CHANGEDCOUNTS> changed;
    double seconds = 0;
    std::uint64_t dataBytes = 0;
    std::string lastWarning;
};

const char* GangResultText(EGangResult result)
{
    switch (result) {
    case EGangResult::Ok:
        return "ok";
    case EGangResult::Differs:
        return "differs";
    case EGangResult::Aborted:
        return "aborted";
    case EGangResult::Failed:
        break;
    }
    return "failed";
}

CGang::CGang(CDeviceSink& sink) : m_Sink(sink) {}

CGang::~CGang()
{
    for (auto& board : m_Boards)
        if (board->thread.joinable())
            board->thread.join();
}

int CGang::FindBoards(int waitSeconds)
{
    m_pFinder = std::make_unique<CUsbApi>();
    if (!m_pFinder->IsLoaded())
        return kExitNoBoard;
    CDemoBoardList list(*m_pFinder);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(waitSeconds);
    for (;;) {
        list.SwitchMode(kModeBoot);
        if (!list.m_Boards.empty() || Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(kWaitPoll);
    }
    if (list.m_Boards.empty()) {
        m_Sink.Error(waitSeconds > 0 ? FormatString("No board running the bootloader firmware is attached (waited %d s).",
                                                    waitSeconds)
                                     : std::string("No board running the bootloader firmware is attached."));
        return kExitNoBoard;
    }
    for (const auto& found : list.m_Boards) {
        auto board = std::make_unique<BOARD>();
        board->index = found->m_nDeviceIndex;
        board->instance = found->m_nInstance;
        board->name = found->m_strName;
        board->location = found->m_strLocation;
        m_Boards.push_back(std::move(board));
    }
    return kExitOk;
}

int CGang::Run(const GANGOPTIONS& options, const HEXMEMIMAGE* image)
{
    if (options.operation != EGangOperation::Erase && !image)
        return kExitUsage;
    std::vector<std::string> tags;
    for (const auto& board : m_Boards)
        tags.push_back(FormatString("[%u]", board->index));
    CGangConsole console(tags, options);
    if (!options.quiet) {
        for (const auto& board : m_Boards)
            m_Sink.Result(FormatString("[%u] %s %s", board->index, board->name.c_str(),
                                       board->location.empty() ? "-" : board->location.c_str()));
    }

    // Each board gets a list of its own that holds just that board, as the enumeration found it;
    // a board with a location is looked up again by it whenever it connects.
    for (auto& board : m_Boards) {
        board->api = std::make_unique<CUsbApi>();
        board->list = std::make_unique<CDemoBoardList>(*board->api);
        CDemoBoardList& list = *board->list;
        list.m_nMode = kModeBoot;
        list.m_Boards.push_back(std::make_unique<CDemoBoard>(list, board->index, board->instance, board->name, kModeBoot));
        list.m_Boards.back()->m_strLocation = board->location;
        list.m_pSelected = list.m_Boards.back().get();
    }

    {
        std::mutex finishedLock;
        std::condition_variable finishedChanged;
        for (size_t i = 0; i < m_Boards.size(); ++i) {
            BOARD& board = *m_Boards[i];
            board.thread = std::thread([&board, &console, &options, &finishedLock, &finishedChanged, image, i] {
                CGangBoardSink sink(console, i, options);
                CScopedThreadReportSink scoped(&sink);
                const Clock::time_point start = Clock::now();
                FOUND found;
                board.result = RunOperation(*board.list, board.location, options, image, sink, found);
                board.dryRun = found.dryRun;
                board.changed = found.changed;
                // Only a connection left open is ended: the list must keep its one board.
                if (board.list->m_bConnected)
                    board.list->Disconnect();
                if (board.result == EGangResult::Ok && options.reset && options.operation == EGangOperation::Program &&
                    !options.dryRun) {
                    board.backAsDemo = ResetIntoApplication(*board.api, *board.list, board.location);
                    if (board.backAsDemo == false)
                        board.result = EGangResult::Failed;
                }
                // A board whose work ran to its end keeps its result, even when Ctrl-C came as it ended.
                if (board.result == EGangResult::Failed && board.list->m_bAbort) {
                    LogMessage("Operation Aborted.");
                    board.result = EGangResult::Aborted;
                }
                board.seconds = Since(start);
                board.dataBytes = sink.DataBytes();
                board.lastWarning = sink.LastWarning();
                console.Done(i, GangResultText(board.result));
                {
                    std::lock_guard<std::mutex> guard(finishedLock);
                    board.finished = true;
                }
                finishedChanged.notify_one();
            });
        }
        // Woken by each board as it finishes, and every 20 ms to see whether Ctrl-C was pressed.
        std::unique_lock<std::mutex> waiting(finishedLock);
        for (;;) {
            const bool all = std::all_of(m_Boards.begin(), m_Boards.end(),
                                         [](const auto& board) { return board->finished.load(); });
            if (all)
                break;
            // Ctrl-C is handed on to every board's abort flag, so that each stops between two packets
            // or in the middle of a wait for an answer.
            if (CommandInterrupted())
                for (const auto& board : m_Boards)
                    board->list->m_bAbort = true;
            finishedChanged.wait_for(waiting, std::chrono::milliseconds(20));
        }
        waiting.unlock();
        for (auto& board : m_Boards)
            board->thread.join();
    }
    console.Finish();

    m_Results.clear();
    bool failed = false, differs = false;
    for (size_t i = 0; i < m_Boards.size(); ++i) {
        const auto& board = m_Boards[i];
        m_Results.push_back(GANGBOARDRESULT{board->name, board->location, board->result, board->seconds,
                                            board->dataBytes, board->lastWarning, board->backAsDemo, board->dryRun,
                                            board->changed});
        failed = failed || (board->result != EGangResult::Ok && board->result != EGangResult::Differs);
        differs = differs || board->result == EGangResult::Differs;
        board->list.reset();
        board->api.reset();
    }

    size_t nameWidth = 5, locationWidth = 8;
    for (const GANGBOARDRESULT& r : m_Results) {
        nameWidth = std::max(nameWidth, r.name.size());
        locationWidth = std::max(locationWidth, r.location.empty() ? size_t(1) : r.location.size());
    }
    const int nw = static_cast<int>(nameWidth), lw = static_cast<int>(locationWidth);
    m_Sink.Result(FormatString("%-*s  %-*s  %-7s  %7s", nw, "BOARD", lw, "LOCATION", "RESULT", "SECONDS"));
    size_t succeeded = 0;
    for (const GANGBOARDRESULT& r : m_Results) {
        succeeded += r.result == EGangResult::Ok;
        m_Sink.Result(FormatString("%-*s  %-*s  %-7s  %7.2f", nw, r.name.c_str(), lw,
                                   r.location.empty() ? "-" : r.location.c_str(), GangResultText(r.result), r.seconds));
    }
    m_Sink.Result(FormatString("%zu of %zu boards succeeded.", succeeded, m_Results.size()));
    if (succeeded < m_Results.size())
        m_Sink.Error(FormatString("%s did not succeed on %zu of %zu boards.", OperationName(options.operation),
                                  m_Results.size() - succeeded, m_Results.size()));
    const int status = failed ? kExitFailed : differs ? kExitVerifyMismatch : kExitOk;
    if (options.json)
        m_Sink.Json(ResultsJson(options, status));
    return status;
}

std::string CGang::ResultsJson(const GANGOPTIONS& options, int status) const
{
    const char* operation = OperationName(options.operation);
    std::string boards;
    for (const GANGBOARDRESULT& r : m_Results) {
        OPRESULT result;
        result.operation = operation;
        result.exitStatus = r.result == EGangResult::Ok        ? kExitOk
                            : r.result == EGangResult::Differs ? kExitVerifyMismatch
                                                               : kExitFailed;
        result.location = r.location;
        result.board = r.name;
        result.file = options.file;
        result.bytes = r.dataBytes;
        result.seconds = r.seconds;
        result.error = r.result == EGangResult::Aborted ? "Operation Aborted." : r.lastWarning;
        if (r.result == EGangResult::Differs)
            result.difference = ParseVerifyDifference(r.lastWarning);
        result.backAsDemo = r.backAsDemo;
        result.dryRun = r.dryRun;
        result.changed = r.changed;
        boards += (boards.empty() ? "" : ",") + OpResultJson(result);
    }
    CJsonWriter head;
    head.BeginObject();
    head.Key("ok").Bool(status == kExitOk);
    head.Key("exit_status").Number(status);
    head.Key("operation").String(operation);
    if (!options.file.empty())
        head.Key("file").String(options.file);
    head.Key("boards");
    // The boards' result objects are whole documents of their own; the writer's text so far ends
    // after the key, so the array is joined on by hand.
    return head.Text() + "[" + boards + "]}";
}
