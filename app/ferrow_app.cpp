#include "app/ferrow_app.h"

#include <QEventLoop>
#include <QTimer>
#include <clocale>

#include "app/ferrow_dlg.h"
#include "app/virtual_session.h"
#include "board/boardlist.h"
#include "board/usbapi.h"
#include "controls/fixed_font_edit.h"

CFerrowApp::CFerrowApp(const SFerrowAppOptions& options)
{
    // The QApplication has set the C library's locale from the environment; numbers in the log
    // and the boxes are formatted with printf, and must read as the CLI writes them ("+31.0°C",
    // not "+31,0°C"), whatever the user's language.
    std::setlocale(LC_NUMERIC, "C");
    // The session points the library at its server before anything counts boards.
    if (options.bVirtual)
        m_pSession = CVirtualSession::Start();
    m_pUsbApi = options.strLibraryFolder.empty()
                    ? std::make_unique<CUsbApi>()
                    : std::make_unique<CUsbApi>(options.strLibraryFolder);
    m_pBoards = std::make_unique<CDemoBoardList>(*m_pUsbApi);
}

CFerrowApp::~CFerrowApp()
{
    m_pUsbApi->Release();
    m_pBoards.reset();
    m_pUsbApi.reset();
    m_pSession.reset();
}

std::unique_ptr<CFerrowDlg> CFerrowApp::CreateMainWindow()
{
    return std::make_unique<CFerrowDlg>(*m_pUsbApi, *m_pBoards, m_Sink);
}

int CFerrowApp::InitInstance()
{
    std::unique_ptr<CFerrowDlg> dlg = CreateMainWindow();
    if (m_pSession) {
        CVirtualSession* session = m_pSession.get();
        CFerrowDlg* window = dlg.get();
        // Once the main window is on screen, so that the board window can sit beside it (or,
        // on a small screen, over its log).
        QTimer::singleShot(0, window, [session, window] { session->ShowControlWindow(window, window->LogBox()); });
    }
    // The window runs until it is closed, in a loop of its own rather than QDialog::exec(): that
    // would make it application-modal and lock out the "Virtual board" window beside it.
    QEventLoop loop;
    QObject::connect(dlg.get(), &QDialog::finished, &loop, &QEventLoop::quit);
    dlg->show();
    loop.exec();
    dlg.reset();
    return 0;
}
