// The list of attached boards of one firmware mode, the selected board and the one pipe pair
// (OUT to the board, IN from it) through which every command travels. At most one board is
// connected at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/operation.h"
#include "usblib/korvaapi.h"

class CUsbApi;
class CDemoBoardList;

// Firmware modes of a board list.
enum : int {
    kModeBoot = 0,  // bootloader firmware, 04D8:000B
    kModeDemo = 1,  // demonstration firmware, 04D8:000C
    kModeNone = 99  // no page activated yet
};

// "Boot", "Demo", or "" for any other mode.
const char* ModeLabel(int mode);
// "vid_04d8&pid_000b", "vid_04d8&pid_000c", or "" for any other mode.
const char* ModePattern(int mode);

// The location a board's instance identifier names: "usb:BUS-PORT[.PORT...]" for
// USB\VID_04D8&PID_000B\1-4.2, "vboard:N" for ...\VBOARD-N, empty for anything else.
std::string LocationOfInstanceId(const std::string& id);

constexpr int kDemoSlotCount = 4;
// The endpoint suffix given to the library for both pipes.
constexpr const char* kPipeSuffix = "\\ORVN_EP1";

// One attached board. Lives from one Refresh to the next Clear of its list.
class CDemoBoard {
public:
    // Takes a Demo slot from the list when mode is Demo; without a free slot the board is
    // listed as "DISABLED - <name>" and can never be connected.
    CDemoBoard(CDemoBoardList& list, std::uint32_t deviceIndex, std::uint32_t instance,
               const std::string& name, int mode);
    // Gives the slot back, then closes the pipe pair (whichever board opened it).
    virtual ~CDemoBoard();

    CDemoBoard(const CDemoBoard&) = delete;
    CDemoBoard& operator=(const CDemoBoard&) = delete;

    // Closes the pipe pair unless the board is disabled.
    void Close();

    int m_nSlot = -1;                 // Demo boards: slot 0..3, or -1 when none was free
    std::string m_strName;            // "TESMAR FS USB %d (%s)", perhaps with "DISABLED - "
    int m_nMode;                      // the list's mode when the board was created
    std::uint32_t m_nDeviceIndex;     // position among the boards of this mode (in the name)
    std::uint32_t m_nInstance;        // the library's own instance number, given to its open
    // Where the board sits: "usb:BUS-PORT[.PORT...]" for a USB board, "vboard:N" for board N of
    // the virtual board server; empty when the library cannot tell. Unlike the index and the
    // instance it stays the same while other boards come and go.
    std::string m_strLocation;
    // The library's instance identifier of the board (USB\VID_04D8&PID_000B\1-4.2); empty when
    // the library cannot tell. A refresh finds the selected board again by it.
    std::string m_strInstanceId;
    bool m_bDisabled = false;

private:
    CDemoBoardList& m_List;
};

class CDemoBoardList {
public:
    explicit CDemoBoardList(CUsbApi& api);
    ~CDemoBoardList();

    CDemoBoardList(const CDemoBoardList&) = delete;
    CDemoBoardList& operator=(const CDemoBoardList&) = delete;

    // Opens OUT then IN of endpoint 1 of the given library instance (the IN pipe is opened even
    // when OUT failed). An open refused because the pipe is held elsewhere is tried again for
    // about a second. True only when both are open; a pipe that did open stays open until the
    // next ClosePipes.
    bool OpenPipes(std::uint32_t instance, int mode);
    // The system error code of the first pipe the last OpenPipes could not open (0 when both
    // opened, or when the library gave no code): an IN pipe that opens after OUT failed does not
    // take the OUT pipe's cause away.
    std::uint32_t OpenError() const { return m_nOpenError; }
    // Closes whatever is open; both handles become invalid.
    void ClosePipes();

    // Deletes every board (closing the pipe pair when there was one), clears the selection and
    // the connected flag.
    void Clear();
    // Rebuilds the boards of the list's mode from the devices attached now. The selected board
    // stays selected while it is attached (found again by its instance identifier), and an open
    // connection to it stays open; a board that has left takes the selection with it.
    void Refresh();
    // The board names in the order a combo box filled from this list shows them (each name is
    // inserted at the top, so the highest device index comes first).
    std::vector<std::string> ComboBoxNames() const;
    // The boards in that same order.
    std::vector<const CDemoBoard*> ComboBoxBoards() const;
    // Closes the pipes of a usable selection, refreshes, then selects the board of the list's
    // mode with this instance identifier, or, without one, the first with exactly this name.
    // The identifier finds the board the caller saw even when the names moved on since (a board
    // that arrived in front of it takes its number).
    bool SelectByName(const std::string& name, const std::string& instanceId = std::string());
    // Opens the pipe pair for the selected board unless already connected; returns m_bConnected.
    // The connection starts out of step: its first request runs the guard of BringInStep.
    bool Connect();
    // Ends the connection, or, when there is none, rebuilds the list.
    void Disconnect();
    // Drops a connection of another mode, then sets the mode and refreshes.
    void SwitchMode(int mode);

    bool IsOutOpen() const { return m_hOut != KORVA_INVALID_HANDLE; }
    bool IsInOpen() const { return m_hIn != KORVA_INVALID_HANDLE; }
    CUsbApi& Api() const { return m_Api; }
    // The one operation that may own this list at a time.
    CBoardOperation& Operation() { return m_Operation; }

    int m_nMode = kModeNone;
    // Set by Abort (a GUI click, a Ctrl-C handler), cleared when an operation starts; polled by
    // long operations between packets.
    std::atomic<bool> m_bAbort{false};
    std::vector<std::unique_ptr<CDemoBoard>> m_Boards;  // in device index order
    CDemoBoard* m_pSelected = nullptr;                   // not owning
    bool m_bConnected = false;

    // The pipe pair, KORVA_INVALID_HANDLE when closed.
    KORVAHANDLE m_hOut = KORVA_INVALID_HANDLE;
    KORVAHANDLE m_hIn = KORVA_INVALID_HANDLE;
    std::uint32_t m_nOpenError = 0;
    // Demo instance slots; true = taken.
    bool m_bSlotTaken[kDemoSlotCount] = {};
    // Command exchanges made through Transfer, for statistics and benchmarks.
    std::uint64_t m_nExchanges = 0;
    // The connection the pipe pair belongs to: a new number each time the pipes are opened or
    // closed, so that a transfer's wait sees a handler end its connection.
    std::uint64_t m_nSession = 0;
    // The firmware mode the pipes were opened for.
    int m_nSessionMode = kModeNone;
    // False while host and board may be out of step: a new connection, an exchange that failed or
    // was cut short. The next request then runs the guard first (BringInStep).
    bool m_bInStep = false;
    // The connection whose transfer waits while the message pump runs, 0 when none does.
    std::uint64_t m_nWaitingSession = 0;

private:
    struct FOUNDBOARD {
        std::uint32_t instance;
        std::string instanceId;
    };
    // The library instance and instance identifier of each of the count boards of the pattern.
    std::vector<FOUNDBOARD> FindInstances(const char* pattern, std::uint32_t count);
    // Creates the boards of the list's mode from the devices attached now (the list is empty).
    void Rebuild();

    CUsbApi& m_Api;
    CBoardOperation m_Operation{*this};
};
