#include "app/virtual_session.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QShortcut>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>


#include "app/report.h"
#include "app/screenshot_tour.h"
#include "app/server_process.h"
#include "app/virtual_window.h"
#include "sim/vboard_client.h"
#include "sim/vboard_protocol.h"
#include "sim/vboard_socket.h"
#include "sim/vboard_system.h"

namespace {

// How long the server may take to listen, and to end when asked.
constexpr int kStartTimeoutMs = 5000;
constexpr int kStopTimeoutMs = 2000;
// A Unix socket path must fit sockaddr_un::sun_path (108 bytes with its NUL on Linux).
constexpr int kMaxSocketPath = 100;

QString ServerProgram()
{
    const QByteArray named = qgetenv("FERROW_VBOARD");
    if (!named.isEmpty())
        return QString::fromLocal8Bit(named);
    return QDir(QCoreApplication::applicationDirPath()).filePath(ServerProgramName());
}

// The folder the private socket folder is made in: the user's runtime folder when there is one
// (it is private already), else the temporary folder; either only if the path stays short.
QString SocketFolderBase()
{
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir() && runtime.size() < kMaxSocketPath - 40)
        return runtime;
    const QString temp = QDir::tempPath();
    if (temp.size() < kMaxSocketPath - 40)
        return temp;
    return QStringLiteral("/tmp");
}

void Report(const QString& text)
{
    std::fprintf(stderr, "ferrow: %s\n", text.toLocal8Bit().constData());
    ShowWarningBox(text.toStdString());
}

class CVirtualSessionImpl final : public CVirtualSession {
public:
    ~CVirtualSessionImpl() override
    {
        delete m_pShortcut; // it reaches the window through this session
        delete m_pWindow;   // it talks to the server: gone first
        StopServer();
        qunsetenv(kVBoardSocketEnv);
    }

    bool Launch(const std::string& boards);
    void ShowControlWindow(QWidget* beside, QWidget* mayCover) override;
    void BringBackControlWindow(QWidget* beside) override;
    std::string SocketPath() const override { return m_strSocket; }
    QWidget* ControlWindow() const override { return m_pWindow; }

private:
    bool WaitUntilListening(QString& why);
    // The address a server on port 0 named, else that one still.
    std::string ServerAddress() const;
    QString ServerErrors() const;
    void StopServer();
    void PlaceBeside(QWidget* main, bool mayMoveMain);

    QTemporaryDir m_Folder{SocketFolderBase() + QStringLiteral("/ferrow-XXXXXX")}; // made 0700
    std::string m_strSocket;
    bool m_bTcp = false;
    QProcess m_Server;
    CVirtualBoardWindow* m_pWindow = nullptr;
    QPointer<QShortcut> m_pShortcut; // a child of the main window
    QPointer<QWidget> m_pMayCover;   // the part of the main window the board window may cover
};

bool CVirtualSessionImpl::Launch(const std::string& boards)
{
    const QString program = ServerProgram();
    const QString failed = QStringLiteral("The virtual board server could not be started:\n%1\n\n%2");
    if (!m_Folder.isValid()) {
        Report(failed.arg(program, QStringLiteral("No private folder for its socket: ") + m_Folder.errorString()));
        return false;
    }
    QFile::setPermissions(m_Folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Without Unix domain sockets (Windows) the server takes a free TCP port and names it on
    // its standard output; its clients show this user's key.
    m_bTcp = !vboard_system::HasUnixSockets();
    m_strSocket = m_bTcp ? std::string(kVBoardTcpPrefix) + "0"
                         : QDir(m_Folder.path()).filePath(QStringLiteral("vboard.sock")).toStdString();
    if (!QFileInfo(program).isExecutable()) {
        Report(failed.arg(program, QStringLiteral("The program is missing.")));
        return false;
    }

    m_Server.setProgram(program);
    m_Server.setArguments({QStringLiteral("serve"), QStringLiteral("--socket"), QString::fromStdString(m_strSocket),
                           QStringLiteral("--boards"), QString::fromStdString(boards)});
    // Its messages go to a file in the private folder: a pipe nobody drains would stall it.
    m_Server.setStandardInputFile(QProcess::nullDevice());
    m_Server.setStandardOutputFile(m_bTcp ? QDir(m_Folder.path()).filePath(QStringLiteral("vboard.out"))
                                          : QProcess::nullDevice());
    m_Server.setStandardErrorFile(QDir(m_Folder.path()).filePath(QStringLiteral("vboard.log")));
    // Should this program die without its destructor, the server ends with it.
    TieServerToThisProcess(m_Server);
    m_Server.start();
    QString why;
    if (!m_Server.waitForStarted(kStartTimeoutMs)) {
        Report(failed.arg(program, m_Server.errorString()));
        return false;
    }
    if (!WaitUntilListening(why)) {
        Report(failed.arg(program, why));
        StopServer();
        return false;
    }
    qputenv(kVBoardSocketEnv, QByteArray::fromStdString(m_strSocket));
    return true;
}

bool CVirtualSessionImpl::WaitUntilListening(QString& why)
{
    const QDeadlineTimer deadline(kStartTimeoutMs);
    int error = 0;
    for (;;) {
        if (m_bTcp && m_strSocket == std::string(kVBoardTcpPrefix) + "0")
            m_strSocket = ServerAddress();
        CVBoardClient client;
        error = client.Connect(m_strSocket);
        std::vector<VBOARDINFO> boards;
        if (error == 0 && (error = client.ListBoards(boards)) == 0)
            return true;
        if (m_Server.state() == QProcess::NotRunning || m_Server.waitForFinished(0)) {
            why = QStringLiteral("It ended at once (exit status %1).").arg(m_Server.exitCode());
            break;
        }
        if (deadline.hasExpired()) {
            why = QStringLiteral("It did not listen on %1 within %2 s (%3).")
                      .arg(QString::fromStdString(m_strSocket))
                      .arg(kStartTimeoutMs / 1000)
                      .arg(QString::fromLocal8Bit(std::strerror(error)));
            break;
        }
        QThread::msleep(20);
    }
    const QString errors = ServerErrors();
    if (!errors.isEmpty())
        why += QStringLiteral("\n\n") + errors;
    return false;
}

std::string CVirtualSessionImpl::ServerAddress() const
{
    QFile out(QDir(m_Folder.path()).filePath(QStringLiteral("vboard.out")));
    const QByteArray line = out.open(QIODevice::ReadOnly) ? out.readLine().trimmed() : QByteArray();
    return line.startsWith(kVBoardTcpPrefix) ? line.toStdString() : std::string(kVBoardTcpPrefix) + "0";
}

QString CVirtualSessionImpl::ServerErrors() const
{
    QFile log(QDir(m_Folder.path()).filePath(QStringLiteral("vboard.log")));
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray text = log.read(2000);
    return QString::fromLocal8Bit(text).trimmed();
}

void CVirtualSessionImpl::StopServer()
{
    if (m_Server.state() == QProcess::NotRunning)
        return;
    // Asked by its own request, which every system has; terminate reaches no console program on
    // Windows, and kill saves nothing.
    CVBoardClient client;
    client.SetReplyWait(kStopTimeoutMs);
    if (client.Connect(m_strSocket) == 0)
        client.Shutdown();
    if (m_Server.waitForFinished(kStopTimeoutMs))
        return;
    m_Server.terminate();
    if (!m_Server.waitForFinished(kStopTimeoutMs)) {
        m_Server.kill();
        m_Server.waitForFinished(kStopTimeoutMs);
    }
}

void CVirtualSessionImpl::ShowControlWindow(QWidget* beside, QWidget* mayCover)
{
    if (!m_pWindow)
        m_pWindow = new CVirtualBoardWindow(m_strSocket);
    m_pWindow->adjustSize();
    m_pMayCover = mayCover;
    if (beside) {
        PlaceBeside(beside, true);
        if (!m_pShortcut) {
            m_pShortcut = new QShortcut(QKeySequence(QString::fromLatin1(kShowWindowShortcut)), beside);
            QObject::connect(m_pShortcut, &QShortcut::activated, beside,
                             [this, beside] { BringBackControlWindow(beside); });
        }
    }
    m_pWindow->show();
    if (beside) {
        // The window system may give the window its frame only now that it is shown: place it
        // once more with that frame, unless it has been moved meanwhile.
        const QPoint placed = m_pWindow->pos();
        const QPointer<QWidget> main(beside);
        QTimer::singleShot(0, m_pWindow, [this, main, placed] {
            if (main && m_pWindow->isVisible() && m_pWindow->pos() == placed)
                PlaceBeside(main, false);
        });
    }

    const QString shots = QString::fromLocal8Bit(qgetenv("FERROW_SCREENSHOT_DIR"));
    if (!shots.isEmpty() && beside) {
        QWidget* main = beside;
        CVirtualBoardWindow* board = m_pWindow;
        QTimer::singleShot(0, main, [main, board, shots] { RunScreenshotTour(main, board, shots); });
    }
}

void CVirtualSessionImpl::BringBackControlWindow(QWidget* beside)
{
    if (!m_pWindow)
        return;
    if (m_pWindow->isHidden()) {
        m_pWindow->adjustSize();
        if (beside)
            PlaceBeside(beside, false); // the user has put the main window where it is now
        m_pWindow->show();
    }
    m_pWindow->raise();
    m_pWindow->activateWindow();
}

// A window that has not been shown yet has no frame: its frame is taken to be as wide as the
// main window's. The band it may cover runs across the whole main window, frame included, over
// the rows of mayCover (the log fills the window's width).
void CVirtualSessionImpl::PlaceBeside(QWidget* main, bool mayMoveMain)
{
    const QScreen* screen = main->screen();
    if (!screen)
        return;
    const QRect mainFrame = main->frameGeometry();
    QSize board = m_pWindow->frameGeometry().size();
    if (!m_pWindow->isVisible() && board == m_pWindow->size())
        board += mainFrame.size() - main->size();
    QRect band;
    if (m_pMayCover && m_pMayCover->window() == main) {
        const int top = m_pMayCover->mapTo(main, QPoint(0, 0)).y() + main->geometry().y() - mainFrame.y();
        band = QRect(0, top, mainFrame.width(), m_pMayCover->height());
    }
    const SBesidePlacement at =
        PlaceBesideMain(mainFrame, board, screen->availableGeometry(), mayMoveMain, band);
    if (at.main != mainFrame.topLeft())
        main->move(at.main);
    m_pWindow->move(at.board);
}

} // namespace

std::unique_ptr<CVirtualSession> CVirtualSession::Start(const std::string& boards)
{
    auto session = std::make_unique<CVirtualSessionImpl>();
    if (!session->Launch(boards))
        return nullptr;
    return session;
}
