#include "app/board_combo.h"

CBoardComboBox::CBoardComboBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
}

void CBoardComboBox::showPopup()
{
    emit dropDown();
    QComboBox::showPopup();
}
