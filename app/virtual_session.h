// Running ferrow without hardware: a private virtual board server for this session (a boot
// board and a demo board) and the small "Virtual board" window that plugs, unplugs and turns
// the knobs of its boards.
//
// The server is `ferrow-vboard serve`, found next to the executable (or named by the
// environment variable FERROW_VBOARD), on a socket in a fresh folder only this user can enter
// (on Windows on a TCP port of its choosing, open to this user's key alone). It lives as long as
// the session object: the destructor ends it with a shutdown request, and on Linux the server is
// also told to end when the program dies without running the destructor.
//
// With the environment variable FERROW_SCREENSHOT_DIR set to a folder, the session also drives
// the program through a short tour once the main window is up (Read Device on the bootload
// page, then the demo page polling a board whose temperature moves), saves screenshots of both
// pages and of the "Virtual board" window into that folder, and then closes the program.
#pragma once

#include <memory>
#include <string>

class QWidget;

class CVirtualSession {
public:
    // The boards the server starts with, in --boards form.
    static constexpr const char* kDefaultBoards = "boot,demo";

    // Starts the server on a private socket and points the transport library at it (through
    // KORVAAPI_VIRTUAL). Returns null, after reporting why, when the server cannot start. Call
    // after the QApplication exists and before the first device count.
    static std::unique_ptr<CVirtualSession> Start(const std::string& boards = kDefaultBoards);
    virtual ~CVirtualSession() = default;
    // The main window's shortcut that brings the "Virtual board" window back once closed.
    static constexpr const char* kShowWindowShortcut = "Ctrl+Shift+V";

    // Shows the "Virtual board" window beside the main window, inside the screen (the main
    // window may move over to make room), and gives the main window the shortcut above. On a
    // screen too small for that it goes over mayCover (a child of the main window: its log) and
    // nothing else of the main window.
    virtual void ShowControlWindow(QWidget* beside, QWidget* mayCover = nullptr) = 0;
    // Shows the window again (placed beside the main window when it had been closed), raised.
    virtual void BringBackControlWindow(QWidget* beside) = 0;
    // The server's socket (also in KORVAAPI_VIRTUAL while the session runs).
    virtual std::string SocketPath() const = 0;
    // The "Virtual board" window, null until ShowControlWindow.
    virtual QWidget* ControlWindow() const = 0;
};
