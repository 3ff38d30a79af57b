// A push button that draws itself: a 16 x 16 icon at its left, the caption right of it, and the
// three-dimensional frame in the palette's button colours, with pressed, focused and (engraved)
// disabled looks. Each redraw is composed off screen and copied in one block.
//
// Use like a QPushButton (clicked() is the click signal; "&" in the caption marks the mnemonic):
//     auto* load = new CBmpButton(IDB_LOAD_HEX, page);
//     load->setText("&Load HEX File");
//     SetControlId(load, 1006);          // DrawItem answers only requests for its own ID
//     PlaceDlu(load, 15, 36, 85, 21);
#pragma once

#include <QImage>
#include <QPushButton>
#include <QRect>

#include "controls/disabled_image.h"

class QPainter;

// A draw request: the target, the item rectangle, the control ID and the state bits.
struct DRAWITEM {
    QPainter* pPainter = nullptr; // the item's device context (its font is the caption font)
    QRect rcItem;                 // the item rectangle, in the painter's coordinates
    int nCtlID = 0;
    bool bSelected = false;       // pressed
    bool bFocus = false;          // has the keyboard focus
};

class CBmpButton : public QPushButton {
    Q_OBJECT
public:
    // bitmapId: the icon's bitmap resource (magenta background = transparent).
    explicit CBmpButton(int bitmapId, QWidget* parent = nullptr);
    ~CBmpButton() override;

    // Draws the whole button for the request; ignored when rec is null or its control ID is not
    // this button's ControlId().
    virtual void DrawItem(const DRAWITEM* rec);

    QImage m_Image;                  // the icon as loaded
    CDisabledImage m_ShadowImage;    // its silhouette in the button-shadow colour
    CDisabledImage m_HighlightImage; // its silhouette in the button-highlight colour

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Transparent copies of the three images, made once at construction.
    QImage m_IconArgb;
    QImage m_ShadowArgb;
    QImage m_HighlightArgb;
};
