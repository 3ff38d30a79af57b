#include "app/tab_dlg.h"

CTabDlg::CTabDlg(CDemoBoardList& boards) : QWidget(nullptr), m_Boards(boards) {}

CTabDlg::~CTabDlg() = default;

bool CTabDlg::Create(QWidget* parent)
{
    if (!parent)
        return false;
    setParent(parent); // a child window without caption or frame; hidden until shown
    hide();
    return OnInitDialog();
}

void CTabDlg::SetAutoConnect(bool on) { m_bAutoConnect = on; }
