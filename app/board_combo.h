#pragma once

#include <QComboBox>

// The pages' board combo box: an editable drop-down that announces each opening of its list
// before the list is shown, so that the page can refill it from the attached boards.
class CBoardComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit CBoardComboBox(QWidget* parent = nullptr);
    void showPopup() override;

signals:
    void dropDown();
};
