// The "Virtual board" window: a small top-level window, apart from the main window, that works
// the boards of the virtual board server of this session. It lists the boards, plugs in boot
// and demo boards, unplugs one, puts one back into its bootloader, and sets a demo board's
// temperature and potentiometer. The program itself notices plugging and unplugging the way it
// notices real boards (through the device counts of the transport library).
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/vboard_client.h"

class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSlider;

// Where the "Virtual board" window goes beside the main window, all in frame geometry (title bar
// and borders included) and screen coordinates.
struct SBesidePlacement {
    QPoint board; // the top-left corner of the board window
    QPoint main;  // the top-left corner of the main window (moved only when allowed)
};

// Places a window of frame size `board` near the main window's frame `main`, `gap` pixels
// apart, wholly inside `available` (the screen's available geometry), in the first way that
// fits: beside the main window (right, else left of it); below it; over the band of it given by
// `coverable` (in the main frame's coordinates: the log's rows) and nothing else of it. Beside
// and below, the main window moves (as little as will do) when mayMoveMain is set and that makes
// room. A window too large for the band goes as near to it as the area allows; without a band it
// goes to the side with the most room, clamped to the area.
SBesidePlacement PlaceBesideMain(const QRect& main, const QSize& board, const QRect& available,
                                 bool mayMoveMain, const QRect& coverable = QRect(), int gap = 8);

class CVirtualBoardWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Virtual board";
    static constexpr int kRefreshMs = 500;
    // The temperature range offered, in degrees Celsius (that of the board's sensor part).
    static constexpr double kMinCelsius = -55.0;
    static constexpr double kMaxCelsius = 125.0;

    // Works the server listening on socketPath. The window is not shown yet.
    explicit CVirtualBoardWindow(const std::string& socketPath, QWidget* parent = nullptr);
    ~CVirtualBoardWindow() override;

    // Reads the boards from the server again and updates the list and the controls.
    void Refresh();
    // The id of the board selected in the list, or 0 when none is.
    std::uint32_t SelectedBoard() const;
    bool SelectBoard(std::uint32_t id);
    const std::vector<VBOARDINFO>& Boards() const { return m_Boards; }

    // The actions of the buttons and knobs, on the selected board where they need one. Each
    // shows its failure on the window's status line and returns the client's result (0 = done).
    int PlugBoard(EFirmware firmware);
    int UnplugSelected();
    int ResetSelectedToBootloader();
    int SetSelectedTemperature(double celsius);
    int SetSelectedPotentiometer(int value);

    QListWidget* BoardListWidget() const { return m_pList; }
    QSlider* TemperatureSlider() const { return m_pTempSlider; }
    QDoubleSpinBox* TemperatureSpin() const { return m_pTempSpin; }
    QSlider* PotentiometerSlider() const { return m_pPotSlider; }
    QLabel* StatusLabel() const { return m_pStatus; }

private:
    int Check(int result, const char* action);
    void SetStatus(const QString& text);
    void UpdateControls();
    static QString BoardText(const VBOARDINFO& board);
    const VBOARDINFO* Selected() const;

    std::string m_strSocket;
    CVBoardClient m_Client;
    std::vector<VBOARDINFO> m_Boards;
    std::uint32_t m_nChangeCount = 0;
    QTimer m_Timer;

    QListWidget* m_pList = nullptr;
    QPushButton* m_pPlugBoot = nullptr;
    QPushButton* m_pPlugDemo = nullptr;
    QPushButton* m_pUnplug = nullptr;
    QPushButton* m_pReset = nullptr;
    QSlider* m_pTempSlider = nullptr;
    QDoubleSpinBox* m_pTempSpin = nullptr;
    QPushButton* m_pDrift = nullptr;
    QSlider* m_pPotSlider = nullptr;
    QLabel* m_pPotValue = nullptr;
    QLabel* m_pStatus = nullptr;
};
