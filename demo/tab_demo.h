// The "Demo Mode" page of the main window: picks a board that runs the demonstration firmware,
// connects to it, and then polls it four times a second (timer 100, 250 ms): the temperature on
// the Temp box and the graph, the potentiometer on the Resistance box and the dial, and the two
// LED indicators sent to the board. In Data Logging mode "Acquire Data" fetches the temperatures
// the board recorded by itself and plays them through the same path, one log line per point.
//
// The page keeps its connection open between ticks; a failed poll disconnects it, and with
// AutoConnect on the page then connects to the same board again, at most once a second, while
// that board is attached.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QRect>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/board_combo.h"
#include "app/tab_dlg.h"

class QLabel;
class QPushButton;
class QRadioButton;
class CFixedFontEdit;
class CLed;
class CPotValueDial;
class CTempGraph;


class CTabDemo : public CTabDlg {
    Q_OBJECT
public:
    // Control IDs of dialog template 130.
    enum : int {
        IDD_TAB_DEMO = 130,
        IDC_DEMO_BOARD = 1002,
        IDC_REAL_TIME = 1003,
        IDC_TEMP = 1004,
        IDC_DATA_LOGGING = 1005,
        IDC_ACQUIRE_DATA = 1006,
        IDC_POT_DIAL = 1009,
        IDC_RESISTANCE = 1010,
        IDC_LED_D4 = 1012,
        IDC_LED_D3 = 1013,
        IDC_CONNECT = 1014,
        IDC_TEMP_GRAPH = 1015,
        IDC_CELSIUS = 1019,
        IDC_FARENHEIT = 1020,
    };
    static constexpr int kPollTimerId = 100;
    static constexpr int kPollPeriodMs = 250;

    explicit CTabDemo(CDemoBoardList& boards);
    ~CTabDemo() override;

    // True: switch the board list to Demo mode, refill the combo and connect when AutoConnect
    // is on. False: hide, stop polling, empty the combo and the graph's history (the connection
    // and the controls stay as they are).
    void Activate(bool active) override;
    // Stores the switch; switching it on while this page is the working page activates the
    // page again at once (refresh, and connect to the first board). While another page is the
    // working one the flag only governs the next activation.
    void SetAutoConnect(bool on) override;

    // True: connect to the board chosen in the combo; false: disconnect.
    void ConnectBoard(bool connect);
    // Enables or disables the demo controls and starts or stops polling.
    void EnableDemoControls(bool enable);
    // Sets the radio pair and tells the board the data mode.
    void SetRealTimeMode(bool on);

    // Shows a temperature word: pushes it onto the graph's history and sets the Temp box to its
    // text in the unit whose radio is on. Returns the text.
    std::string ShowTemperature(std::uint16_t word);
    // Shows a potentiometer word: ohms on the Resistance box (unlimited) and on the dial
    // (0..10000).
    void ShowPotentiometer(std::uint16_t word);

    // One polling tick (what timer 100 runs).
    void OnTimer();
    // "Acquire Data".
    void OnAcquireData();

    bool IsPolling() const { return m_Timer.isActive(); }
    // When the last reconnection after a failed poll began (the epoch when none has).
    std::chrono::steady_clock::time_point LastReconnect() const { return m_LastReconnect; }

    int m_bRealTime = 1;

    // The page's controls, children of the page; valid once the page is created.
    CPotValueDial* m_pDial = nullptr;
    CLed* m_pLedD3 = nullptr;
    CLed* m_pLedD4 = nullptr;
    CTempGraph* m_pGraph = nullptr;
    CFixedFontEdit* m_pTemp = nullptr;
    CFixedFontEdit* m_pResistance = nullptr;
    CBoardComboBox* m_pBoardCombo = nullptr;
    QPushButton* m_pConnect = nullptr;
    QRadioButton* m_pRealTime = nullptr;
    QRadioButton* m_pDataLogging = nullptr;
    QPushButton* m_pAcquireData = nullptr;
    QRadioButton* m_pCelsius = nullptr;
    QRadioButton* m_pFarenheit = nullptr;

protected:
    bool OnInitDialog() override;
    // Fits the template layout into the height the tab control gives the page.
    void resizeEvent(QResizeEvent* event) override;

private:
    // Handlers that wait for a running operation's end.
    enum : int { kDeferredConnect, kDeferredSelChange, kDeferredDropDown, kDeferredReconnect };
    static constexpr std::chrono::milliseconds kReconnectPause{1000};
    static constexpr std::chrono::milliseconds kPutOffPause{20};

    // A command that a click sends while a poll's exchange waits for the board (the pump runs the
    // click meanwhile) would be refused; it is sent once that exchange has ended instead. True
    // when the action was put off.
    bool PutOffWhileAnExchangeWaits(void (CTabDemo::*action)());
    void SendDataMode();

    void RecordTemplateLayout();
    void FitToPage();
    void OnConnectClicked();
    void OnSelChange();
    void SelectionChanged();
    void OnDropDown();
    void OnUnits(bool celsius);
    void FillBoardCombo();
    void StartPolling();
    void StopPolling();
    void ScheduleReconnect();
    void CancelReconnect();
    void Reconnect();

    QTimer m_Timer;             // timer 100
    QTimer m_Reconnect;         // the reconnection after a failed poll
    bool m_bReconnectDue = false;
    std::chrono::steady_clock::time_point m_LastReconnect{};
    bool m_bWorkingPage = false; // between Activate(true) and Activate(false)
    // Every control of the page at its template rectangle, in pixels.
    std::vector<std::pair<QWidget*, QRect>> m_TemplateLayout;
};
