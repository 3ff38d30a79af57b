#include "app/virtual_window.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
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

// The first of right, left and below where the board window lies wholly inside the area without
// covering the main window; false when none is.
bool FreeSide(const QRect& main, const QSize& board, const QRect& area, int gap, QPoint* at)
{
    const bool fitsHigh = board.height() <= area.height();
    const bool fitsWide = board.width() <= area.width();
    const QPoint right(RightOf(main) + gap, main.y());
    const QPoint left(main.x() - gap - board.width(), main.y());
    const QPoint below(main.x(), BottomOf(main) + gap);
    if (fitsHigh && right.x() >= area.x() && right.x() + board.width() <= RightOf(area))
        *at = right;
    else if (fitsHigh && left.x() >= area.x() && left.x() + board.width() <= RightOf(area))
        *at = left;
    else if (fitsWide && below.y() >= area.y() && below.y() + board.height() <= BottomOf(area))
        *at = below;
    else
        return false;
    *at = ClampInto(*at, board, area);
    return true;
}

// Where the main window goes, as near as it can to where it is, so that the board window finds
// a free side; false when the two cannot stand side by side or one above the other in the area.
bool MakeRoom(const QRect& main, const QSize& board, const QRect& area, int gap, QPoint* to)
{
    const int wide = main.width() + gap + board.width();
    const int high = main.height() + gap + board.height();
    const QPoint at = ClampInto(main.topLeft(), main.size(), area);
    if (wide <= area.width() && std::max(main.height(), board.height()) <= area.height()) {
        // The least shift: leftwards to open the right side, or rightwards to open the left.
        const int toLeft = std::min(at.x(), RightOf(area) - wide);
        const int toRight = std::max(at.x(), area.x() + board.width() + gap);
        const int x = at.x() - toLeft <= toRight - at.x() ? toLeft : toRight;
        *to = QPoint(x, at.y());
        return true;
    }
    if (high <= area.height() && std::max(main.width(), board.width()) <= area.width()) {
        *to = QPoint(at.x(), std::min(at.y(), BottomOf(area) - high));
        return true;
    }
    return false;
}

} // namespace

SBesidePlacement PlaceBesideMain(const QRect& main, const QSize& board, const QRect& available,
                                 bool mayMoveMain, int gap)
{
    SBesidePlacement placement{QPoint(), main.topLeft()};
    if (FreeSide(main, board, available, gap, &placement.board))
        return placement;
    QPoint moved;
    if (mayMoveMain && MakeRoom(main, board, available, gap, &moved)) {
        const QRect shifted(moved, main.size());
        if (FreeSide(shifted, board, available, gap, &placement.board)) {
            placement.main = moved;
            return placement;
        }
    }
    // No free side: the side with the most room, covering as little of the main window as can be.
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

    m_pList = new QListWidget(this);
    m_pList->setObjectName(QStringLiteral("boards"));
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setMinimumWidth(380);
    m_pList->setMaximumHeight(110);

    m_pPlugBoot = new QPushButton(QStringLiteral("Plug boot board"), this);
    m_pPlugDemo = new QPushButton(QStringLiteral("Plug demo board"), this);
    m_pUnplug = new QPushButton(QStringLiteral("Unplug"), this);
    m_pReset = new QPushButton(QStringLiteral("Reset to bootloader"), this);
    auto* buttons = new QGridLayout();
    buttons->addWidget(m_pPlugBoot, 0, 0);
    buttons->addWidget(m_pPlugDemo, 0, 1);
    buttons->addWidget(m_pUnplug, 1, 0);
    buttons->addWidget(m_pReset, 1, 1);

    auto* readings = new QGroupBox(QStringLiteral("Demo board"), this);
    m_pTempSlider = new QSlider(Qt::Horizontal, readings);
    m_pTempSlider->setRange(int(kMinCelsius * kTenthsPerDegree), int(kMaxCelsius * kTenthsPerDegree));
    m_pTempSlider->setPageStep(10 * kTenthsPerDegree);
    m_pTempSpin = new QDoubleSpinBox(readings);
    m_pTempSpin->setRange(kMinCelsius, kMaxCelsius);
    m_pTempSpin->setDecimals(1);
    m_pTempSpin->setSingleStep(0.5);
    m_pTempSpin->setSuffix(QString::fromUtf8(" \xC2\xB0"
                                             "C"));
    m_pDrift = new QPushButton(QStringLiteral("Drift"), readings);
    m_pDrift->setToolTip(QStringLiteral("Let the temperature drift around room temperature again"));
    m_pPotSlider = new QSlider(Qt::Horizontal, readings);
    m_pPotSlider->setRange(0, 1023);
    m_pPotSlider->setPageStep(64);
    m_pPotValue = new QLabel(readings);
    m_pPotValue->setMinimumWidth(40);
    auto* grid = new QGridLayout(readings);
    grid->addWidget(new QLabel(QStringLiteral("Temperature"), readings), 0, 0);
    grid->addWidget(m_pTempSlider, 0, 1);
    grid->addWidget(m_pTempSpin, 0, 2);
    grid->addWidget(m_pDrift, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("Potentiometer"), readings), 1, 0);
    grid->addWidget(m_pPotSlider, 1, 1);
    grid->addWidget(m_pPotValue, 1, 2);

    m_pStatus = new QLabel(this);
    m_pStatus->setObjectName(QStringLiteral("status"));
    m_pStatus->setWordWrap(true);

    // Each knob by what it sets (screen readers would otherwise name them all by their group).
    m_pList->setAccessibleName(QStringLiteral("Boards"));
    m_pTempSlider->setAccessibleName(QStringLiteral("Temperature"));
    m_pTempSpin->setAccessibleName(QStringLiteral("Temperature"));
    m_pPotSlider->setAccessibleName(QStringLiteral("Potentiometer"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Boards"), this));
    layout->addWidget(m_pList);
    layout->addLayout(buttons);
    layout->addWidget(readings);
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

int CVirtualBoardWindow::Check(int result, const char* action)
{
    if (result == 0)
        m_pStatus->clear();
    else
        m_pStatus->setText(QStringLiteral("%1 failed: %2").arg(QString::fromLatin1(action), ErrorText(result)));
    if (result == EIO)
        m_Client.Close(); // the next Refresh connects again
    return result;
}

void CVirtualBoardWindow::Refresh()
{
    if (!m_Client.IsConnected()) {
        const int error = m_Client.Connect(m_strSocket);
        if (error != 0) {
            m_pStatus->setText(QStringLiteral("No virtual board server at %1: %2")
                                   .arg(QString::fromStdString(m_strSocket), ErrorText(error)));
            m_Boards.clear();
            m_pList->clear();
            UpdateControls();
            return;
        }
        m_pStatus->clear();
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
