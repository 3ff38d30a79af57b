#include "app/tab_dlg.h"

CTabDlg::CTabDlg(CDemoBoardList& boards) : QWidget(nullptr), m_Boards(boards) {}

CTabDlg::~CTabDlg() = default;

bool CTabDlg::Create(QWidget* parent)
{
    if (!parent)
        return false;
    setParent(parent); // a child window without caption or frame; hidden until shown
    hide();
    // A page covers whatever lies below it (the tab control's "No Devices Attached" label).
    setAutoFillBackground(true);
    return OnInitDialog();
}

void CTabDlg::SetAutoConnect(bool on) { m_bAutoConnect = on; }
