// The application object: owns, for the whole run, the report sink of the desktop program, the
// binding of the transport library and the one board list, and runs the main window.
//
//     QApplication qt(argc, argv);
//     InitDialogFonts();
//     CFerrowApp app(options);   // a missing library shows its warning box here
//     return app.InitInstance(); // runs the main window until it is closed
#pragma once

#include <memory>
#include <string>

#include "app/gui_sink.h"
#include "app/report.h"

class CDemoBoardList;
class CFerrowDlg;
class CUsbApi;
class CVirtualSession;

struct SFerrowAppOptions {
    // Start a private virtual board server (a boot and a demo board) for this run and show the
    // "Virtual board" window beside the main window.
    bool bVirtual = false;
    // The folder the transport library is loaded from; empty: the executable's own folder.
    std::string strLibraryFolder;
};

class CFerrowApp {
public:
    // Installs the sink, puts the C library's numeric locale back to "C" (the QApplication, made
    // before, has set it from the environment), starts the virtual session when asked, binds the
    // library (its warning box comes before any window), then creates the board list (no mode yet).
    explicit CFerrowApp(const SFerrowAppOptions& options = {});
    // The library binding is released first, then the board list goes (its boards then only
    // mark the pipes closed), then the virtual session ends.
    ~CFerrowApp();

    CFerrowApp(const CFerrowApp&) = delete;
    CFerrowApp& operator=(const CFerrowApp&) = delete;

    // Shows the main window and runs it until it is closed; returns the exit code.
    int InitInstance();

    // Builds the main window without running it (InitInstance uses it; tests show it themselves).
    std::unique_ptr<CFerrowDlg> CreateMainWindow();

    CUsbApi& UsbApi() const { return *m_pUsbApi; }
    CDemoBoardList& BoardList() const { return *m_pBoards; }
    CGuiReportSink& Sink() { return m_Sink; }
    CVirtualSession* VirtualSession() const { return m_pSession.get(); }

private:
    CGuiReportSink m_Sink;
    CScopedReportSink m_SinkScope{&m_Sink};
    std::unique_ptr<CVirtualSession> m_pSession;
    std::unique_ptr<CUsbApi> m_pUsbApi;
    std::unique_ptr<CDemoBoardList> m_pBoards;
};
