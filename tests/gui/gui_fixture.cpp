/*
 * Runs the main window inside the test process against a virtual board server, and answers the
 * modal dialogs that would otherwise block a test. Start() launches the server, puts its socket
 * path in the environment and only then opens the window. TearDown() goes the other way: window,
 * control connection, server. The settings are cleared before each test, so none inherits
 * another's values.
 */
#include "gui_fixture.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QFileInfo>
#include <QSettings>
#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "app/settings.h"

// Polls every 10 ms, because a modal dialog blocks the caller while its own event loop still
// delivers timer ticks.
CModalAnswerer::CModalAnswerer(std::function<void(QWidget*)> answer, int timeoutMs)
    : m_fnAnswer(std::move(answer)), m_nLeftMs(timeoutMs)
{
    m_Timer.setInterval(10);
    connect(&m_Timer, &QTimer::timeout, this, [this] {
        if (m_bSeen) {
            // After the answer, up to 300 ticks (3000 ms) are allowed for closing; then the test
            // fails and the widget is closed, so the blocked caller can return.
            if (!m_pAnswered || !m_pAnswered->isVisible()) {
                m_Timer.stop();
            } else if ((m_nOpenAfterAnswerMs += 10) >= 3000) {
                m_Timer.stop();
                ADD_FAILURE() << "the modal widget stayed open after its answer";
                if (auto* dialog = qobject_cast<QDialog*>(m_pAnswered.data()))
                    dialog->reject();
                else
                    m_pAnswered->close();
            }
            return;
        }
        m_nLeftMs -= 10;
        if (QWidget* modal = QApplication::activeModalWidget()) {
            m_bSeen = true;
            m_pAnswered = modal;
            m_fnAnswer(modal);
        } else if (m_nLeftMs <= 0) {
            // Giving up records no failure; the test has to check Seen().
            m_Timer.stop();
        }
    });
    m_Timer.start();
}

void TypeFileName(QWidget* fileDialog, const QString& path)
{
    auto* field = fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // A failed ASSERT leaves only this function; the caller carries on.
    ASSERT_NE(field, nullptr) << "the file dialog has no name field";
    field->setText(path);
}

void GuiTest::SetUp()
{
    QSettings(QStringLiteral("Orvane"),
              QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName())
        .clear();
}

void GuiTest::TearDown() { CloseWindow(); m_Control.Close(); m_pServer.reset(); }

void GuiTest::Start(const std::string& boards)
{
    VBOARDTESTOPTIONS options;
    options.boards = boards;
    Start(options);
}

void GuiTest::Start(const VBOARDTESTOPTIONS& options)
{
    m_pServer = std::make_unique<CVBoardTestServer>(options);
    ASSERT_TRUE(m_pServer->IsRunning()) << m_pServer->Error();
    setenv("KORVAAPI_VIRTUAL", m_pServer->SocketPath().c_str(), 1);
    OpenWindow();
}

void GuiTest::OpenWindow()
{
    // The old dialog must go before m_pApp is replaced, as the assignment destroys the application
    // that created it.
    CloseWindow();
    m_pApp = std::make_unique<CFerrowApp>();
    m_pDlg = m_pApp->CreateMainWindow();
    m_pDlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pDlg.get()));
}

void GuiTest::CloseWindow()
{
    m_pDlg.reset();
    m_pApp.reset();
}

CTabBootload* GuiTest::Bootload() const
{
    return static_cast<CTabBootload*>(Tabs()->Page(0));
}

std::vector<std::string> GuiTest::LogLines() const
{
    std::vector<std::string> lines;
    const QString text = m_pDlg->LogBox()->Text();
    // Splitting an empty text would give one empty line instead of none.
    if (text.isEmpty())
        return lines;
    for (const QString& line : text.split(QStringLiteral("\r\n")))
        lines.push_back(line.toStdString());
    return lines;
}

bool GuiTest::WaitFor(const std::function<bool()>& pred, int timeoutMs)
{
    return QTest::qWaitFor(pred, timeoutMs);
}

CVBoardClient& GuiTest::Control()
{
    if (!m_Control.IsConnected()) {
        EXPECT_EQ(m_Control.Connect(m_pServer->SocketPath()), 0);
    }
    return m_Control;
}

void WriteSetting(const char* key, int value) { WriteProfileInt(key, value); }

int StoredSetting(const char* key) { return GetProfileInt(key, -1); }

std::string TempFolder()
{
    static int n = 0;
    // Each call makes a new folder (t1, then t2), so callers needing the same one must keep the
    // result.
    const std::filesystem::path folder =
        std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / ("t" + std::to_string(++n));
    std::filesystem::create_directories(folder);
    return folder.string();
}
