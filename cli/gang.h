// Many boards at once: `program --all`, `verify --all` and `erase --all` run one operation on
// every attached bootloader board in parallel, a thread per board, each with its own library
// binding, board list and pipes, and each reporting through its own sink. Log lines are printed
// with the board's tag ("[0] MESSAGE - ..."), progress shows one line per board, and a summary
// table (board, location, result, seconds) ends the run; under --json one document holds the
// result object of every board.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bootload/changed_program.h"
#include "bootload/fast_ops.h"
#include "bootload/memories.h"
#include "cli/op_result.h"
#include "image/hexmem.h"

class CDeviceSink;

enum class EGangOperation { Program, Verify, Erase };

struct GANGOPTIONS {
    EGangOperation operation = EGangOperation::Program;
    bool fast = false;     // the fast operations of bootload/fast_ops.h
    FASTOPTIONS fastOptions;
    unsigned memories = kAllMemories;  // program and verify: the memories taken (--only)
    bool dryRun = false;   // program: say what would be done, after the version request alone
    bool changed = false;  // program: only what differs from the board (bootload/changed_program.h)
    bool quiet = false;    // only warnings and the summary
    bool verbose = false;  // status lines too, on stderr
    bool json = false;     // one JSON document on stdout; log lines and the table on stderr
    bool reset = false;    // program: reset each programmed board and wait for its application
    std::string file;      // for the results
    // The progress of one board's operation as a whole: its name, its total in bytes and the
    // prefix of the phases whose bytes are its data (as ferrow-cli's single-board commands).
    std::string progressName = "Programming";
    std::uint64_t progressTotal = 0;
    std::string dataPrefix = "Programming ";
};

// The outcome of one board.
enum class EGangResult { Ok, Failed, Differs, Aborted };

struct GANGBOARDRESULT {
    std::string name;
    std::string location;
    EGangResult result = EGangResult::Failed;
    double seconds = 0;
    std::uint64_t dataBytes = 0;        // of the data phases
    std::string lastWarning;            // without "WARNING - "; empty when none
    std::optional<bool> backAsDemo;     // reset: the board came back running its application
    std::optional<DRYRUNRESULT> dryRun; // program --dry-run: what was found
    std::optional<CHANGEDCOUNTS> changed; // program --changed: what was written and left alone
};

class CUsbApi;

class CGang {
public:
    explicit CGang(CDeviceSink& sink);
    ~CGang();
    CGang(const CGang&) = delete;
    CGang& operator=(const CGang&) = delete;

    // Finds the attached bootloader boards, waiting up to waitSeconds for the first to appear.
    // kExitOk, or the exit status after telling why.
    int FindBoards(int waitSeconds = 0);
    // Runs the operation on every board found, side by side, and prints the summary. image is
    // needed for Program and Verify (loaded and its configuration settled by the caller). Returns
    // kExitOk only when every board succeeded; kExitVerifyMismatch when verify found differences
    // and nothing failed otherwise; kExitFailed else.
    int Run(const GANGOPTIONS& options, const HEXMEMIMAGE* image);

    const std::vector<GANGBOARDRESULT>& Results() const { return m_Results; }

private:
    struct BOARD;

    // The --json document: the gang's status and every board's result object.
    std::string ResultsJson(const GANGOPTIONS& options, int status) const;

    CDeviceSink& m_Sink;
    // The binding that found the boards, kept until the gang ends: the library then stays
    // loaded, and is not unloaded and loaded again before the boards' own bindings.
    std::unique_ptr<CUsbApi> m_pFinder;
    std::vector<std::unique_ptr<BOARD>> m_Boards;
    std::vector<GANGBOARDRESULT> m_Results;
};

// "program", "verify" or "erase".
const char* OperationName(EGangOperation operation);

// "ok", "failed", "differs" or "aborted".
const char* GangResultText(EGangResult result);
