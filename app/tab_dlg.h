// The common base of the two mode pages of the main window's tab control. A page is a child
// window without caption, built from its dialog template (controls placed in dialog units,
// controls/dialog_units.h) when the tab control creates it, and driven by the tab control
// through Activate and SetAutoConnect.
//
// How the tab control uses a page:
//     auto* page = new CTabBootload(boards);   // constructed, no controls yet
//     if (page->Create(tabCtrl)) {              // child of the tab control, OnInitDialog run
//         page->show();
//         page->setGeometry(...);
//     }
//     page->SetAutoConnect(true);
//     page->Activate(true);                     // show it and make it the working page
#pragma once

#include <QWidget>

class CDemoBoardList;

class CTabDlg : public QWidget {
    Q_OBJECT
public:
    // boards: the program's one board list (owned by the application object); it outlives the
    // page. The page stays without controls and hidden until Create.
    explicit CTabDlg(CDemoBoardList& boards);
    ~CTabDlg() override;

    CTabDlg(const CTabDlg&) = delete;
    CTabDlg& operator=(const CTabDlg&) = delete;

    // Makes the page a hidden child of parent and builds its controls (OnInitDialog). False when
    // the page could not be built; the tab control then never shows or places it.
    bool Create(QWidget* parent);

    // True: show the page and make it the working page (switch the board list to the page's
    // mode and refill its board selection). False: hide the page and stop whatever it does
    // while visible.
    virtual void Activate(bool active) = 0;
    // Stores the switch in m_bAutoConnect. The demo page overrides it.
    virtual void SetAutoConnect(bool on);

    // The page's auto-connect switch; false until the tab control hands it over.
    bool m_bAutoConnect = false;

protected:
    // Creates and places the page's controls and initialises them; runs once, from Create.
    // False when the page cannot be built.
    virtual bool OnInitDialog() = 0;

    CDemoBoardList& BoardList() const { return m_Boards; }

private:
    CDemoBoardList& m_Boards;
};
