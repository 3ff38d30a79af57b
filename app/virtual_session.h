// Running ferrow without hardware: a private virtual board server for this session (a boot
// board and a demo board) and the small "Virtual board" window that plugs, unplugs and turns
// the knobs of its boards.
#pragma once

#include <memory>

class QWidget;

class CVirtualSession {
public:
    // Starts the server on a private socket and points the transport library at it (through
    // KORVAAPI_VIRTUAL). Returns null, after reporting why, when the server cannot start.
    static std::unique_ptr<CVirtualSession> Start();
    virtual ~CVirtualSession() = default;
    // Shows the "Virtual board" window beside the main window.
    virtual void ShowControlWindow(QWidget* beside) = 0;
};
