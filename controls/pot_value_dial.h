// The potentiometer dial: a red needle over the dial face (bitmap 130), scaled 0 to 10 kOhm.
// The owner writes m_nValue (0..10000 ohms, -1 hides the needle) and calls update().
// Disabling the control hides the needle until the next value is written and shows the greyed
// face.
#pragma once

#include <QPoint>

#include "controls/bmp_ctrl.h"

class CPotValueDial : public CBmpCtrl {
    Q_OBJECT
public:
    explicit CPotValueDial(QWidget* parent = nullptr);
    ~CPotValueDial() override;

    int m_nValue = -1; // ohms, 0..10000; -1 = no value

    // The needle's points for a value: P0, P1, P2 at radius 4 and the tip at radius 48 around
    // the pivot (65.5, 65.5).
    struct SNeedle {
        QPoint p0, p1, p2, tip;
    };
    static SNeedle NeedlePoints(int value);

protected:
    void DrawForeground(QPainter& dc) override;
    void OnEnable(bool bEnable) override;
};
