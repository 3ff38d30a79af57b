#include "app/virtual_window.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

constexpr int kTenthsPerDegree = 10; // the temperature slider moves in tenths of a degree

QString ErrorText(int error)
{
    switch (error) {
    case ENODEV:
        return QStringLiteral("the board is not attached");
    case EIO:
        return QStringLiteral("the virtual board server does not answer");
    case EINVAL:
        return QStringLiteral("the server refused the value");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// The right and bottom edges one past the last pixel, so that sizes add up without off-by-ones.
int RightOf(const QRect& r) { return r.x() + r.width(); }
int BottomOf(const QRect& r) { return r.y() + r.height(); }

// Moves a rectangle of that size at `at` the least distance that puts it inside the area (its
// top-left corner inside when it is larger than the area).
QPoint ClampInto(QPoint at, const QSize& size, const QRect& area)
{
    at.setX(std::max(area.x(), std::min(at.x(), RightOf(area) - size.width())));
    at.setY(std::max(area.y(), std::min(at.y(), BottomOf(area) - size.height())));
    return at;
}

// Right of the main window, else left of it, level with its top as far as the area allows: the
// first place where the board window lies wholly inside the area without covering it.
bool Beside(const QRect& main, const QSize& board, const QRect& area, int gap, QPoint* at)
{
    if (board.height() > area.height())
        return false;
    for (const QPoint side : {QPoint(RightOf(main) + gap, main.y()), QPoint(main.x() - gap - board.width(), main.y())}) {
        if (side.x() >= area.x() && side.x() + board.width() <= RightOf(area)) {
            *at = ClampInto(side, board, area);
            return true;
        }
    }
    return false;
}

// Below the main window, level with its left edge as far as the area allows.
bool Below(const QRect& main, const QSize& board, const QRect& area, int gap, QPoint* at)
{
    const QPoint below(main.x(), BottomOf(main) + gap);
    if (board.width() > area.width() || below.y() < area.y() || below.y() + board.height() > BottomOf(area))
        return false;
    *at = ClampInto(below, board, area);
    return true;
}

// Where the main window goes, as near as it can to where it is, so that the two stand side by
// side in the area: leftwards to open the right side, or rightwards to open the left.
bool MakeRoomBeside(const QRect& main, const QSize& board, const QRect& area, int gap, QPoint* to)
{
    const int wide = main.width() + gap + board.width();
    if (wide > area.width() || std::max(main.height(), board.height()) > area.height())
        return false;
    const QPoint at = ClampInto(main.topLeft(), main.size(), area);
    const int toLeft = std::min(at.x(), RightOf(area) - wide);
    const int toRight = std::max(at.x(), area.x() + board.width() + gap);
    *to = QPoint(at.x() - toLeft <= toRight - at.x() ? toLeft : toRight, at.y());
    return true;
}

// Where the main window goes, moved up as little as will do, so that the board window fits below.
bool MakeRoomBelow(const QRect& main, const QSize& board, const QRect& area, int gap, QPoint* to)
{
    const int high = main.height() + gap + board.height();
    if (high > area.height() || std::max(main.width(), board.width()) > area.width())
        return false;
    const QPoint at = ClampInto(main.topLeft(), main.size(), area);
    *to = QPoint(at.x(), std::min(at.y(), BottomOf(area) - high));
    return true;
}

// Over the band of the main window that it may cover (the log), at the band's top and as far to
// the side with more room as the area allows, so that it covers nothing else of the main window.
QPoint OverBand(const QRect& main, const QSize& board, const QRect& area, const QRect& band)
{
    const int roomRight = RightOf(area) - RightOf(main);
    const int roomLeft = main.x() - area.x();
    const int x = roomRight >= roomLeft ? RightOf(area) - board.width() : area.x();
    return ClampInto(QPoint(x, band.y()), board, area);
}

} // namespace

SBesidePlacement PlaceBesideMain(const QRect& main, const QSize& board, const QRect& available,
                                 bool mayMoveMain, const QRect& coverable, int gap)
{
    SBesidePlacement placement{QPoint(), main.topLeft()};
    QPoint moved;
    // Beside, with the main window moved over when it may be and that makes room.
    if (Beside(main, board, available, gap, &placement.board))
        return placement;
    if (mayMoveMain && MakeRoomBeside(main, board, available, gap, &moved) &&
        Beside(QRect(moved, main.size()), board, available, gap, &placement.board)) {
        placement.main = moved;
        return placement;
    }
    // Below, likewise.
    if (Below(main, board, available, gap, &placement.board))
        return placement;
    if (mayMoveMain && MakeRoomBelow(main, board, available, gap, &moved) &&
        Below(QRect(moved, main.size()), board, available, gap, &placement.board)) {
        placement.main = moved;
        return placement;
    }
    // Over the log, or as near to it as the area allows when the window does not fit there.
    if (!coverable.isEmpty()) {
        placement.board = OverBand(main, board, available, coverable.translated(main.topLeft()));
        return placement;
    }
    // Nothing it may cover: the side with the most room, covering as little as can be.
    const int roomRight = RightOf(available) - RightOf(main);
    const int roomLeft = main.x() - available.x();
    const QPoint at = roomRight >= roomLeft ? QPoint(RightOf(main) + gap, main.y())
                                            : QPoint(main.x() - gap - board.width(), main.y());
    placement.board = ClampInto(at, board, available);
    return placement;
}

CVirtualBoardWindow::CVirtualBoardWindow(const std::string& socketPath, QWidget* parent)
    : QWidget(parent, Qt::Window), m_strSocket(socketPath)
{
    setWindowTitle(QString::fromLatin1(kTitle));
    setObjectName(QStringLiteral("VirtualBoardWindow"));

    // A short window: on a small screen it has to fit over the main window's log
    // (PlaceBesideMain). The list stands beside the four buttons and is as tall as they are; the
    // knobs of the selected demo board follow in two rows, and one line of status ends it.
    m_pList = new QListWidget(this);
    m_pList->setObjectName(QStringLiteral("boards"));
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    // Wide enough for a demo board's line (room for a scroll bar besides).
    m_pList->setMinimumWidth(
        m_pList->fontMetrics().horizontalAdvance(QStringLiteral("88  Demo  USB\\VID_04D8&PID_000C\\VBOARD-88  D3 off  D4 off")) +
        24);
    m_pList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);

    m_pPlugBoot = new QPushButton(QStringLiteral("Plug boot board"), this);
    m_pPlugDemo = new QPushButton(QStringLiteral("Plug demo board"), this);
    m_pUnplug = new QPushButton(QStringLiteral("Unplug"), this);
    m_pReset = new QPushButton(QStringLiteral("Reset to bootloader"), this);

    m_pTempSlider = new QSlider(Qt::Horizontal, this);
    m_pTempSlider->setRange(int(kMinCelsius * kTenthsPerDegree), int(kMaxCelsius * kTenthsPerDegree));
    m_pTempSlider->setPageStep(10 * kTenthsPerDegree);
    m_pTempSpin = new QDoubleSpinBox(this);
    m_pTempSpin->setRange(kMinCelsius, kMaxCelsius);
    m_pTempSpin->setDecimals(1);
    m_pTempSpin->setSingleStep(0.5);
    m_pTempSpin->setSuffix(QString::fromUtf8(" \xC2\xB0"
                                             "C"));
    m_pDrift = new QPushButton(QStringLiteral("Drift"), this);
    m_pDrift->setToolTip(QStringLiteral("Let the temperature drift around room temperature again"));
    m_pPotSlider = new QSlider(Qt::Horizontal, this);
    m_pPotSlider->setRange(0, 1023);
    m_pPotSlider->setPageStep(64);
    m_pPotValue = new QLabel(this);
    m_pPotValue->setMinimumWidth(40);
    for (QWidget* knob : std::initializer_list<QWidget*>{m_pTempSlider, m_pTempSpin, m_pPotSlider})
        knob->setToolTip(QStringLiteral("Of the demo board selected in the list"));

    // One line whatever the message: a long one is cut off (and shown whole as the tooltip)
    // rather than making the window grow past where it was placed.
    m_pStatus = new QLabel(this);
    m_pStatus->setObjectName(QStringLiteral("status"));
    m_pStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_pStatus->setMinimumHeight(m_pStatus->fontMetrics().height());

    // Each knob by what it sets (screen readers would otherwise name them all by their group).
    m_pList->setAccessibleName(QStringLiteral("Boards"));
    m_pTempSlider->setAccessibleName(QStringLiteral("Temperature"));
    m_pTempSpin->setAccessibleName(QStringLiteral("Temperature"));
    m_pPotSlider->setAccessibleName(QStringLiteral("Potentiometer"));

    auto* buttons = new QGridLayout();
    buttons->addWidget(m_pPlugBoot, 0, 0);
    buttons->addWidget(m_pPlugDemo, 0, 1);
    buttons->addWidget(m_pUnplug, 1, 0);
    buttons->addWidget(m_pReset, 1, 1);
    buttons->setColumnStretch(0, 1);
    buttons->setColumnStretch(1, 1);
    auto* top = new QHBoxLayout();
    top->addWidget(m_pList, 1);
    top->addLayout(buttons);

    auto* knobs = new QGridLayout();
    knobs->addWidget(new QLabel(QStringLiteral("Temperature"), this), 0, 0);
    knobs->addWidget(m_pTempSlider, 0, 1);
    knobs->addWidget(m_pTempSpin, 0, 2);
    knobs->addWidget(m_pDrift, 0, 3);
    knobs->addWidget(new QLabel(QStringLiteral("Potentiometer"), this), 1, 0);
    knobs->addWidget(m_pPotSlider, 1, 1);
    knobs->addWidget(m_pPotValue, 1, 2);
    knobs->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    layout->addLayout(top);
    layout->addLayout(knobs);
    layout->addWidget(m_pStatus);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_pList, &QListWidget::currentRowChanged, this, &CVirtualBoardWindow::UpdateControls);
    connect(m_pPlugBoot, &QPushButton::clicked, this, [this] { PlugBoard(EFirmware::Bootloader); });
    connect(m_pPlugDemo, &QPushButton::clicked, this, [this] { PlugBoard(EFirmware::Demo); });
    connect(m_pUnplug, &QPushButton::clicked, this, &CVirtualBoardWindow::UnplugSelected);
    connect(m_pReset, &QPushButton::clicked, this, &CVirtualBoardWindow::ResetSelectedToBootloader);
    connect(m_pTempSlider, &QSlider::valueChanged, this, [this](int tenths) {
        const QSignalBlocker block(m_pTempSpin);
        m_pTempSpin->setValue(tenths / double(kTenthsPerDegree));
        SetSelectedTemperature(tenths / double(kTenthsPerDegree));
    });
    connect(m_pTempSpin, &QDoubleSpinBox::valueChanged, this, [this](double celsius) {
        const QSignalBlocker block(m_pTempSlider);
        m_pTempSlider->setValue(int(std::lround(celsius * kTenthsPerDegree)));
        SetSelectedTemperature(celsius);
    });
    connect(m_pDrift, &QPushButton::clicked, this, [this] {
        if (const VBOARDINFO* board = Selected())
            Check(m_Client.Drift(board->id), "Drift");
        Refresh();
    });
    connect(m_pPotSlider, &QSlider::valueChanged, this, [this](int value) {
        m_pPotValue->setNum(value);
        SetSelectedPotentiometer(value);
    });

    // The boards also change without this window (a reset re-attaches a board a moment later,
    // the program's own traffic switches LEDs and modes): keep the list current.
    m_Timer.setInterval(kRefreshMs);
    connect(&m_Timer, &QTimer::timeout, this, &CVirtualBoardWindow::Refresh);
    m_Timer.start();

    Refresh();
}

CVirtualBoardWindow::~CVirtualBoardWindow() = default;

void CVirtualBoardWindow::SetStatus(const QString& text)
{
    m_pStatus->setText(text);
    m_pStatus->setToolTip(text);
}

int CVirtualBoardWindow::Check(int result, const char* action)
{
    if (result == 0)
        SetStatus(QString());
    else
        SetStatus(QStringLiteral("%1 failed: %2").arg(QString::fromLatin1(action), ErrorText(result)));
    if (result == EIO)
        m_Client.Close(); // the next Refresh connects again
    return result;
}

void CVirtualBoardWindow::Refresh()
{
    if (!m_Client.IsConnected()) {
        const int error = m_Client.Connect(m_strSocket);
        if (error != 0) {
            SetStatus(QStringLiteral("No virtual board server at %1: %2")
                          .arg(QString::fromStdString(m_strSocket), ErrorText(error)));
            m_Boards.clear();
            m_pList->clear();
            UpdateControls();
            return;
        }
        SetStatus(QString());
    }
    std::vector<VBOARDINFO> boards;
    if (Check(m_Client.ListBoards(boards, &m_nChangeCount), "List") != 0)
        return;

    const std::uint32_t selected = SelectedBoard();
    m_Boards = std::move(boards);
    {
        const QSignalBlocker block(m_pList);
        while (m_pList->count() > int(m_Boards.size()))
            delete m_pList->takeItem(m_pList->count() - 1);
        for (std::size_t i = 0; i < m_Boards.size(); ++i) {
            if (int(i) >= m_pList->count())
                m_pList->addItem(QString());
            m_pList->item(int(i))->setText(BoardText(m_Boards[i]));
            m_pList->item(int(i))->setData(Qt::UserRole, m_Boards[i].id);
        }
    }
    if (!SelectBoard(selected) && !m_Boards.empty())
        m_pList->setCurrentRow(0);
    UpdateControls();
}

std::uint32_t CVirtualBoardWindow::SelectedBoard() const
{
    const VBOARDINFO* board = Selected();
    return board ? board->id : 0;
}

bool CVirtualBoardWindow::SelectBoard(std::uint32_t id)
{
    for (int row = 0; row < m_pList->count(); ++row) {
        if (m_pList->item(row)->data(Qt::UserRole).toUInt() == id && id != 0) {
            m_pList->setCurrentRow(row);
            return true;
        }
    }
    return false;
}

const VBOARDINFO* CVirtualBoardWindow::Selected() const
{
    const int row = m_pList->currentRow();
    return row >= 0 && row < int(m_Boards.size()) ? &m_Boards[std::size_t(row)] : nullptr;
}

int CVirtualBoardWindow::PlugBoard(EFirmware firmware)
{
    std::uint32_t id = 0;
    const int result = Check(m_Client.Plug(firmware, &id), "Plug");
    Refresh();
    if (result == 0)
        SelectBoard(id);
    return result;
}

int CVirtualBoardWindow::UnplugSelected()
{
    const VBOARDINFO* board = Selected();
    if (!board)
        return ENODEV;
    const int result = Check(m_Client.Unplug(board->id), "Unplug");
    Refresh();
    return result;
}

int CVirtualBoardWindow::ResetSelectedToBootloader()
{
    const VBOARDINFO* board = Selected();
    if (!board)
        return ENODEV;
    const int result = Check(m_Client.ResetToBootloader(board->id), "Reset to bootloader");
    Refresh();
    return result;
}

int CVirtualBoardWindow::SetSelectedTemperature(double celsius)
{
    const VBOARDINFO* board = Selected();
    if (!board)
        return ENODEV;
    const std::uint32_t id = board->id;
    const int result = Check(m_Client.SetTemperature(id, celsius), "Set temperature");
    if (result != 0)
        return result;
    // The value holds from now on; keep it without another round trip to the server.
    for (VBOARDINFO& held : m_Boards) {
        if (held.id == id) {
            held.temperature = celsius;
            held.temperatureHeld = true;
        }
    }
    return result;
}

int CVirtualBoardWindow::SetSelectedPotentiometer(int value)
{
    const VBOARDINFO* board = Selected();
    if (!board)
        return ENODEV;
    if (value < 0 || value > 1023)
        return EINVAL;
    return Check(m_Client.SetPotentiometer(board->id, std::uint32_t(value)), "Set potentiometer");
}

QString CVirtualBoardWindow::BoardText(const VBOARDINFO& board)
{
    const bool demo = board.productId == kDemoProductId;
    QString text = QStringLiteral("%1  %2  %3").arg(board.id).arg(demo ? QStringLiteral("Demo") : QStringLiteral("Boot"),
                                                                 QString::fromStdString(board.instanceId));
    if (!board.attached)
        return text + QStringLiteral("  (detached)");
    if (demo)
        text += QStringLiteral("  D3 %1  D4 %2").arg(board.led3 ? QStringLiteral("on") : QStringLiteral("off"),
                                                       board.led4 ? QStringLiteral("on") : QStringLiteral("off"));
    return text;
}

void CVirtualBoardWindow::UpdateControls()
{
    const VBOARDINFO* board = Selected();
    const bool attached = board && board->attached;
    const bool demo = attached && board->productId == kDemoProductId;
    m_pUnplug->setEnabled(board != nullptr);
    m_pReset->setEnabled(demo);
    for (QWidget* w : std::initializer_list<QWidget*>{m_pTempSlider, m_pTempSpin, m_pDrift, m_pPotSlider})
        w->setEnabled(demo);
    if (!demo)
        return;
    // Follow the board unless the user is turning a knob right now.
    if (!m_pTempSlider->isSliderDown() && !m_pTempSpin->hasFocus()) {
        const QSignalBlocker blockSlider(m_pTempSlider);
        const QSignalBlocker blockSpin(m_pTempSpin);
        m_pTempSpin->setValue(board->temperature);
        m_pTempSlider->setValue(int(std::lround(board->temperature * kTenthsPerDegree)));
    }
    if (!m_pPotSlider->isSliderDown()) {
        const QSignalBlocker block(m_pPotSlider);
        m_pPotSlider->setValue(board->potentiometer);
    }
    m_pPotValue->setNum(int(board->potentiometer));
}
