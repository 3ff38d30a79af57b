// The temperature strip chart: the last 50 temperatures (degrees Celsius, index 0 the newest,
// 0.0 = no value) as a red line over the Celsius grid (bitmap 131, 16..36 C) or the Fahrenheit
// grid (bitmap 132, 60..100 F). The owner writes m_bCelsius and m_Temps and calls update().
#pragma once

#include <QImage>

#include "controls/bmp_ctrl.h"
#include "controls/disabled_image.h"

class CTempGraph : public CBmpCtrl {
    Q_OBJECT
public:
    static constexpr int kValues = 50;

    explicit CTempGraph(QWidget* parent = nullptr);
    ~CTempGraph() override;

    bool m_bCelsius = true;
    double m_Temps[kValues] = {};

    // The y position of a temperature (degrees Celsius) on the Celsius or the Fahrenheit grid.
    static int YPos(double celsius, bool onCelsiusGrid);

protected:
    const QImage& GetImage() const override;
    void DrawForeground(QPainter& dc) override;
    QSize AttachSize() const override;

private:
    QImage m_CelsiusGrid;
    QImage m_FahrenheitGrid;
    CDisabledImage m_DisabledCelsiusGrid;
    CDisabledImage m_DisabledFahrenheitGrid;
};
