// A window that paints a bitmap and offers three drawing hooks: DrawBackground, then the image
// GetImage() returns, copied 1:1 at the top-left corner, then DrawForeground. The logo of the
// bootload page is one; the potentiometer dial and the temperature graph derive from it.
//
// Placing one over a placeholder of a dialog (the placeholder carries the control ID):
//     auto* logo = new CBmpCtrl(IDB_LOGO);
//     logo->CreateFromDlgItem(page, 1024);   // takes the placeholder's place, sized to the image
#pragma once

#include <QImage>
#include <QWidget>

#include "controls/disabled_image.h"

class QPainter;

class CBmpCtrl : public QWidget {
    Q_OBJECT
public:
    // bitmapId: the bitmap shown while enabled, or 0 for none. With a parent the control is a
    // child of it at (0, 0); with a bitmap it is sized to the bitmap.
    explicit CBmpCtrl(int bitmapId = 0, QWidget* parent = nullptr);
    ~CBmpCtrl() override;

    // Replaces the child of parent with control ID id (FindControl) by this control: at the
    // placeholder's top-left corner, placeholder size + 1 pixel wider and + 2 pixels taller, or
    // the bitmap's size when there is one; with the placeholder's enabled state, its place in
    // the tab (focus) chain and in the stacking order, and its control ID. The placeholder is
    // deleted. The control's objectName becomes "CBmpCtrl_<id>". Returns this, or null (and
    // changes nothing) when parent has no such child.
    CBmpCtrl* CreateFromDlgItem(QWidget* parent, int id);

    QSize sizeHint() const override;

    QImage m_Image;                 // shown while enabled; empty for bitmap ID 0
    CDisabledImage m_DisabledImage; // shown while disabled when it holds a bitmap

protected:
    // Called before the image is painted. Empty.
    virtual void DrawBackground(QPainter& dc);
    // The image to paint: m_Image while enabled; while disabled m_DisabledImage when it holds a
    // bitmap, else m_Image.
    virtual const QImage& GetImage() const;
    // Called after the image is painted. Empty.
    virtual void DrawForeground(QPainter& dc);
    // The enable change (after Qt has changed the state): repaints the whole control.
    virtual void OnEnable(bool bEnable);
    // The size the control takes when it is placed: m_Image's size, or an invalid size (keep
    // the placeholder's) when m_Image is empty.
    virtual QSize AttachSize() const;

    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
};
