#include "app/my_tab_ctrl.h"

#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyleOptionTab>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <algorithm>

#include "app/report.h"
#include "app/settings.h"
#include "app/tab_dlg.h"
#include "board/boardlist.h"
#include "board/operation.h"
#include "board/usbapi.h"
#include "bootload/tab_bootload.h"
#include "controls/control_id.h"
#include "controls/dialog_units.h"
#if FERROW_HAVE_DEMO_PAGE
#include "demo/tab_demo.h"
#endif

void CTabStrip::wheelEvent(QWheelEvent* event) { event->ignore(); }

// ---------------------------------------------------------------------------------------------
// CTabStrip

CTabStrip::CTabStrip(QWidget* parent) : QTabBar(parent)
{
    setDrawBase(false);
    setExpanding(false);
    connect(this, &QTabBar::currentChanged, this, [this](int index) {
        // Only the user's changes get here: SetCurSel blocks the signal.
        m_bNoSelection = false;
        emit SelChange(index);
    });
}

int CTabStrip::CurSel() const { return m_bNoSelection ? -1 : currentIndex(); }

void CTabStrip::SetCurSel(int index)
{
    const QSignalBlocker blocker(this);
    m_bNoSelection = index < 0 || index >= count();
    if (!m_bNoSelection)
        setCurrentIndex(index);
    update();
}

void CTabStrip::paintEvent(QPaintEvent* event)
{
    if (!m_bNoSelection) {
        QTabBar::paintEvent(event);
        return;
    }
    // A tab bar always has a current tab; with no selection every tab is drawn as unselected.
    QStylePainter painter(this);
    for (int i = 0; i < count(); ++i) {
        QStyleOptionTab option;
        initStyleOption(&option, i);
        option.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        painter.drawControl(QStyle::CE_TabBarTab, option);
    }
}

void CTabStrip::SelectAsClicked(int index)
{
    if (index < 0 || index >= count())
        return;
    if (index != currentIndex()) {
        setCurrentIndex(index); // raises the selection change
        return;
    }
    if (!m_bNoSelection)
        return;
    // The tab bar sees no change here: the shown-unselected tab becomes selected.
    m_bNoSelection = false;
    update();
    emit SelChange(index);
}

void CTabStrip::mousePressEvent(QMouseEvent* event)
{
    if (m_bNoSelection && event->button() == Qt::LeftButton) {
        const int index = tabAt(event->position().toPoint());
        if (index >= 0 && index == currentIndex()) {
            SelectAsClicked(index);
            event->accept();
            return;
        }
    }
    QTabBar::mousePressEvent(event);
}

// ---------------------------------------------------------------------------------------------
// CMyTabCtrl

namespace {
// In pixels at the usual dialog base units; they grow with the base units of a wider font.
constexpr int kBoxWidth = 90;
constexpr int kBoxHeight = 20;
constexpr int kLabelWidth = 150;
constexpr int kLabelHeight = 20;
constexpr int kPageLeft = 3;
constexpr int kPageTop = 24;

Qt::CheckState CheckStateFromSetting(int value)
{
    return value == 1 ? Qt::Checked : Qt::Unchecked;
}
}  // namespace

CMyTabCtrl::CMyTabCtrl(CUsbApi& api, CDemoBoardList& boards, QWidget* parent)
    : QWidget(parent), m_Api(api), m_Boards(boards)
{
}

// The pages go first, while the tab control they belong to still exists.
CMyTabCtrl::~CMyTabCtrl()
{
    m_Boards.Operation().Forget(this);
    for (auto& page : m_pPages)
        page.reset();
}

void CMyTabCtrl::SetUp()
{
    const QFont font = DialogFont();
    const int cw = width();
    const int ch = height();
    const int labelWidth = ScaledPixelsX(kLabelWidth);
    const int labelHeight = ScaledPixelsY(kLabelHeight);
    const int boxWidth = ScaledPixelsX(kBoxWidth);

    m_pNoDevice = new QLabel(QStringLiteral("No Devices Attached"), this);
    SetControlId(m_pNoDevice, kIdNoDeviceLabel);
    m_pNoDevice->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_pNoDevice->setGeometry((cw - labelWidth) / 2, (ch - labelHeight) / 2, labelWidth, labelHeight);
    m_pNoDevice->setFont(font);

    QRect box(cw - boxWidth, 0, boxWidth, ScaledPixelsY(kBoxHeight));
    m_pAutoConnect = new QCheckBox(QStringLiteral("AutoConnect"), this);
    SetControlId(m_pAutoConnect, kIdAutoConnect);
    m_pAutoConnect->setGeometry(box);
    m_pAutoConnect->setCheckState(CheckStateFromSetting(GetProfileInt(kSettingAutoConnect, 1)));
    m_pAutoConnect->setFont(font);
    connect(m_pAutoConnect, &QCheckBox::clicked, this, &CMyTabCtrl::OnAutoConnect);

    box.translate(-boxWidth, 0);
    m_pAutoSelect = new QCheckBox(QStringLiteral("AutoSelect"), this);
    SetControlId(m_pAutoSelect, kIdAutoSelect);
    m_pAutoSelect->setGeometry(box);
    m_pAutoSelect->setCheckState(CheckStateFromSetting(GetProfileInt(kSettingAutoSelect, 1)));
    m_pAutoSelect->setFont(font);
    connect(m_pAutoSelect, &QCheckBox::clicked, this, &CMyTabCtrl::OnAutoSelect);

    // The strip ends where the two boxes begin, so that they stay clickable.
    m_pStrip = new CTabStrip(this);
    m_pStrip->setFont(font);
    m_pStrip->addTab(QStringLiteral("Bootload Mode"));
    m_pStrip->addTab(QStringLiteral("Demo Mode"));
    m_pStrip->setGeometry(0, 0, std::max(0, box.left()), m_pStrip->sizeHint().height());
    m_pStrip->SetCurSel(-1);
    connect(m_pStrip, &CTabStrip::SelChange, this, &CMyTabCtrl::OnSelChange);

    CreatePage(0, std::make_unique<CTabBootload>(m_Boards));
#if FERROW_HAVE_DEMO_PAGE
    CreatePage(1, std::make_unique<CTabDemo>(m_Boards));
#endif

    OnAutoConnect();
    CheckAttachedDevices(true);
}

bool CMyTabCtrl::CreatePage(int index, std::unique_ptr<CTabDlg> page)
{
    m_pPages[index] = std::move(page);
    CTabDlg* p = m_pPages[index].get();
    // A page that could not be built stays stored but is never shown, placed or driven.
    m_bCreated[index] = p->Create(this);
    if (!m_bCreated[index])
        return false;
    p->setGeometry(PageRect());
    p->show();
    return true;
}

QRect CMyTabCtrl::PageRect() const
{
    // Below the strip of this style when it is taller than the usual 24 pixels.
    const int top = std::max(kPageTop, m_pStrip ? m_pStrip->height() + 2 : kPageTop);
    return QRect(kPageLeft, top, width() - 12, height() - top - 12);
}

int CMyTabCtrl::CurSel() const { return m_pStrip ? m_pStrip->CurSel() : -1; }

CTabDlg* CMyTabCtrl::Page(int index) const
{
    return index == 0 || index == 1 ? m_pPages[index].get() : nullptr;
}

// While an operation owns the board list, the check waits for its end and then counts the
// boards attached at that moment.
void CMyTabCtrl::CheckAttachedDevices(bool force)
{
    m_Boards.Operation().WhenIdle(this, kDeferredDeviceCheck, [this, force] { CountAndSelect(force); });
}

void CMyTabCtrl::CountAndSelect(bool force)
{
    std::uint32_t boot = 0;
    std::uint32_t demo = 0;
    if (PFN_KORVAGetDeviceCount count = m_Api.m_pfnGetDeviceCount) {
        boot = count(ModePattern(kModeBoot));
        demo = count(ModePattern(kModeDemo));
    }

    std::string text;
    int page;
    if (boot == 0 && demo == 0) {
        text = m_pNoDevice ? m_pNoDevice->text().toStdString() : "No Devices Attached";
        page = -1;
    } else if (demo > boot) {
        text = "Demo device attached";
        page = 1;
    } else {
        text = "Boot device attached";
        page = 0;
    }
    SetStatusText(text);
    SelectPage(page, force);
}

void CMyTabCtrl::SelectPage(int page, bool force)
{
    if (!force && !(m_pAutoSelect && m_pAutoSelect->checkState() == Qt::Checked))
        return;
    if (m_pStrip)
        m_pStrip->SetCurSel(page);
    ActivateOnly(page);
}

void CMyTabCtrl::SelectNeighbourTab(int step)
{
    if (!m_pStrip || m_pStrip->count() == 0)
        return;
    const int count = m_pStrip->count();
    const int current = CurSel();
    const int next = current < 0 ? (step > 0 ? 0 : count - 1) : ((current + step) % count + count) % count;
    m_pStrip->SelectAsClicked(next);
}

// Deactivation comes first, so that the page that is left has stopped before the other one
// switches the shared board list to its own mode.
void CMyTabCtrl::ActivateOnly(int page)
{
    for (int i = 0; i < 2; ++i)
        if (i != page && m_bCreated[i])
            m_pPages[i]->Activate(false);
    if ((page == 0 || page == 1) && m_bCreated[page])
        m_pPages[page]->Activate(true);
    // The label shows only where no page covers it.
    if (m_pNoDevice) {
        const bool covered = (m_bCreated[0] && !m_pPages[0]->isHidden()) ||
                             (m_bCreated[1] && !m_pPages[1]->isHidden());
        m_pNoDevice->setVisible(!covered);
    }
}

// A click during an operation shows its tab at once; the pages follow at the operation's end,
// for the tab selected then.
void CMyTabCtrl::OnSelChange()
{
    m_Boards.Operation().WhenIdle(this, kDeferredTabClick, [this] { ActivateOnly(CurSel()); });
}

void CMyTabCtrl::OnAutoConnect()
{
    m_Boards.Operation().WhenIdle(this, kDeferredAutoConnect, [this] { HandOutAutoConnect(); });
}

void CMyTabCtrl::HandOutAutoConnect()
{
    const bool on = m_pAutoConnect && m_pAutoConnect->checkState() == Qt::Checked;
    for (int i = 0; i < 2; ++i)
        if (m_bCreated[i])
            m_pPages[i]->SetAutoConnect(on);
    WriteProfileInt(kSettingAutoConnect, on ? 1 : 0);
}

void CMyTabCtrl::OnAutoSelect()
{
    const bool on = m_pAutoSelect && m_pAutoSelect->checkState() == Qt::Checked;
    if (on)
        CheckAttachedDevices(false);
    WriteProfileInt(kSettingAutoSelect, on ? 1 : 0);
}

void CMyTabCtrl::paintEvent(QPaintEvent*)
{
    // The frame around the page area, joined to the strip above it.
    QPainter painter(this);
    QStyleOptionTabWidgetFrame option;
    option.initFrom(this);
    option.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    option.shape = QTabBar::RoundedNorth;
    const int stripHeight = m_pStrip ? m_pStrip->height() : 0;
    const int overlap = style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, this);
    option.rect = QRect(0, std::max(0, stripHeight - overlap), width(),
                        height() - std::max(0, stripHeight - overlap));
    if (m_pStrip)
        option.tabBarSize = m_pStrip->size();
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &option, &painter, this);
}
