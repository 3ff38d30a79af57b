// The main window's tab control: tab 0 "Bootload Mode" (page 0) and tab 1 "Demo Mode" (page 1),
// the "No Devices Attached" label that shows while no page covers it, and the "AutoSelect" and
// "AutoConnect" boxes at the right end of the tab strip. It chooses the page: on a tab click,
// and, while AutoSelect is checked, whenever the attached boards change (CheckAttachedDevices).
#pragma once

#include <QTabBar>
#include <QWidget>
#include <memory>

class QCheckBox;
class QLabel;
class CDemoBoardList;
class CTabDlg;
class CUsbApi;

// The tab strip. Unlike a plain tab bar it can show no tab as selected (index -1); a click on
// any tab then selects it.
class CTabStrip : public QTabBar {
    Q_OBJECT
public:
    explicit CTabStrip(QWidget* parent = nullptr);

    // The selected tab, or -1 when none is.
    int CurSel() const;
    // Selects tab index, or none for -1, without raising a selection change.
    void SetCurSel(int index);
    // Selects tab index as a click on it does: a selection change follows unless the tab was
    // selected already.
    void SelectAsClicked(int index);

signals:
    // The user selected a tab (also one that was shown unselected): index is the new tab.
    void SelChange(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // The wheel does not page through the tabs: turning it over the strip must not switch the
    // mode (and drop a demo connection) by accident.
    void wheelEvent(QWheelEvent* event) override;

private:
    bool m_bNoSelection = true;
};

class CMyTabCtrl : public QWidget {
    Q_OBJECT
public:
    enum : int {
        kIdAutoConnect = 10001,
        kIdAutoSelect = 10002,
        kIdNoDeviceLabel = 65535,
    };

    // api: the library binding the device counts go through; boards: the board list the pages
    // work on. Both outlive the control. Nothing is built before SetUp.
    CMyTabCtrl(CUsbApi& api, CDemoBoardList& boards, QWidget* parent = nullptr);
    ~CMyTabCtrl() override;

    // Builds the label, the two boxes, the tabs and both pages, hands the pages the AutoConnect
    // switch and chooses the page for the attached boards (CheckAttachedDevices(true)). Call once,
    // after the control has its final size.
    void SetUp();

    // Counts the attached Boot and Demo boards, writes the status line and, when forced or while
    // AutoSelect is checked, shows the matching page (none without boards; ties go to Boot).
    // While an operation owns the board list this, the tab clicks and the AutoConnect and
    // AutoSelect boxes wait for its end and then run once.
    void CheckAttachedDevices(bool force);
    // Selects tab page (-1: none) and drives the pages' Activate; without force nothing happens
    // while AutoSelect is unchecked.
    void SelectPage(int page, bool force);
    // Ctrl+Tab (step 1) and Ctrl+Shift+Tab (step -1): the next or previous tab, round the end,
    // as a click on it; with no tab selected, the first or the last.
    void SelectNeighbourTab(int step);

    // The selected tab / shown page, -1 for none.
    int CurSel() const;
    CTabDlg* Page(int index) const;
    CTabStrip* TabStrip() const { return m_pStrip; }
    QLabel* NoDeviceLabel() const { return m_pNoDevice; }
    QCheckBox* AutoSelectBox() const { return m_pAutoSelect; }
    QCheckBox* AutoConnectBox() const { return m_pAutoConnect; }
    // The rectangle the pages are placed in.
    QRect PageRect() const;

public slots:
    void OnSelChange();
    void OnAutoConnect();
    void OnAutoSelect();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    enum : int { kDeferredDeviceCheck, kDeferredTabClick, kDeferredAutoConnect };

    void CountAndSelect(bool force);
    void HandOutAutoConnect();
    bool CreatePage(int index, std::unique_ptr<CTabDlg> page);
    void ActivateOnly(int page);

    CUsbApi& m_Api;
    CDemoBoardList& m_Boards;
    std::unique_ptr<CTabDlg> m_pPages[2];
    bool m_bCreated[2] = {false, false};
    CTabStrip* m_pStrip = nullptr;
    QLabel* m_pNoDevice = nullptr;
    QCheckBox* m_pAutoSelect = nullptr;
    QCheckBox* m_pAutoConnect = nullptr;
};
