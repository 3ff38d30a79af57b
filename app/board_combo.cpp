/*
 * Fills an editable combo box from a board list, storing two strings under user roles for each
 * item. The tooltip follows the current item through the index-change signal.
 */
#include "app/board_combo.h"

#include "board/boardlist.h"

namespace {
constexpr int kInstanceIdRole = Qt::UserRole;
constexpr int kLocationRole = Qt::UserRole + 1;
}  // namespace

CBoardComboBox::CBoardComboBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
    // Typed text must not become an item, as it would carry neither role's data.
    setInsertPolicy(QComboBox::NoInsert);
    connect(this, &QComboBox::currentIndexChanged, this, &CBoardComboBox::ShowLocation);
}

void CBoardComboBox::showPopup()
{
    emit dropDown();
    QComboBox::showPopup();
}

void CBoardComboBox::Fill(const CDemoBoardList& list)
{
    clear();
    int current = -1;
    for (const CDemoBoard* board : list.ComboBoxBoards()) {
        // count() is read before the item is added, so it is this board's index: 2 for the third
        // board.
        if (board == list.m_pSelected)
            current = count();
        addItem(QString::fromStdString(board->m_strName));
        setItemData(count() - 1, QString::fromStdString(board->m_strInstanceId), kInstanceIdRole);
        setItemData(count() - 1, QString::fromStdString(board->m_strLocation), kLocationRole);
    }
    // Qt makes the first item added to an empty box current, so -1 must be set explicitly.
    setCurrentIndex(current);
    // The index may be the same as before the clear, which raises no change.
    ShowLocation();
}

std::string CBoardComboBox::CurrentInstanceId() const
{
    return currentIndex() < 0 ? std::string() : currentData(kInstanceIdRole).toString().toStdString();
}

void CBoardComboBox::ShowLocation()
{
    setToolTip(currentIndex() < 0 ? QString() : currentData(kLocationRole).toString());
}
