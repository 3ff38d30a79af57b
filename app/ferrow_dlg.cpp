#include "app/ferrow_dlg.h"

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "app/device_watcher.h"
#include "app/format.h"
#include "app/gui_sink.h"
#include "app/my_tab_ctrl.h"
#include "app/report.h"
#include "board/boardlist.h"
#include "bootload/tab_bootload.h"
#include "controls/control_id.h"
#include "controls/dialog_units.h"
#include "controls/fixed_font_edit.h"
#include "resources/resource_ids.h"

CFerrowDlg::CFerrowDlg(CUsbApi& api, CDemoBoardList& boards, CGuiReportSink& sink,
                       QWidget* parent)
    : QDialog(parent), m_hIcon(ResourcePath(IDR_MAINFRAME))
{
    // A fixed-size dialog with caption, window menu and minimise box, and its own taskbar entry.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint);
    setWindowTitle(QString::fromLatin1(kCaption));
    setFont(DialogFont());
    setFixedSize(DluSize(374, 286));
    setSizeGripEnabled(false);

    m_pStatus = new QLabel(QStringLiteral("Static"), this);
    SetControlId(m_pStatus, kIdStatus);
    m_pStatus->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_pStatus->setLineWidth(1);
    m_pStatus->setTextFormat(Qt::PlainText);
    PlaceDlu(m_pStatus, 0, 275, 316, 11);
    sink.AttachStatusLine(m_pStatus);

    m_pTabCtrl = new CMyTabCtrl(api, boards, this);
    SetControlId(m_pTabCtrl, kIdTabCtrl);
    PlaceDlu(m_pTabCtrl, 0, 1, 373, 159);
    m_pTabCtrl->SetUp();

    m_pLog = new CFixedFontLogEdit(this);
    SetControlId(m_pLog, kIdLog);
    PlaceDlu(m_pLog, 0, 160, 371, 113);
    m_pLog->setAccessibleName(QStringLiteral("Activity log"));
    sink.AttachLog(m_pLog);

    m_pClearLog = new QPushButton(QStringLiteral("Clear Log"), this);
    SetControlId(m_pClearLog, kIdClearLog);
    m_pClearLog->setAutoDefault(false);
    PlaceDlu(m_pClearLog, 322, 274, 50, 12);
    connect(m_pClearLog, &QPushButton::clicked, this, [] { ClearLog(); });

    // The icon, large and small alike.
    setWindowIcon(m_hIcon);
    // The layout is measured for the dialog font: no control of the window takes a theme's font.
    UseDialogFont(this);

    m_pWatcher = std::make_unique<CDeviceWatcher>(api, [this] { OnDeviceChange(); });
    m_pWatcher->SetOperation(&boards.Operation());
    m_pWatcher->Start();

    setAcceptDrops(true);
    qApp->installEventFilter(this);
}

CFerrowDlg::~CFerrowDlg()
{
    qApp->removeEventFilter(this);
    m_pWatcher.reset();
    // The pages go before the log box and the status line they report to.
    delete m_pTabCtrl;
    m_pTabCtrl = nullptr;
}

void CFerrowDlg::OnDeviceChange()
{
    if (m_pTabCtrl)
        m_pTabCtrl->CheckAttachedDevices(false);
}

namespace {

// Ctrl+Tab and Ctrl+PgDn go to the next page, Ctrl+Shift+Tab and Ctrl+PgUp to the previous one,
// as in every tabbed window; 0 for any other key.
int PageStep(const QKeyEvent* key)
{
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    switch (key->key()) {
    case Qt::Key_Tab:
        return mods == Qt::ControlModifier ? 1 : mods == (Qt::ControlModifier | Qt::ShiftModifier) ? -1 : 0;
    case Qt::Key_Backtab:
        return mods == (Qt::ControlModifier | Qt::ShiftModifier) ? -1 : 0;
    case Qt::Key_PageDown:
        return mods == Qt::ControlModifier ? 1 : 0;
    case Qt::Key_PageUp:
        return mods == Qt::ControlModifier ? -1 : 0;
    default:
        return 0;
    }
}

} // namespace

// Enter and Escape are swallowed for every widget of this window before the widget (or the
// dialog's default-button and reject handling) sees them; the keys that switch pages go to the
// tab control before a widget (the log, a combo box) takes them for itself.
bool CFerrowDlg::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget != this && widget->window() == this) {
            HandleDrag(static_cast<QDropEvent*>(event));
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        const int key = keyEvent->key();
        if (widget && widget->window() == this &&
            (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape))
            return true;
        if (widget && widget->window() == this && m_pTabCtrl) {
            if (const int step = PageStep(keyEvent)) {
                m_pTabCtrl->SelectNeighbourTab(step);
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CFerrowDlg::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

QString CFerrowDlg::DraggedFile(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return QString();
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return QString();
    return urls.first().toLocalFile();
}

CTabBootload* CFerrowDlg::BootloadPage() const
{
    return m_pTabCtrl ? dynamic_cast<CTabBootload*>(m_pTabCtrl->Page(0)) : nullptr;
}

bool CFerrowDlg::CanTakeDrop() const
{
    const CTabBootload* bootload = BootloadPage();
    return bootload && !bootload->IsBusy();
}

namespace {

// Why a dropped path cannot be loaded: "it is a folder", or the system's reason when the file
// does not open; empty when it opens. Only regular files (and names that do not exist) are
// opened here; a FIFO or a device is left to the loader, which never waits long for one.
QString UnreadableReason(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("it is a folder");
    if (info.exists() && !info.isFile())
        return QString();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString() : file.errorString();
}

} // namespace

bool CFerrowDlg::DropHexFile(const QString& path)
{
    CTabBootload* bootload = BootloadPage();
    if (path.isEmpty() || !bootload || bootload->IsBusy())
        return false;
    // Refused before anything changes: the page, the log and the loaded image stay as they are.
    if (const QString reason = UnreadableReason(path); !reason.isEmpty()) {
        LogWarning(FormatString("Cannot load %s: %s", path.toUtf8().constData(), reason.toUtf8().constData()));
        return false;
    }
    if (m_pTabCtrl->CurSel() != 0)
        m_pTabCtrl->SelectPage(0, true);
    return bootload->OnDropHex(path.toStdString());
}

void CFerrowDlg::HandleDrag(QDropEvent* event)
{
    const QString path = DraggedFile(event->mimeData());
    if (path.isEmpty() || !CanTakeDrop()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (event->type() != QEvent::Drop)
        return;
    // A folder or a file that does not open is refused (DropHexFile says why in the log).
    if (!UnreadableReason(path).isEmpty())
        event->ignore();
    // The load runs once the drop has been answered, so that the program the file came from
    // does not wait for it; a load that has started meanwhile makes it refuse then.
    QTimer::singleShot(0, this, [this, path] { DropHexFile(path); });
}

void CFerrowDlg::dragEnterEvent(QDragEnterEvent* event) { HandleDrag(event); }

void CFerrowDlg::dragMoveEvent(QDragMoveEvent* event) { HandleDrag(event); }

void CFerrowDlg::dropEvent(QDropEvent* event) { HandleDrag(event); }
