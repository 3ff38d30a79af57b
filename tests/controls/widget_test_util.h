// Small helpers of the control tests.
#pragma once

#include <QColor>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

// Shows the widget as a window, waits for it to be exposed, and returns what it paints.
inline QImage ShowAndGrab(QWidget& widget)
{
    widget.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

inline QRgb Rgb(const QImage& image, int x, int y) { return image.pixel(x, y) & 0x00FFFFFF; }
inline QRgb Rgb(const QColor& colour) { return colour.rgb() & 0x00FFFFFF; }
inline QRgb Rgb(int r, int g, int b) { return qRgb(r, g, b) & 0x00FFFFFF; }
