#include "bootload/tab_bootload.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QStringList>

#include "app/format.h"
#include "app/report.h"
#include "app/settings.h"
#include "board/boardlist.h"
#include "board/bootcmd.h"
#include "board/operation.h"
#include "bootload/config_check.h"
#include "bootload/device_ops.h"
#include "bootload/listing.h"
#include "controls/bmp_button.h"
#include "controls/bmp_ctrl.h"
#include "controls/control_id.h"
#include "controls/dialog_units.h"
#include "image/hexfile.h"
#include "resources/resource_ids.h"

namespace {

CBmpButton* MakeButton(QWidget* page, int bitmapId, const char* caption, int id, int x, int y)
{
    auto* button = new CBmpButton(bitmapId, page);
    button->setText(QString::fromLatin1(caption));
    button->setAutoDefault(false);
    return Place(button, id, x, y, 85, 21);
}

// The folder the file dialogs start in: that of the HEX file used last, while it exists.
QString LastHexFolder()
{
    const QString folder = QString::fromStdString(GetProfileString(kSettingLastFolder));
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void RememberHexFolder(const std::string& path)
{
    const QString folder = QFileInfo(QString::fromStdString(path)).absolutePath();
    WriteProfileString(kSettingLastFolder, folder.toStdString());
}

}  // namespace

// ---------------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------------

CTabBootload::CTabBootload(CDemoBoardList& boards) : CTabDlg(boards) {}

CTabBootload::~CTabBootload() { BoardList().Operation().Forget(this); }

bool CTabBootload::OnInitDialog()
{
    // Dialog template 129, in template order (later controls lie above earlier ones).
    setFont(DialogFont());
    resize(DluSize(371, 139));

    Place(new QGroupBox(QStringLiteral("Select TESMAR FS USB Board"), this), 0, 0, 0, 204, 135);
    m_pBoardCombo = new CBoardComboBox(this);
    SetControlId(m_pBoardCombo, IDC_BOARD);
    // The template's height includes the dropped list; the box itself keeps its own height.
    const QRect combo = DluRect(28, 14, 148, 30);
    m_pBoardCombo->setGeometry(combo.x(), combo.y(), combo.width(),
                               m_pBoardCombo->sizeHint().height());

    m_pLoad = MakeButton(this, IDB_LOAD_HEX, "&Load HEX File", IDC_LOAD_HEX, 15, 36);
    m_pSave = MakeButton(this, IDB_SAVE_HEX, "&Save to HEX File", IDC_SAVE_HEX, 109, 36);
    m_pProgram = MakeButton(this, IDB_PROGRAM, "&Program Device", IDC_PROGRAM, 15, 60);
    m_pExecute = MakeButton(this, IDB_EXECUTE, "E&xecute", IDC_EXECUTE, 109, 60);
    m_pRead = MakeButton(this, IDB_READ, "&Read Device", IDC_READ, 15, 84);
    m_pErase = MakeButton(this, IDB_ERASE, "&Erase Device", IDC_ERASE, 109, 84);
    m_pAbort = MakeButton(this, IDB_ABORT, "&Abort Operation", IDC_ABORT, 60, 108);

    Place(new QGroupBox(QStringLiteral("How to put TESMAR FS USB in Bootload mode"), this), 0,
          206, 65, 157, 40);
    auto* help = Place(new QLabel(QStringLiteral("1) Press and hold S1.\n"
                                                 "2) Press and release pushbutton S1 (reset).\n"
                                                 "3) Release S2."),
                                  this),
                       0, 211, 76, 146, 27);
    help->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Place(new QFrame(this), IDC_LOGO, 235, 25, 87, 20);
    m_pLogo = new CBmpCtrl(IDB_LOGO);
    if (!m_pLogo->CreateFromDlgItem(this, IDC_LOGO)) {
        delete m_pLogo;
        m_pLogo = nullptr;
    }

    m_pAutoClearLog = Place(new QCheckBox(QStringLiteral("Auto Clear Log"), this),
                            IDC_AUTO_CLEAR_LOG, 246, 116, 71, 14);

    connect(m_pBoardCombo, &CBoardComboBox::dropDown, this, &CTabBootload::OnBoardDropDown);
    connect(m_pBoardCombo, qOverload<int>(&QComboBox::activated), this,
            [this](int) { OnBoardSelChange(); });
    connect(m_pLoad, &QPushButton::clicked, this, &CTabBootload::OnLoadHex);
    connect(m_pSave, &QPushButton::clicked, this, &CTabBootload::OnSaveHex);
    connect(m_pProgram, &QPushButton::clicked, this, &CTabBootload::OnProgramDevice);
    connect(m_pExecute, &QPushButton::clicked, this, &CTabBootload::OnExecute);
    connect(m_pRead, &QPushButton::clicked, this, &CTabBootload::OnReadDevice);
    connect(m_pErase, &QPushButton::clicked, this, &CTabBootload::OnEraseDevice);
    connect(m_pAbort, &QPushButton::clicked, this, &CTabBootload::OnAbort);
    connect(m_pAutoClearLog, &QCheckBox::clicked, this, &CTabBootload::OnAutoClearLog);

    m_pAutoClearLog->setChecked(GetProfileInt(kSettingAutoClearLog, 1) == 1);
    UpdateButtons();
    return true;
}

void CTabBootload::Activate(bool active)
{
    setVisible(active);
    if (active) {
        BoardList().SwitchMode(kModeBoot);
        UpdateButtons();
        FillComboBox();
        if (m_bAutoConnect) {
            // The board selected before, while it is still attached; else the first one.
            if (m_pBoardCombo->currentIndex() < 0 && m_pBoardCombo->count() > 0)
                m_pBoardCombo->setCurrentIndex(0);
            OnBoardSelChange();
        }
        // Reading the version pumps messages: a device check meanwhile may have hidden the page,
        // and its status line stays.
        if (!isHidden())
            SetStatusText("Ready");
    } else {
        m_pBoardCombo->clear();
    }
    UpdateButtons();
}

// Rebuilt from the list: the selected board stays the current item, and with none selected no
// item is current.
void CTabBootload::FillComboBox() { m_pBoardCombo->Fill(BoardList()); }

// While an operation runs, the list keeps its boards: the refresh (and a choice made in the
// list meanwhile) waits for the operation's end. The list that drops down is then the one
// filled before. The refresh keeps the selected board while it is attached.
void CTabBootload::OnBoardDropDown()
{
    BoardList().Operation().WhenIdle(this, kDeferredDropDown, [this] {
        BoardList().Refresh();
        UpdateButtons();
        FillComboBox();
    });
}

void CTabBootload::OnBoardSelChange()
{
    BoardList().Operation().WhenIdle(this, kDeferredSelChange, [this] { SelectAndReadVersion(); });
}

void CTabBootload::SelectAndReadVersion()
{
    const int index = m_pBoardCombo->currentIndex();
    CDemoBoardList& boards = BoardList();
    if (index >= 0 &&
        boards.SelectByName(m_pBoardCombo->itemText(index).toStdString(), m_pBoardCombo->CurrentInstanceId())) {
        SetStatusText("Connecting to board...");
        if (boards.Connect()) {
            SetStatusText("USB Bootloader Firmware Version " + GetFirmwareVersion(boards));
            boards.Disconnect();
        }
    }
    UpdateButtons();
}

bool CTabBootload::ImageReady() const { return m_HexImage.HasData() && m_HexImage.valid; }

void CTabBootload::UpdateButtons()
{
    const bool selected = BoardList().m_pSelected != nullptr;
    const bool ready = ImageReady();
    const bool idle = !m_bBusy;
    m_pLoad->setEnabled(idle);
    m_pSave->setEnabled(idle && ready);
    m_pProgram->setEnabled(idle && selected && ready);
    m_pExecute->setEnabled(idle && selected);
    m_pRead->setEnabled(idle && selected);
    m_pErase->setEnabled(idle && selected);
    m_pAbort->setEnabled(m_bBusy);
    PumpMessages();
}

void CTabBootload::FreezeButtons(bool freeze)
{
    CBmpButton* const buttons[6] = {m_pLoad, m_pSave, m_pProgram, m_pExecute, m_pRead, m_pErase};
    for (int i = 0; i < 6; ++i) {
        if (freeze) {
            m_bFrozenStates[i] = buttons[i]->isEnabled();
            buttons[i]->setEnabled(false);
        } else {
            buttons[i]->setEnabled(m_bFrozenStates[i]);
        }
    }
    m_pAbort->setEnabled(freeze);
}

void CTabBootload::BeginOperation()
{
    m_bBusy = true;
    if (m_pAutoClearLog->isChecked())
        ClearLog();
    // Abort takes the focus before the buttons go grey, so that it does not walk through them.
    m_pAbort->setEnabled(true);
    m_Focus.Park(m_pAbort);
    FreezeButtons(true);
    UpdateButtons();
    SetStatusText("Ready");
    BoardList().Operation().Begin(true);
}

// The operation's end reports "Operation Aborted." or "Ready" and clears the abort flag, then
// runs whatever waited for it (a device check, a page switch, a refresh of the combo box).
void CTabBootload::EndOperation()
{
    m_bBusy = false;
    // The page holds the focus while Abort goes grey; then it goes back to the button that
    // started the operation (Load HEX File when that one is grey now).
    m_Focus.Hold(this);
    FreezeButtons(false);
    UpdateButtons();
    m_Focus.Return(m_pLoad);
    BoardList().Operation().End();
}

void CTabBootload::OnAbort()
{
    SetStatusText("Aborting...");
    PumpMessages();
    BoardList().m_bAbort = true;
}

void CTabBootload::OnAutoClearLog()
{
    WriteProfileInt(kSettingAutoClearLog, m_pAutoClearLog->isChecked() ? 1 : 0);
}

std::string CTabBootload::AskHexFileName(bool open)
{
    return m_fnChooseFile ? m_fnChooseFile(this, open) : StandardFileChooser(this, open);
}

std::string CTabBootload::StandardFileChooser(QWidget* owner, bool open)
{
    QFileDialog dialog(owner);
    dialog.setWindowTitle(open ? QStringLiteral("Choose HEX file to load")
                               : QStringLiteral("Safe HEX As..."));
    dialog.setNameFilters(HexFileFilters());
    dialog.setDefaultSuffix(QStringLiteral("hex"));
    if (const QString folder = LastHexFolder(); !folder.isEmpty())
        dialog.setDirectory(folder);
    if (open) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    } else {
        // Qt's dialog asks before overwriting an existing file.
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
    }
    if (dialog.exec() != QDialog::Accepted)
        return std::string();
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return std::string();
    RememberHexFolder(files.first().toStdString());
    return files.first().toStdString();
}

QStringList CTabBootload::HexFileFilters()
{
    return {QStringLiteral("HEX files (*.hex)"), QStringLiteral("All files (*)")};
}

void CTabBootload::OnLoadHex()
{
    BeginOperation();
    SetStatusText("Loading HEX file...");
    const std::string path = AskHexFileName(true);
    if (!path.empty())
        ReadHex(path);
    EndOperation();
}

bool CTabBootload::IsBusy() const { return m_bBusy || BoardList().Operation().IsRunning(); }

bool CTabBootload::OnDropHex(const std::string& path)
{
    if (IsBusy() || path.empty())
        return false;
    BeginOperation();
    SetStatusText("Loading HEX file...");
    RememberHexFolder(path);
    ReadHex(path);
    EndOperation();
    return true;
}

// Loads the file into the image (the reader clears it first), then checks its configuration
// bytes and lists it; a failed load leaves a partial image marked not valid.
void CTabBootload::ReadHex(const std::string& path)
{
    LogMessage(FormatString("Loading %s...", path.c_str()));
    CDemoBoardList& boards = BoardList();
    if (LoadHexFile(m_HexImage, path, &boards.m_bAbort)) {
        if (std::optional<EAnswer> answer = CheckConfigBits(m_HexImage))
            ApplyConfigAnswer(m_HexImage, *answer);
        if (m_HexImage.HasData())
            ListImage(m_HexImage);
        else
            LogWarning("No HEX file data.");
    } else if (!boards.m_bAbort) {
        LogWarning("Failed to load file.");
    }
}

// Unlike a silent failure, a file that could not be written is reported; the writer never
// leaves an existing file half-written.
void CTabBootload::OnSaveHex()
{
    BeginOperation();
    const std::string path = AskHexFileName(false);
    if (!path.empty()) {
        std::string error;
        if (!SaveHexFile(m_HexImage, path, &error))
            LogWarning(FormatString("Failed to save %s: %s", path.c_str(), error.c_str()));
    }
    EndOperation();
}

void CTabBootload::OnProgramDevice()
{
    BeginOperation();
    ProgramDevice(BoardList(), m_HexImage);
    EndOperation();
}

void CTabBootload::OnReadDevice()
{
    BeginOperation();
    ReadDevice(BoardList(), m_HexImage, true);
    EndOperation();
}

void CTabBootload::OnEraseDevice()
{
    BeginOperation();
    EraseDevice(BoardList());
    EndOperation();
}

// Not an operation of the frame: no busy flag, no clearing of the log, no frozen buttons; but
// it owns the board list until the reset has been sent and the board disconnected.
void CTabBootload::OnExecute()
{
    CBoardOperation& operation = BoardList().Operation();
    operation.Begin(false);
    ExecuteDevice(BoardList());
    operation.End();
}
