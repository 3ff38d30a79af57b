// Shared set-up of the desktop program's tests: a virtual board server with the boards a test
// asks for, the application object bound to the transport library built beside the tests, and
// its main window, shown offscreen.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ferrow_app.h"
#include "app/ferrow_dlg.h"
#include "app/my_tab_ctrl.h"
#include "bootload/tab_bootload.h"
#include "controls/fixed_font_edit.h"
#include "sim/vboard_client.h"
#include "sim/vboard_testing.h"

// Runs answer on the first application-modal widget (a message box, a file dialog) that comes
// up within timeoutMs; afterwards Seen() tells whether one came. A widget that is still open
// 3 s after its answer fails the test and is closed, so that a dialog which ignored its answer
// ends the test instead of hanging it.
class CModalAnswerer : public QObject {
public:
    explicit CModalAnswerer(std::function<void(QWidget*)> answer, int timeoutMs = 5000);
    bool Seen() const { return m_bSeen; }

private:
    std::function<void(QWidget*)> m_fnAnswer;
    QTimer m_Timer;
    int m_nLeftMs;
    bool m_bSeen = false;
    QPointer<QWidget> m_pAnswered;
    int m_nOpenAfterAnswerMs = 0;
};

// Types path into a file dialog's name field, as a user would: the field takes the text whether
// or not it has the focus yet (selectFile leaves a focused field as it is).
void TypeFileName(QWidget* fileDialog, const QString& path);

class GuiTest : public testing::Test {
protected:
    // Every test starts from a first run: no settings stored.
    void SetUp() override;
    void TearDown() override;

    // Starts a server with the given boards ("boot,demo"; empty for none), points the library
    // at it, builds the application object and the main window and shows it.
    void Start(const std::string& boards);
    // The same with every option of the server (its latency, its timing).
    void Start(const VBOARDTESTOPTIONS& options);
    // Builds (again) only the application object and the main window, on the running server.
    void OpenWindow();
    void CloseWindow();

    CMyTabCtrl* Tabs() const { return m_pDlg->TabCtrl(); }
    CTabBootload* Bootload() const;
    std::string Status() const { return m_pDlg->StatusLine()->text().toStdString(); }
    std::string LogText() const { return m_pDlg->LogBox()->Text().toStdString(); }
    std::vector<std::string> LogLines() const;
    // Waits (pumping events) until pred holds; false after timeoutMs.
    static bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 5000);
    // A control connection to the server.
    CVBoardClient& Control();

    std::unique_ptr<CVBoardTestServer> m_pServer;
    std::unique_ptr<CFerrowApp> m_pApp;
    std::unique_ptr<CFerrowDlg> m_pDlg;
    CVBoardClient m_Control;
};

// Writes a setting as a previous run of the program would have left it.
void WriteSetting(const char* key, int value);
// The value stored in the settings file now, or -1 when absent.
int StoredSetting(const char* key);
// A fresh temporary folder of this test, removed with the process' config folder.
std::string TempFolder();
