// The board list's operation: one long piece of work on the selected board (programming,
// reading, erasing, verifying, a reset, a demo acquisition, one command of the command line).
// While it runs it owns the board list: it connects the board, holds the busy state, clears
// the abort flag at its start and reports it at its end, and disconnects at the end. Whatever
// would connect, disconnect, refresh or switch the list meanwhile (a device check, a page
// switch, a board combo box) hands its work to WhenIdle, which runs it once after the end with
// the state of that moment.
//
//     CBoardOperation& op = list.Operation();
//     op.Begin();
//     if (op.Connect()) { ...commands...; }
//     op.End();            // disconnects, "Operation Aborted." or "Ready", then deferred work
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CDemoBoardList;

class CBoardOperation {
public:
    explicit CBoardOperation(CDemoBoardList& list);

    CBoardOperation(const CBoardOperation&) = delete;
    CBoardOperation& operator=(const CBoardOperation&) = delete;

    // Starts the operation: running from now on. framed: an operation of the bootload page's
    // frame (and every command-line operation): the abort flag is cleared now and reported at
    // the end. Unframed work (Execute, Acquire Data) leaves the flag alone.
    void Begin(bool framed = true);
    // Connects the list's selected board (the list's Connect). On failure the reason is kept:
    // ConnectFailure(). Works outside Begin/End too.
    bool Connect();
    // Ends a connection made by Connect (the list's Disconnect, which rebuilds the list when
    // the connection was lost meanwhile).
    void Disconnect();
    // Ends the operation: disconnects when Connect's connection is still held; for framed work
    // logs "Operation Aborted." when the abort flag is set, else sets the status line to
    // "Ready", and clears the flag; then stops running and runs the deferred work. Returns
    // whether the operation was aborted.
    bool End();

    bool IsRunning() const { return m_bRunning; }

    // Runs action at once when no operation runs, else once after End. A request with the same
    // owner and slot that has not run yet is replaced by the newer one (it keeps its place).
    void WhenIdle(const void* owner, int slot, std::function<void()> action);
    // Drops the deferred work of an owner that goes away.
    void Forget(const void* owner);

    // Whether the last Connect (since Begin) failed, and why.
    bool ConnectFailed() const { return m_bConnectFailed; }
    // The system error of the failed open (0: no board selected, a disabled board, or no
    // library entry point).
    std::uint32_t ConnectError() const { return m_nConnectError; }
    // The reason in words, to follow a board's name: "is in use by another program",
    // "cannot be opened: no permission (...)", ...
    std::string ConnectFailureText() const;

private:
    struct DEFERRED {
        const void* owner;
        int slot;
        std::function<void()> action;
    };

    CDemoBoardList& m_List;
    bool m_bRunning = false;
    bool m_bFramed = false;
    bool m_bHeld = false;  // Connect's connection is to be ended by Disconnect or End
    bool m_bConnectFailed = false;
    bool m_bSelected = false;
    bool m_bDisabled = false;
    std::uint32_t m_nConnectError = 0;
    std::vector<DEFERRED> m_Deferred;
};
