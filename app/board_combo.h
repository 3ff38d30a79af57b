#pragma once

#include <QComboBox>
#include <string>

class CDemoBoardList;

// The pages' board combo box: an editable drop-down that announces each opening of its list
// before the list is shown, so that the page can refill it from the attached boards. Each item
// carries its board's instance identifier, by which the page selects it, and its location,
// which the box's tooltip names for the current item.
class CBoardComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit CBoardComboBox(QWidget* parent = nullptr);
    void showPopup() override;

    // Refills the box from the list; the list's selected board becomes the current item, and
    // with none selected no item is current.
    void Fill(const CDemoBoardList& list);
    // The current item's instance identifier; empty with no current item, or when the library
    // cannot tell.
    std::string CurrentInstanceId() const;

signals:
    void dropDown();

private:
    void ShowLocation();
};
