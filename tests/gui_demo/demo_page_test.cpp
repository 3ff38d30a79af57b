// The demo page against a virtual demo board, through the real transport library.
#include <QAccessible>
#include <QCheckBox>
#include <QGroupBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

#include "app/device_watcher.h"
#include "app/ferrow_dlg.h"
#include "app/gui_sink.h"
#include "app/my_tab_ctrl.h"
#include "board/boardlist.h"
#include "board/operation.h"
#include "board/usbapi.h"
#include "controls/fixed_font_edit.h"
#include "controls/led.h"
#include "controls/pot_value_dial.h"
#include "controls/temp_graph.h"
#include "demo/tab_demo.h"
#include "sim/vboard_client.h"
#include "sim/vboard_testing.h"
#include "support/recording_sink.h"

namespace {

// One virtual server per test, the library pointed at it, and the board list on the library.
class VirtualBoards {
public:
    explicit VirtualBoards(const char* boards) : m_Server(Options(boards))
    {
        if (!m_Server.IsRunning())
            return;
        setenv("KORVAAPI_VIRTUAL", m_Server.SocketPath().c_str(), 1);
        m_Ctl.Connect(m_Server.SocketPath());
        m_pApi = std::make_unique<CUsbApi>();
        m_pList = std::make_unique<CDemoBoardList>(*m_pApi);
    }
    static VBOARDTESTOPTIONS Options(const char* boards)
    {
        VBOARDTESTOPTIONS options;
        options.boards = boards;
        return options;
    }
    bool Ready() const { return m_Server.IsRunning() && m_Ctl.IsConnected() && m_pApi->IsLoaded(); }
    std::string Error() const { return m_Server.Error(); }

    // The first board with that firmware, as the server sees it now.
    VBOARDINFO Board(std::uint16_t productId = kDemoProductId)
    {
        std::vector<VBOARDINFO> boards;
        EXPECT_EQ(0, m_Ctl.ListBoards(boards));
        for (const VBOARDINFO& board : boards)
            if (board.productId == productId)
                return board;
        ADD_FAILURE() << "no such board";
        return {};
    }

    CVBoardTestServer m_Server;
    CVBoardClient m_Ctl;
    std::unique_ptr<CUsbApi> m_pApi;
    std::unique_ptr<CDemoBoardList> m_pList;
};

class DemoPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Boards.Ready()) << m_Boards.Error();
        m_Sink.onPump = [] { QCoreApplication::processEvents(); };
        m_pPage = std::make_unique<CTabDemo>(*m_Boards.m_pList);
        ASSERT_TRUE(m_pPage->Create(&m_Host));
        m_Host.resize(600, 260);
        m_Host.show();
        m_pPage->setGeometry(0, 0, 560, 230);
        board = m_Boards.Board().id;
        ASSERT_EQ(0, m_Boards.m_Ctl.SetTemperature(board, 25.0));
        ASSERT_EQ(0, m_Boards.m_Ctl.SetPotentiometer(board, 512));
    }

    // Shows the page with AutoConnect on, which connects to the first demo board.
    void Connect()
    {
        m_pPage->SetAutoConnect(true);
        m_pPage->Activate(true);
        ASSERT_TRUE(m_Boards.m_pList->m_bConnected);
    }

    CTabDemo& Page() { return *m_pPage; }
    bool BoardsOperationRuns() const { return m_Boards.m_pList->Operation().IsRunning(); }
    QString TempText() const { return m_pPage->m_pTemp->text(); }

    VirtualBoards m_Boards{"demo"};
    CRecordingSink m_Sink;
    CScopedReportSink m_Scope{&m_Sink};
    QWidget m_Host;
    std::unique_ptr<CTabDemo> m_pPage; // a child of m_Host, gone before it
    std::uint32_t board = 0;
};

TEST_F(DemoPage, StartsDisconnectedWithEverythingDisabled)
{
    EXPECT_FALSE(Page().m_pConnect->isEnabled());
    EXPECT_EQ(Page().m_pConnect->text(), "&Connect");
    for (QWidget* w : std::initializer_list<QWidget*>{Page().m_pDial, Page().m_pGraph, Page().m_pResistance,
                                                      Page().m_pTemp, Page().m_pRealTime, Page().m_pDataLogging,
                                                      Page().m_pLedD3, Page().m_pLedD4, Page().m_pAcquireData})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(TempText().isEmpty());
    EXPECT_TRUE(Page().m_pResistance->text().isEmpty());
    EXPECT_TRUE(Page().m_pRealTime->isChecked());
    EXPECT_TRUE(Page().m_pCelsius->isChecked());
    EXPECT_FALSE(Page().IsPolling());
}

TEST_F(DemoPage, ShowingWithoutAutoConnectListsTheBoardButDoesNotConnect)
{
    Page().Activate(true);
    ASSERT_EQ(Page().m_pBoardCombo->count(), 1);
    EXPECT_EQ(Page().m_pBoardCombo->itemText(0), "TESMAR FS USB 0 (Demo)");
    EXPECT_EQ(Page().m_pBoardCombo->currentIndex(), -1);
    EXPECT_FALSE(Page().m_pConnect->isEnabled());
    EXPECT_FALSE(m_Boards.m_pList->m_bConnected);
    EXPECT_EQ(m_Sink.LastStatus(), "  Ready");

    // Picking the board enables Connect; the click connects.
    Page().m_pBoardCombo->setCurrentIndex(0);
    emit Page().m_pBoardCombo->activated(0);
    EXPECT_TRUE(Page().m_pConnect->isEnabled());
    EXPECT_FALSE(m_Boards.m_pList->m_bConnected);
    QTest::mouseClick(Page().m_pConnect, Qt::LeftButton);
    EXPECT_TRUE(m_Boards.m_pList->m_bConnected);
    EXPECT_EQ(Page().m_pConnect->text(), "&Disconnect");
}

TEST_F(DemoPage, OpeningTheComboListsTheBoardsAttachedNow)
{
    Page().Activate(true);
    ASSERT_EQ(0, m_Boards.m_Ctl.Plug(EFirmware::Demo));
    Page().m_pBoardCombo->showPopup();
    Page().m_pBoardCombo->hidePopup();
    ASSERT_EQ(Page().m_pBoardCombo->count(), 2);
    // Each name goes in at the top: the highest index comes first.
    EXPECT_EQ(Page().m_pBoardCombo->itemText(0), "TESMAR FS USB 1 (Demo)");
    EXPECT_EQ(Page().m_pBoardCombo->itemText(1), "TESMAR FS USB 0 (Demo)");
    EXPECT_EQ(Page().m_pBoardCombo->currentIndex(), -1);
}

TEST_F(DemoPage, ConnectShowsTheVersionAndStartsPolling)
{
    Connect();
    EXPECT_EQ(Page().m_pConnect->text(), "&Disconnect");
    EXPECT_FALSE(Page().m_pBoardCombo->isEnabled());
    EXPECT_TRUE(Page().IsPolling());
    EXPECT_TRUE(Page().m_pTemp->isEnabled());
    EXPECT_FALSE(Page().m_pAcquireData->isEnabled());
    // The version line comes between "Connecting to board..." and the closing "Ready".
    const std::vector<std::string>& lines = m_Sink.statusLines;
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "  Connecting to board...");
    EXPECT_EQ(lines[lines.size() - 2].rfind("  USB Demo Firmware Version ", 0), 0u) << lines[lines.size() - 2];
    EXPECT_EQ(lines[lines.size() - 2].find("Failed"), std::string::npos) << lines[lines.size() - 2];
    EXPECT_EQ(lines.back(), "  Ready");
    EXPECT_FALSE(m_Boards.Board().dataLogging);

    // The timer itself ticks.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Page().m_pGraph->m_Temps[0] != 0.0; }, 3000));
}

TEST_F(DemoPage, TicksShowTemperatureAndPotentiometer)
{
    Connect();
    for (int i = 0; i < 3; ++i)
        Page().OnTimer();
    EXPECT_EQ(TempText(), QString::fromUtf8("+25.0\xC2\xB0"
                                            "C"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Page().m_pGraph->m_Temps[i], 25.0) << i;
    EXPECT_EQ(Page().m_pResistance->text(), "5004");
    EXPECT_EQ(Page().m_pDial->m_nValue, 5004);

    // The newest value comes first; full scale limits only the dial.
    ASSERT_EQ(0, m_Boards.m_Ctl.SetTemperature(board, 23.5));
    ASSERT_EQ(0, m_Boards.m_Ctl.SetPotentiometer(board, 1023));
    Page().OnTimer();
    EXPECT_EQ(Page().m_pGraph->m_Temps[0], 23.5);
    EXPECT_EQ(Page().m_pGraph->m_Temps[1], 25.0);
    EXPECT_EQ(Page().m_pDial->m_nValue, 10000);
    EXPECT_EQ(Page().m_pResistance->text(), "10000");
}

TEST_F(DemoPage, LedClickReachesTheBoardAtTheNextTick)
{
    Connect();
    Page().OnTimer();
    QTest::mouseClick(Page().m_pLedD3, Qt::LeftButton);
    EXPECT_TRUE(Page().m_pLedD3->m_bOn);
    EXPECT_FALSE(m_Boards.Board().led3);
    Page().OnTimer();
    EXPECT_TRUE(m_Boards.Board().led3);
    EXPECT_FALSE(m_Boards.Board().led4);

    QTest::mouseClick(Page().m_pLedD3, Qt::LeftButton);
    QTest::mouseClick(Page().m_pLedD4, Qt::LeftButton);
    Page().OnTimer();
    EXPECT_FALSE(m_Boards.Board().led3);
    EXPECT_TRUE(m_Boards.Board().led4);
}

// By keyboard and screen reader: the LEDs are tab stops that Space switches (on the board at the
// next tick), seen as check boxes with their state; the controls that show readings have names.
TEST_F(DemoPage, LedsAndReadingsByKeyboardAndScreenReader)
{
    Connect();
    Page().OnTimer();
    auto access = [](QWidget* w) { return QAccessible::queryAccessibleInterface(w); };
    const std::pair<QWidget*, const char*> named[] = {
        {Page().m_pTemp, "Temp"},
        {Page().m_pResistance, "Resistance"},
        {Page().m_pGraph, "Temperature graph"},
        {Page().m_pDial, "Potentiometer dial"},
        {Page().m_pLedD3, "LED D3"},
        {Page().m_pLedD4, "LED D4"},
    };
    for (const auto& [widget, name] : named) {
        ASSERT_NE(access(widget), nullptr) << name;
        EXPECT_EQ(access(widget)->text(QAccessible::Name).toStdString(), name);
    }

    // Tab goes from one LED to the other.
    m_Host.activateWindow();
    Page().m_pLedD3->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(Page().m_pLedD3->hasFocus());
    QTest::keyClick(Page().m_pLedD3, Qt::Key_Space);
    EXPECT_TRUE(access(Page().m_pLedD3)->state().checked);
    QTest::keyClick(Page().m_pLedD3, Qt::Key_Tab);
    EXPECT_TRUE(Page().m_pLedD4->hasFocus());
    EXPECT_FALSE(access(Page().m_pLedD4)->state().checked);
    Page().OnTimer();
    EXPECT_TRUE(m_Boards.Board().led3);
    EXPECT_FALSE(m_Boards.Board().led4);

    // Disconnected, the LEDs are off and say so.
    Page().ConnectBoard(false);
    EXPECT_FALSE(access(Page().m_pLedD3)->state().checked);
}

// Space on Acquire Data: while the button is grey the focus does not walk on to LED D3 (where a
// second Space would switch it), and it comes back to the button at the end.
TEST_F(DemoPage, AcquireDataByKeyboardKeepsTheFocus)
{
    Connect();
    QTest::mouseClick(Page().m_pDataLogging, Qt::LeftButton);
    m_Host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_Host));
    Page().m_pAcquireData->setFocus(Qt::TabFocusReason);
    QWidget* during = nullptr;
    m_Sink.onPump = [&] {
        if (!during && BoardsOperationRuns())
            during = QApplication::focusWidget();
        QCoreApplication::processEvents();
    };
    QTest::keyClick(Page().m_pAcquireData, Qt::Key_Space);
    m_Sink.onPump = [] { QCoreApplication::processEvents(); };
    ASSERT_NE(during, nullptr);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(Page().m_pLedD3)->state().focused);
    EXPECT_NE(during, Page().m_pLedD3);
    EXPECT_NE(during, Page().m_pAcquireData);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(Page().m_pAcquireData)->state().focused);
    EXPECT_FALSE(Page().m_pLedD3->m_bOn);
}

TEST_F(DemoPage, FahrenheitSwitchesTheGridAtOnceAndTheTextAtTheNextTick)
{
    Connect();
    Page().OnTimer();
    QTest::mouseClick(Page().m_pFarenheit, Qt::LeftButton);
    EXPECT_FALSE(Page().m_pGraph->m_bCelsius);
    EXPECT_FALSE(Page().m_pCelsius->isChecked());
    EXPECT_EQ(TempText(), QString::fromUtf8("+25.0\xC2\xB0"
                                            "C"));
    Page().OnTimer();
    EXPECT_EQ(TempText(), QString::fromUtf8("+77.0\xC2\xB0"
                                            "F"));
    // The history stays in Celsius whatever the unit shown.
    EXPECT_EQ(Page().m_pGraph->m_Temps[0], 25.0);

    QTest::mouseClick(Page().m_pCelsius, Qt::LeftButton);
    EXPECT_TRUE(Page().m_pGraph->m_bCelsius);
}

TEST_F(DemoPage, DataLoggingAndAcquireData)
{
    Connect();
    Page().OnTimer();
    ASSERT_EQ(0, m_Boards.m_Ctl.SetTemperature(board, 23.5));
    QTest::mouseClick(Page().m_pDataLogging, Qt::LeftButton);
    EXPECT_TRUE(m_Boards.Board().dataLogging);
    EXPECT_TRUE(Page().m_pAcquireData->isEnabled());
    // Polling goes on without the temperature.
    EXPECT_TRUE(Page().IsPolling());
    ASSERT_EQ(0, m_Boards.m_Ctl.SetPotentiometer(board, 0));
    Page().OnTimer();
    EXPECT_EQ(TempText(), QString::fromUtf8("+25.0\xC2\xB0"
                                            "C"));
    EXPECT_EQ(Page().m_pDial->m_nValue, 0);

    // The board logs once a second.
    QTest::qWait(2300);
    m_Sink.logLines.clear();
    // Each point is on the Temp box (and the graph) by the time its line is logged.
    std::vector<std::pair<std::string, std::string>> lineAndBox;
    m_Sink.onPump = [&] {
        if (m_Sink.logLines.size() > lineAndBox.size())
            lineAndBox.emplace_back(m_Sink.logLines.back(), TempText().toStdString());
        QCoreApplication::processEvents();
    };
    QTest::mouseClick(Page().m_pAcquireData, Qt::LeftButton);
    m_Sink.onPump = [] { QCoreApplication::processEvents(); };
    ASSERT_GE(m_Sink.logLines.size(), 1u);
    ASSERT_EQ(lineAndBox.size(), m_Sink.logLines.size());
    for (const auto& [line, box] : lineAndBox)
        EXPECT_EQ(line.substr(line.rfind(" : ") + 3), box) << line;
    for (std::size_t i = 0; i < m_Sink.logLines.size(); ++i)
        EXPECT_EQ(m_Sink.logLines[i], "MESSAGE - Temperature Point " + std::to_string(i) + " : +23.5\xC2\xB0"
                                                                                           "C");
    EXPECT_EQ(Page().m_pGraph->m_Temps[0], 23.5);
    EXPECT_EQ(TempText(), QString::fromUtf8("+23.5\xC2\xB0"
                                            "C"));
    EXPECT_TRUE(Page().m_pAcquireData->isEnabled());

    // The record was taken away: at once there is nothing more.
    m_Sink.logLines.clear();
    QTest::mouseClick(Page().m_pAcquireData, Qt::LeftButton);
    EXPECT_EQ(m_Sink.logLines, std::vector<std::string>{"WARNING - No data acquired."});
    EXPECT_TRUE(m_Boards.m_pList->m_bConnected);

    // Connecting again in Data Logging mode starts no polling and keeps the board logging.
    QTest::mouseClick(Page().m_pConnect, Qt::LeftButton);
    EXPECT_FALSE(m_Boards.m_pList->m_bConnected);
    EXPECT_TRUE(Page().m_pConnect->isEnabled());
    QTest::mouseClick(Page().m_pConnect, Qt::LeftButton);
    ASSERT_TRUE(m_Boards.m_pList->m_bConnected);
    EXPECT_FALSE(Page().IsPolling());
    EXPECT_FALSE(Page().m_pTemp->isEnabled());
    EXPECT_TRUE(Page().m_pAcquireData->isEnabled());
    EXPECT_TRUE(m_Boards.Board().dataLogging);
}

TEST_F(DemoPage, DisconnectClickedDuringAcquireDataWaitsForItsEnd)
{
    Connect();
    QTest::mouseClick(Page().m_pDataLogging, Qt::LeftButton);
    QTest::qWait(2300);  // the board logs once a second
    m_Sink.logLines.clear();
    bool clicked = false;
    bool connectedAfterClick = false;
    m_Sink.onPump = [&] {
        if (!clicked && !m_Sink.logLines.empty()) {
            clicked = true;
            QTest::mouseClick(Page().m_pConnect, Qt::LeftButton);
            connectedAfterClick = m_Boards.m_pList->m_bConnected;
        }
        QCoreApplication::processEvents();
    };
    QTest::mouseClick(Page().m_pAcquireData, Qt::LeftButton);
    m_Sink.onPump = [] { QCoreApplication::processEvents(); };

    ASSERT_TRUE(clicked);
    EXPECT_TRUE(connectedAfterClick) << "the acquisition keeps its board until its last point";
    ASSERT_FALSE(m_Sink.logLines.empty());
    for (const std::string& line : m_Sink.logLines)
        EXPECT_EQ(line.rfind("MESSAGE - Temperature Point ", 0), 0u) << line;
    EXPECT_FALSE(m_Boards.m_pList->m_bConnected) << "then the click disconnects";
    EXPECT_EQ(Page().m_pConnect->text().toStdString(), "&Connect");
}

TEST_F(DemoPage, UnplugWhilePollingDisconnects)
{
    Connect();
    Page().OnTimer();
    ASSERT_EQ(0, m_Boards.m_Ctl.Unplug(board));
    m_Sink.logLines.clear();
    Page().OnTimer();
    EXPECT_FALSE(m_Boards.m_pList->m_bConnected);
    EXPECT_FALSE(Page().IsPolling());
    EXPECT_EQ(Page().m_pConnect->text(), "&Connect");
    EXPECT_TRUE(Page().m_pBoardCombo->isEnabled());
    EXPECT_FALSE(Page().m_pDial->isEnabled());
    EXPECT_EQ(Page().m_pDial->m_nValue, -1);
    EXPECT_FALSE(Page().m_pLedD3->isEnabled());
    EXPECT_TRUE(TempText().isEmpty());
    EXPECT_EQ(m_Sink.LastStatus(), "  Ready");
    ASSERT_EQ(m_Sink.logLines.size(), 1u);
    EXPECT_EQ(m_Sink.logLines[0].rfind("WARNING - ", 0), 0u) << m_Sink.logLines[0];
    // The temperature read in the failing tick stays on the graph.
    EXPECT_EQ(Page().m_pGraph->m_Temps[0], 25.0);

    // AutoConnect tries once more, finds the board gone, and leaves the page disconnected.
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_Boards.m_pList->m_pSelected == nullptr; }, 2000));
    EXPECT_FALSE(m_Boards.m_pList->m_bConnected);
    EXPECT_EQ(Page().m_pConnect->text(), "&Connect");
    EXPECT_EQ(m_Sink.logLines.size(), 1u);

    // Connecting to the board that has gone changes nothing.
    EXPECT_TRUE(Page().m_pConnect->isEnabled());
    QTest::mouseClick(Page().m_pConnect, Qt::LeftButton);
    EXPECT_FALSE(m_Boards.m_pList->m_bConnected);
    EXPECT_EQ(Page().m_pConnect->text(), "&Connect");
}

// With AutoConnect on, a failed poll is followed by a new connection to the same board: at once
// after a lost answer, but never sooner than a second after the connection before.
// A click that runs while a poll's exchange waits for its answer cannot send at that moment; its
// command goes out once the exchange has ended, so the board ends in the mode the radio shows.
TEST_F(DemoPage, ModeClickedWhileAPollWaitsReachesTheBoardAfterIt)
{
    Connect();
    BOARDFAULT fault;
    fault.kind = EFaultKind::StallAnswer;
    fault.param = 300;
    ASSERT_EQ(0, m_Boards.m_Ctl.InjectFault(board, fault));
    bool clicked = false;
    m_Sink.onPump = [&] {
        if (!clicked) {
            clicked = true;
            QTest::mouseClick(Page().m_pDataLogging, Qt::LeftButton);
        }
        QCoreApplication::processEvents();
    };
    Page().OnTimer();
    m_Sink.onPump = [] { QCoreApplication::processEvents(); };
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(Page().m_pDataLogging->isChecked());
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_Boards.Board().dataLogging; }, 1000))
        << "the board switched to data logging once the poll's exchange was over";
    EXPECT_TRUE(m_Sink.Warnings().empty()) << m_Sink.LogText();
}

TEST_F(DemoPage, FailedPollReconnectsAtMostOnceASecond)
{
    using Clock = std::chrono::steady_clock;
    Connect();
    const auto connected = [&] { return m_Boards.m_pList->m_bConnected && Page().IsPolling(); };
    BOARDFAULT fault;
    fault.kind = EFaultKind::DropAnswer;
    ASSERT_EQ(0, m_Boards.m_Ctl.InjectFault(board, fault));
    Page().OnTimer();
    EXPECT_EQ(Page().m_pConnect->text(), "&Connect");
    ASSERT_TRUE(QTest::qWaitFor(connected, 2000));
    const Clock::time_point reconnectedAt = Page().LastReconnect();
    EXPECT_NE(reconnectedAt, Clock::time_point{});
    EXPECT_EQ(Page().m_pConnect->text(), "&Disconnect");
    ASSERT_EQ(0, m_Boards.m_Ctl.SetTemperature(board, 26.5));
    EXPECT_TRUE(QTest::qWaitFor([&] { return TempText() == QString::fromUtf8("+26.5\xC2\xB0" "C"); }, 1000))
        << "the page polls the board again";

    // A wrong answer fails the tick at once; the next connection waits for the second to pass.
    fault.kind = EFaultKind::CorruptAnswer;
    fault.param = 0;
    ASSERT_EQ(0, m_Boards.m_Ctl.InjectFault(board, fault));
    Page().OnTimer();
    EXPECT_FALSE(m_Boards.m_pList->m_bConnected);
    ASSERT_TRUE(QTest::qWaitFor(connected, 3000));
    // Timed from when each attempt began, not from when this test saw it: a loaded machine may
    // show the test the first one late.
    EXPECT_GE(Page().LastReconnect() - reconnectedAt, std::chrono::milliseconds(900));
}

// A device check that the pump runs while the page connects may take the page away (every
// board gone): the page then stays hidden, idle and off the board, and the check's status line
// is the last one.
TEST_F(DemoPage, TakenAwayWhileConnectingStaysAway)
{
    BOARDFAULT fault;
    fault.kind = EFaultKind::StallAnswer; // the connection's version request waits for the board
    fault.param = 300;
    ASSERT_EQ(0, m_Boards.m_Ctl.InjectFault(board, fault));
    bool tookAway = false;
    m_Sink.onPump = [&] {
        if (!tookAway && Page().isVisible()) {
            tookAway = true;
            SetStatusText("No Devices Attached");
            Page().Activate(false);
        }
        QCoreApplication::processEvents();
    };
    Page().SetAutoConnect(true);
    Page().Activate(true);
    m_Sink.onPump = [] { QCoreApplication::processEvents(); };

    ASSERT_TRUE(tookAway) << "the connection did not pump";
    EXPECT_EQ(m_Sink.LastStatus(), "  No Devices Attached");
    EXPECT_FALSE(Page().isVisible());
    EXPECT_FALSE(Page().IsPolling());
    EXPECT_FALSE(m_Boards.m_pList->m_bConnected);
    EXPECT_EQ(Page().m_pConnect->text(), "&Connect");
    EXPECT_FALSE(Page().m_pDial->isEnabled());
}

TEST_F(DemoPage, HidingStopsPollingAndEmptiesTheHistory)
{
    Connect();
    Page().OnTimer();
    Page().Activate(false);
    EXPECT_FALSE(Page().isVisible());
    EXPECT_FALSE(Page().IsPolling());
    EXPECT_EQ(Page().m_pBoardCombo->count(), 0);
    for (double t : Page().m_pGraph->m_Temps)
        EXPECT_EQ(t, 0.0);
    // Shown again with AutoConnect on, it connects again.
    Page().Activate(true);
    EXPECT_TRUE(Page().IsPolling());
    EXPECT_TRUE(m_Boards.m_pList->m_bConnected);
}

TEST_F(DemoPage, AutoConnectSwitchedOnActivatesOnlyTheWorkingPage)
{
    // Not yet shown by the tab control: the switch is only stored.
    Page().SetAutoConnect(true);
    EXPECT_TRUE(Page().m_bAutoConnect);
    EXPECT_TRUE(Page().isHidden());
    EXPECT_EQ(m_Boards.m_pList->m_nMode, kModeNone);
    EXPECT_FALSE(m_Boards.m_pList->m_bConnected);

    // The working page, disconnected: switching the box on connects at once.
    Page().SetAutoConnect(false);
    Page().Activate(true);
    EXPECT_FALSE(m_Boards.m_pList->m_bConnected);
    Page().SetAutoConnect(true);
    EXPECT_TRUE(m_Boards.m_pList->m_bConnected);
    EXPECT_TRUE(Page().IsPolling());

    // Hidden again, the switch leaves the page hidden.
    Page().Activate(false);
    Page().SetAutoConnect(false);
    Page().SetAutoConnect(true);
    EXPECT_TRUE(Page().isHidden());
    EXPECT_FALSE(Page().IsPolling());
}

// The same in the main window: the AutoConnect box never puts the demo page over the bootload
// page.
TEST(DemoPageInMainWindow, AutoConnectBoxKeepsTheBootloadPage)
{
    VirtualBoards boards("boot,demo");
    ASSERT_TRUE(boards.Ready()) << boards.Error();
    CGuiReportSink sink;
    CScopedReportSink scope(&sink);
    CFerrowDlg dlg(*boards.m_pApi, *boards.m_pList, sink);
    dlg.show();
    CMyTabCtrl* tabs = dlg.TabCtrl();
    ASSERT_EQ(tabs->CurSel(), 0);
    QCheckBox* box = tabs->AutoConnectBox();
    ASSERT_TRUE(box->isChecked());

    box->click();
    box->click();
    EXPECT_EQ(tabs->CurSel(), 0);
    EXPECT_TRUE(tabs->Page(1)->isHidden());
    EXPECT_TRUE(tabs->Page(0)->isVisible());
    EXPECT_EQ(boards.m_pList->m_nMode, kModeBoot);

    // On the demo tab the box reconnects the demo page at once.
    tabs->TabStrip()->SetCurSel(1);
    tabs->OnSelChange();
    auto* demo = dynamic_cast<CTabDemo*>(tabs->Page(1));
    ASSERT_NE(demo, nullptr);
    ASSERT_TRUE(demo->IsPolling());
    box->click();
    demo->ConnectBoard(false);
    box->click();
    EXPECT_TRUE(demo->IsPolling());
    EXPECT_TRUE(demo->isVisible());
    EXPECT_TRUE(tabs->Page(0)->isHidden());
}

} // namespace

namespace {

// A board plugged in while the page polls comes first in the combo box (it takes the higher
// number); the page keeps its connection and goes on polling its own board.
TEST(DemoPageInMainWindow, BoardPluggedWhilePollingLeavesThePageOnItsBoard)
{
    VirtualBoards boards("demo");
    ASSERT_TRUE(boards.Ready()) << boards.Error();
    CGuiReportSink sink;
    CScopedReportSink scope(&sink);
    CFerrowDlg dlg(*boards.m_pApi, *boards.m_pList, sink);
    dlg.show();
    auto* demo = dynamic_cast<CTabDemo*>(dlg.TabCtrl()->Page(1));
    ASSERT_NE(demo, nullptr);
    ASSERT_TRUE(demo->IsPolling());
    const std::uint32_t first = boards.Board().id;
    std::uint32_t second = 0;
    ASSERT_EQ(0, boards.m_Ctl.SetTemperature(first, 21.0));
    ASSERT_EQ(0, boards.m_Ctl.Plug(EFirmware::Demo, &second));
    ASSERT_EQ(0, boards.m_Ctl.SetTemperature(second, 31.0));
    const KORVAHANDLE out = boards.m_pList->m_hOut;

    ASSERT_TRUE(dlg.Watcher()->Poll());
    EXPECT_TRUE(demo->IsPolling());
    EXPECT_EQ(demo->m_pConnect->text(), "&Disconnect");
    EXPECT_EQ(boards.m_pList->m_hOut, out) << "the same pipes";
    ASSERT_EQ(demo->m_pBoardCombo->count(), 2);
    EXPECT_EQ(demo->m_pBoardCombo->itemText(0), "TESMAR FS USB 1 (Demo)");
    EXPECT_EQ(demo->m_pBoardCombo->currentText(), "TESMAR FS USB 0 (Demo)");
    EXPECT_EQ(demo->m_pBoardCombo->toolTip(), QString("vboard:%1").arg(first));
    demo->OnTimer();
    EXPECT_EQ(demo->m_pGraph->m_Temps[0], 21.0);
}

// At the main window's fixed size every group box of the demo page lies wholly inside the page,
// and the dial and the graph inside their group boxes' frames.
TEST(DemoPageInMainWindow, GroupBoxesFitThePage)
{
    VirtualBoards boards("demo");
    ASSERT_TRUE(boards.Ready()) << boards.Error();
    CGuiReportSink sink;
    CScopedReportSink scope(&sink);
    CFerrowDlg dlg(*boards.m_pApi, *boards.m_pList, sink);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    auto* demo = dynamic_cast<CTabDemo*>(dlg.TabCtrl()->Page(1));
    ASSERT_NE(demo, nullptr);
    ASSERT_TRUE(demo->isVisible());

    const QList<QGroupBox*> groups = demo->findChildren<QGroupBox*>();
    ASSERT_EQ(groups.size(), 5);
    for (const QGroupBox* group : groups) {
        EXPECT_TRUE(demo->rect().contains(group->geometry())) << group->title().toStdString();
    }
    // The lower frame edge of a group box lies a few pixels above its bottom.
    auto inside = [&](const QWidget* control, const char* title) {
        for (const QGroupBox* group : groups) {
            if (group->title() != QLatin1String(title))
                continue;
            const QRect frame = group->geometry().adjusted(1, 1, -1, -3);
            EXPECT_TRUE(frame.contains(control->geometry())) << title;
            return;
        }
        ADD_FAILURE() << "no group box " << title;
    };
    inside(demo->m_pGraph, "Temperature Display");
    inside(demo->m_pDial, "Potentiometer Display");
    inside(demo->m_pCelsius, "Units");
}

} // namespace
