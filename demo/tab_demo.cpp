#include "demo/tab_demo.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <algorithm>
#include <chrono>

#include "app/parked_focus.h"
#include "app/report.h"
#include "board/boardlist.h"
#include "board/bootcmd.h"
#include "board/democmd.h"
#include "board/operation.h"
#include "board/transfer.h"
#include "controls/control_id.h"
#include "controls/dialog_units.h"
#include "controls/fixed_font_edit.h"
#include "controls/led.h"
#include "controls/pot_value_dial.h"
#include "controls/temp_graph.h"
#include "demo/readings.h"
#include "image/bytebuf.h"

namespace {

// True while a polling tick runs. The status and log functions pump messages, so a tick can
// be dispatched inside another one (or inside an acquisition); such a nested tick does nothing.
bool s_bInTick = false;

const QString kConnectCaption = QStringLiteral("&Connect");
const QString kDisconnectCaption = QStringLiteral("&Disconnect");

// A label whose text is wider than its place in the template (the fonts here run a little
// wider than the dialog font the layout was made for) is condensed until it fits, rather than
// cut off.
QLabel* FitLabel(QLabel* label)
{
    QFont font = label->font();
    const int room = label->width();
    for (int stretch = 100; stretch >= 80; stretch -= 2) {
        font.setStretch(stretch);
        if (QFontMetrics(font).horizontalAdvance(label->text()) <= room)
            break;
    }
    label->setFont(font);
    return label;
}

} // namespace


CTabDemo::CTabDemo(CDemoBoardList& boards) : CTabDlg(boards)
{
    m_Timer.setInterval(kPollPeriodMs);
    m_Timer.setObjectName(QStringLiteral("timer_%1").arg(kPollTimerId));
    connect(&m_Timer, &QTimer::timeout, this, &CTabDemo::OnTimer);
    m_Reconnect.setSingleShot(true);
    connect(&m_Reconnect, &QTimer::timeout, this, &CTabDemo::Reconnect);
}

CTabDemo::~CTabDemo() { BoardList().Operation().Forget(this); }

bool CTabDemo::OnInitDialog()
{
    // Dialog template 130, in template order (later controls lie above earlier ones).
    resize(DluSize(371, 139)); // the tab control places the page in its own area
    setAutoFillBackground(true); // a dialog of its own: nothing behind it shows through

    FitLabel(Place(new QLabel(QStringLiteral("Select TESMAR FS USB Board"), this), 0, 0, 2, 93, 8));
    m_pBoardCombo = Place(new CBoardComboBox(this), IDC_DEMO_BOARD, 99, 0, 160, 14);
    m_pConnect = Place(new QPushButton(QStringLiteral("Connect"), this), IDC_CONNECT, 267, 0, 98, 14);
    Place(new QGroupBox(QStringLiteral("Temperature Display"), this), 0, 0, 18, 264, 119);
    Place(new QGroupBox(QStringLiteral("Data Mode"), this), 0, 3, 29, 96, 72);
    m_pRealTime = Place(new QRadioButton(QStringLiteral("Real Time"), this), IDC_REAL_TIME, 11, 40, 47, 10);
    Place(new QLabel(QStringLiteral("Temp:"), this), 0, 27, 53, 21, 8);
    m_pTemp = Place(new CFixedFontEdit(this), IDC_TEMP, 50, 51, 46, 14);
    m_pDataLogging = Place(new QRadioButton(QStringLiteral("Data Logging"), this), IDC_DATA_LOGGING, 11, 69, 58, 10);
    m_pAcquireData = Place(new QPushButton(QStringLiteral("Acquire Data"), this), IDC_ACQUIRE_DATA, 27, 81, 55, 14);
    Place(new QGroupBox(QStringLiteral("Toggle LEDs"), this), 0, 267, 18, 98, 29);
    m_pLedD3 = Place(new CLed(QStringLiteral("LED D3"), this), IDC_LED_D3, 273, 32, 40, 8);
    m_pLedD4 = Place(new CLed(QStringLiteral("LED D4"), this), IDC_LED_D4, 319, 32, 39, 8);
    Place(new QGroupBox(QStringLiteral("Potentiometer Display"), this), 0, 267, 50, 97, 87);
    Place(new QLabel(QStringLiteral("Resistance"), this), 0, 271, 61, 36, 8);
    m_pResistance = Place(new CFixedFontEdit(this), IDC_RESISTANCE, 308, 59, 32, 12);
    Place(new QLabel(QStringLiteral("Ohm"), this), 0, 344, 61, 16, 8);
    Place(new QFrame(this), IDC_POT_DIAL, 270, 74, 22, 20);
    Place(new QFrame(this), IDC_TEMP_GRAPH, 105, 29, 17, 14);
    Place(new QGroupBox(QStringLiteral("Units"), this), 0, 3, 104, 96, 26);
    m_pCelsius = Place(new QRadioButton(QStringLiteral("Celsius"), this), IDC_CELSIUS, 8, 115, 38, 10);
    m_pFarenheit = Place(new QRadioButton(QStringLiteral("Farenheit"), this), IDC_FARENHEIT, 49, 115, 47, 10);

    // The combo's height in the template is that of its open list; the closed box is one line.
    m_pBoardCombo->setMaxVisibleItems(4);
    for (CFixedFontEdit* box : {m_pTemp, m_pResistance})
        box->setReadOnly(true);
    m_pResistance->setFocusPolicy(Qt::TabFocus);
    m_pTemp->setFocusPolicy(Qt::NoFocus);

    // Each radio pair is a group of its own (all four are children of the page).
    auto* modeGroup = new QButtonGroup(this);
    modeGroup->addButton(m_pRealTime);
    modeGroup->addButton(m_pDataLogging);
    auto* unitGroup = new QButtonGroup(this);
    unitGroup->addButton(m_pCelsius);
    unitGroup->addButton(m_pFarenheit);

    // The placeholders give way to the dial and the graph, sized to their bitmaps.
    m_pDial = new CPotValueDial();
    m_pGraph = new CTempGraph();
    if (!m_pDial->CreateFromDlgItem(this, IDC_POT_DIAL) || !m_pGraph->CreateFromDlgItem(this, IDC_TEMP_GRAPH)) {
        delete m_pDial;
        delete m_pGraph;
        m_pDial = nullptr;
        m_pGraph = nullptr;
        return false;
    }
    RecordTemplateLayout();

    // Screen readers name the controls that show readings by what they show.
    m_pTemp->setAccessibleName(QStringLiteral("Temp"));
    m_pResistance->setAccessibleName(QStringLiteral("Resistance"));
    m_pGraph->setAccessibleName(QStringLiteral("Temperature graph"));
    m_pDial->setAccessibleName(QStringLiteral("Potentiometer dial"));

    connect(m_pConnect, &QPushButton::clicked, this, &CTabDemo::OnConnectClicked);
    connect(m_pRealTime, &QRadioButton::clicked, this, [this] { SetRealTimeMode(true); });
    connect(m_pDataLogging, &QRadioButton::clicked, this, [this] { SetRealTimeMode(false); });
    connect(m_pAcquireData, &QPushButton::clicked, this, &CTabDemo::OnAcquireData);
    connect(m_pCelsius, &QRadioButton::clicked, this, [this] { OnUnits(true); });
    connect(m_pFarenheit, &QRadioButton::clicked, this, [this] { OnUnits(false); });
    connect(m_pBoardCombo, &QComboBox::activated, this, &CTabDemo::OnSelChange);
    connect(m_pBoardCombo, &CBoardComboBox::dropDown, this, &CTabDemo::OnDropDown);

    SetRealTimeMode(true); // no board is selected yet, so nothing goes out
    m_pCelsius->setChecked(true);
    m_pGraph->m_bCelsius = true;
    m_pGraph->update();
    EnableDemoControls(false);
    OnSelChange();
    return true;
}

void CTabDemo::Activate(bool active)
{
    const bool wasWorking = m_bWorkingPage;
    m_bWorkingPage = active;
    setVisible(active);
    if (!m_pGraph)
        return;
    if (!active) {
        CancelReconnect();
        StopPolling();
        m_pBoardCombo->clear();
        std::fill(std::begin(m_pGraph->m_Temps), std::end(m_pGraph->m_Temps), 0.0);
        m_pGraph->update();
        return;
    }
    BoardList().SwitchMode(kModeDemo);
    FillBoardCombo();
    // Shown again while it works (a board arrived or left): a connection that outlived the
    // refresh stays, and so does the polling.
    if (wasWorking && BoardList().m_bConnected && m_pConnect->text() == kDisconnectCaption) {
        SetStatusText("Ready");
        return;
    }
    // The board selected before, while it is still attached; else the first one.
    if (m_bAutoConnect && m_pBoardCombo->currentIndex() < 0 && m_pBoardCombo->count() > 0)
        m_pBoardCombo->setCurrentIndex(0);
    ConnectBoard(m_bAutoConnect);
    // The connection pumps messages: a device check meanwhile may have taken the page away, and
    // its status line stays.
    if (m_bWorkingPage)
        SetStatusText("Ready");
}

void CTabDemo::SetAutoConnect(bool on)
{
    m_bAutoConnect = on;
    if (!on)
        CancelReconnect();
    // Only while this is the working page: activating it from behind the bootload page would
    // show it over that page and take the board list away from it.
    if (on && m_bWorkingPage)
        Activate(true);
}

void CTabDemo::ConnectBoard(bool connect)
{
    CDemoBoardList& boards = BoardList();
    // Whoever connects or disconnects now decides; a reconnection still due is dropped.
    CancelReconnect();
    if (!connect) {
        EnableDemoControls(false);
        boards.Disconnect();
        m_pConnect->setText(kConnectCaption);
        m_pConnect->setEnabled(m_pBoardCombo->currentIndex() >= 0);
        m_pBoardCombo->setEnabled(true);
        SetStatusText("Ready");
        return;
    }

    const int selection = m_pBoardCombo->currentIndex();
    m_pConnect->setEnabled(selection >= 0);
    if (selection < 0)
        return;
    if (!boards.SelectByName(m_pBoardCombo->itemText(selection).toStdString(), m_pBoardCombo->CurrentInstanceId()))
        return;
    SetStatusText("Connecting to board...");
    if (!boards.Connect())
        return;
    const std::string version = GetFirmwareVersion(boards);
    if (!m_bWorkingPage) {
        // Taken away while the board answered (a device check that the pump ran): the page is
        // hidden and no longer polls, so it lets go of the board unless another page has the list.
        if (boards.m_nMode == kModeDemo)
            boards.Disconnect();
        return;
    }
    SetStatusText("USB Demo Firmware Version " + version);
    m_pConnect->setText(kDisconnectCaption);
    m_pBoardCombo->setEnabled(false);
    EnableDemoControls(true);
    SetRealTimeMode(m_pRealTime->isChecked());
}

void CTabDemo::EnableDemoControls(bool enable)
{
    for (QWidget* w : std::initializer_list<QWidget*>{m_pDial, m_pGraph, m_pResistance, m_pRealTime, m_pDataLogging,
                                                      m_pLedD3, m_pLedD4})
        w->setEnabled(enable);
    if (enable) {
        if (m_pRealTime->isChecked()) {
            m_pAcquireData->setEnabled(false);
            m_pTemp->setEnabled(true);
            StopPolling();
            StartPolling();
        }
        if (m_pDataLogging->isChecked()) {
            m_pAcquireData->setEnabled(true);
            m_pTemp->setEnabled(false);
            StopPolling();
        }
        return;
    }
    StopPolling();
    m_pAcquireData->setEnabled(false);
    m_pTemp->setEnabled(false);
    m_pTemp->clear();
    m_pResistance->clear();
}

void CTabDemo::SetRealTimeMode(bool on)
{
    m_bRealTime = on ? 1 : 0;
    (on ? m_pRealTime : m_pDataLogging)->setChecked(true);
    m_pAcquireData->setEnabled(!on);
    SendDataMode();
}

void CTabDemo::SendDataMode()
{
    if (PutOffWhileAnExchangeWaits(&CTabDemo::SendDataMode))
        return;
    if (m_bRealTime)
        SelectRealTimeMode(BoardList());
    else
        SelectDataLoggingMode(BoardList());
}

bool CTabDemo::PutOffWhileAnExchangeWaits(void (CTabDemo::*action)())
{
    if (!TransferWaiting(BoardList()))
        return false;
    // Looked at again a little later rather than at the next pass of the pump, which may still be
    // inside the same wait.
    QTimer::singleShot(kPutOffPause, this, action);
    return true;
}

std::string CTabDemo::ShowTemperature(std::uint16_t word)
{
    const double celsius = TemperatureCelsius(word);
    std::copy_backward(std::begin(m_pGraph->m_Temps), std::end(m_pGraph->m_Temps) - 1, std::end(m_pGraph->m_Temps));
    m_pGraph->m_Temps[0] = celsius;
    m_pGraph->update();
    // The unit follows the radio button, not the graph's grid.
    const std::string text = TemperatureText(celsius, m_pFarenheit->isChecked());
    m_pTemp->setText(QString::fromStdString(text));
    return text;
}

void CTabDemo::ShowPotentiometer(std::uint16_t word)
{
    m_pResistance->setText(QString::number(PotentiometerOhms(word)));
    m_pDial->m_nValue = PotentiometerDialValue(word);
    m_pDial->update();
}

void CTabDemo::OnTimer()
{
    CDemoBoardList& boards = BoardList();
    // A tick inside another tick, while an operation (Acquire Data) owns the list, or on a page
    // that is not the working one, does nothing.
    if (s_bInTick || boards.Operation().IsRunning() || !m_bWorkingPage)
        return;
    s_bInTick = true;
    // A nested handler may have taken the board list over for the other page (a device change
    // reported while a command waits); the rest of the tick then leaves it alone.
    const auto stillOurs = [this] { return m_bWorkingPage; };
    bool ok = true;
    std::uint16_t word = 0;
    if (m_bRealTime) {
        ok = ReadTemperature(boards, word);
        if (ok)
            ShowTemperature(word);
    }
    if (ok && stillOurs()) {
        ok = ReadPotentiometer(boards, word);
        if (ok)
            ShowPotentiometer(word);
    }
    if (ok && stillOurs())
        ok = SetLed(boards, 3, m_pLedD3->m_bOn);
    if (ok && stillOurs())
        ok = SetLed(boards, 4, m_pLedD4->m_bOn);
    if (!ok && stillOurs()) {
        ConnectBoard(false);
        if (m_bAutoConnect)
            ScheduleReconnect();
    }
    s_bInTick = false;
}

// One lost or late answer need not end the work with a board that is still there. The attempt
// comes at the earliest a second after the one before, so that a board that keeps failing costs
// the window at most one connection a second.
void CTabDemo::ScheduleReconnect()
{
    using namespace std::chrono;
    const auto since = steady_clock::now() - m_LastReconnect;
    const auto wait = std::clamp(duration_cast<milliseconds>(kReconnectPause - since), 0ms, kReconnectPause);
    m_bReconnectDue = true;
    m_Reconnect.start(static_cast<int>(wait.count()));
}

void CTabDemo::CancelReconnect()
{
    m_bReconnectDue = false;
    m_Reconnect.stop();
}

// The combo still names the board of the failed poll (a choice in it, a refill or a click on
// Connect cancels the reconnection). A board that has left is not found again, and the page
// then stays disconnected; so does a board whose pipes will not open.
void CTabDemo::Reconnect()
{
    BoardList().Operation().WhenIdle(this, kDeferredReconnect, [this] {
        if (!m_bReconnectDue || !m_bWorkingPage || m_pConnect->text() != kConnectCaption)
            return;
        m_LastReconnect = std::chrono::steady_clock::now();
        ConnectBoard(true);
    });
}

void CTabDemo::OnAcquireData()
{
    if (PutOffWhileAnExchangeWaits(&CTabDemo::OnAcquireData))
        return;
    // The acquisition owns the board list (on the page's own connection) until its last point
    // is logged: no tick, refresh or page switch gets in between.
    CBoardOperation& operation = BoardList().Operation();
    operation.Begin(false);
    CByteBuf data;
    // The page holds the focus while the button is grey, and gives it back afterwards.
    CParkedFocus focus;
    if (window()->focusWidget() == m_pAcquireData)
        focus.Park(this);
    m_pAcquireData->setEnabled(false);
    if (ReadLoggedData(BoardList(), data)) {
        // Each point goes through the Temp box and the graph before its line is logged, in the
        // unit shown at that moment; the last one becomes the newest value.
        LogTemperaturePoints(data, m_pFarenheit->isChecked(),
                             [this](std::uint16_t word) { return ShowTemperature(word); });
    }
    m_pAcquireData->setEnabled(true);
    focus.Return(m_pAcquireData);
    operation.End();
}

// The page's own handlers that connect, disconnect or refresh wait for a running operation's
// end, and then act on the page as it is at that moment.
void CTabDemo::OnConnectClicked()
{
    BoardList().Operation().WhenIdle(this, kDeferredConnect,
                                     [this] { ConnectBoard(m_pConnect->text() == kConnectCaption); });
}

void CTabDemo::OnSelChange()
{
    BoardList().Operation().WhenIdle(this, kDeferredSelChange, [this] { SelectionChanged(); });
}

void CTabDemo::SelectionChanged()
{
    const bool selected = m_pBoardCombo->currentIndex() >= 0;
    m_pConnect->setEnabled(selected);
    if (!selected) {
        m_pConnect->setText(kConnectCaption);
        return;
    }
    if (m_pConnect->text() == kConnectCaption && m_bAutoConnect)
        ConnectBoard(true);
}

void CTabDemo::OnDropDown()
{
    CancelReconnect();
    BoardList().Operation().WhenIdle(this, kDeferredDropDown, [this] {
        BoardList().Refresh();
        FillBoardCombo();
    });
}

void CTabDemo::OnUnits(bool celsius)
{
    (celsius ? m_pCelsius : m_pFarenheit)->setChecked(true);
    m_pGraph->m_bCelsius = celsius;
    m_pGraph->update();
}

// The selected board stays the current item while it is attached; with none selected, the
// refilled box has no selection until one is made.
void CTabDemo::FillBoardCombo() { m_pBoardCombo->Fill(BoardList()); }

void CTabDemo::StartPolling() { m_Timer.start(); }

void CTabDemo::StopPolling() { m_Timer.stop(); }

void CTabDemo::RecordTemplateLayout()
{
    m_TemplateLayout.clear();
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        m_TemplateLayout.emplace_back(child, child->geometry());
}

void CTabDemo::resizeEvent(QResizeEvent* event)
{
    CTabDlg::resizeEvent(event);
    FitToPage();
}

// The template needs 139 dialog units (226 pixels) of height, and its group boxes reach down to
// 137 units; the tab control's page area can be a few pixels lower than that, which would cut
// off the bottom edges of "Temperature Display" and "Potentiometer Display". The group boxes and
// everything in them then move up into the gap below the board row, as far as it goes; what is
// still missing comes off the group boxes' heights, so that each one is shown whole.
void CTabDemo::FitToPage()
{
    if (m_TemplateLayout.empty())
        return;
    const int groupsTop = DluRect(0, 18, 1, 1).top();  // the group boxes' row
    const int boardRowBottom = DluRect(0, 0, 1, 14).bottom() + 1;  // below the combo and Connect
    int lowest = 0;
    for (const auto& [widget, rect] : m_TemplateLayout)
        if (qobject_cast<QGroupBox*>(widget))
            lowest = std::max(lowest, rect.y() + rect.height());
    const int missing = std::max(0, lowest - height());
    const int shift = std::min(missing, std::max(0, groupsTop - boardRowBottom - 1));
    for (const auto& [widget, rect] : m_TemplateLayout) {
        QRect placed = rect;
        if (rect.y() >= groupsTop)
            placed.translate(0, -shift);
        if (qobject_cast<QGroupBox*>(widget) && placed.y() + placed.height() > height())
            placed.setHeight(std::max(0, height() - placed.y()));
        widget->setGeometry(placed);
    }
}
