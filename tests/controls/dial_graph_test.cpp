#include <QPoint>
#include <gtest/gtest.h>

#include "controls/pot_value_dial.h"
#include "controls/temp_graph.h"
#include "widget_test_util.h"

namespace {

const QRgb kRed = Rgb(255, 0, 0);

struct NeedleCase {
    int value;
    QPoint p0, tip, p2, p1;
};
// Needle points for 0, 5000 and 10000 ohms.
const NeedleCase kNeedles[] = {
    {0, {63, 68}, {20, 83}, {61, 64}, {61, 66}},
    {5000, {63, 62}, {65, 17}, {67, 62}, {65, 61}},
    {10000, {69, 64}, {110, 82}, {68, 68}, {69, 66}},
};

int CountRed(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += Rgb(image, x, y) == kRed;
    return n;
}

} // namespace

TEST(PotValueDial, NeedlePointsMatchTheTable)
{
    for (const NeedleCase& c : kNeedles) {
        const CPotValueDial::SNeedle n = CPotValueDial::NeedlePoints(c.value);
        EXPECT_EQ(n.p0, c.p0) << c.value;
        EXPECT_EQ(n.tip, c.tip) << c.value;
        EXPECT_EQ(n.p2, c.p2) << c.value;
        EXPECT_EQ(n.p1, c.p1) << c.value;
    }
}

TEST(PotValueDial, NeedleIsPaintedThroughTheTablePoints)
{
    CPotValueDial dial;
    const QImage face = ShowAndGrab(dial);
    const int faceRed = CountRed(face);
    for (const NeedleCase& c : kNeedles) {
        for (QPoint p : {c.p0, c.tip, c.p1})
            ASSERT_NE(Rgb(face, p.x(), p.y()), kRed) << "face already red at " << p.x() << "," << p.y();
        dial.m_nValue = c.value;
        dial.update();
        const QImage shot = ShowAndGrab(dial);
        for (QPoint p : {c.p0, c.tip, c.p1})
            EXPECT_EQ(Rgb(shot, p.x(), p.y()), kRed) << c.value << " at " << p.x() << "," << p.y();
        // A thin wedge: about two lines of 45 pixels and a centre line.
        EXPECT_GT(CountRed(shot) - faceRed, 80) << c.value;
        EXPECT_LT(CountRed(shot) - faceRed, 200) << c.value;
    }
}

TEST(PotValueDial, NoValueAndDisabledShowOnlyTheFace)
{
    CPotValueDial dial;
    const QImage face = ShowAndGrab(dial);
    EXPECT_EQ(face, dial.m_Image.convertToFormat(QImage::Format_RGB32)); // -1: face only

    dial.m_nValue = 5000;
    dial.setEnabled(false);
    EXPECT_EQ(dial.m_nValue, -1); // disabling drops the value
    const QImage greyed = ShowAndGrab(dial);
    EXPECT_EQ(greyed, dial.m_DisabledImage.convertToFormat(QImage::Format_RGB32));
    EXPECT_NE(greyed, face);
    EXPECT_EQ(CountRed(greyed), 0); // the ring is greyed too

    // A value written while disabled is kept but not drawn until enabled.
    dial.m_nValue = 10000;
    dial.update();
    EXPECT_EQ(CountRed(ShowAndGrab(dial)), 0);
    EXPECT_EQ(dial.m_nValue, 10000);
    dial.setEnabled(true);
    EXPECT_EQ(Rgb(ShowAndGrab(dial), 110, 82), kRed);

    // Enabling again after a disable shows the normal face without a needle.
    dial.setEnabled(false);
    dial.setEnabled(true);
    EXPECT_EQ(ShowAndGrab(dial), face);
}

TEST(PotValueDial, DisabledFaceGreysGreensAndRedButKeepsTicksWhite)
{
    CPotValueDial dial;
    const QRgb dark = Rgb(dial.palette().color(QPalette::Active, QPalette::Shadow));
    int ticks = 0;
    for (int y = 0; y < dial.m_Image.height(); ++y) {
        for (int x = 0; x < dial.m_Image.width(); ++x) {
            const QRgb c = Rgb(dial.m_Image.pixel(x, y));
            const QRgb d = Rgb(dial.m_DisabledImage.pixel(x, y));
            if (c == 0x00FF00 || c == 0x008000 || c == 0xFF0000) {
                ASSERT_NE(d, c);
                // The nearest of the face's 16 colours to the dark shadow colour.
                ASSERT_LT(std::abs(qRed(d) - qRed(dark)) + std::abs(qGreen(d) - qGreen(dark)), 200);
            } else {
                ASSERT_EQ(d, c);
                ticks += c == 0xFFFFFF;
            }
        }
    }
    EXPECT_GT(ticks, 50);
}

struct YCase {
    double t;
    int celsius, fahrenheit;
};
// y positions of temperatures on the Celsius and the Fahrenheit grid.
const YCase kY[] = {
    {36.0, 12, 23}, {26.0, 82, 86}, {25.0, 89, 92}, {20.0, 124, 124}, {16.0, 152, 149}, {40.0, -16, -1},
};

TEST(TempGraph, YPositionsMatchTheTable)
{
    for (const YCase& c : kY) {
        EXPECT_EQ(CTempGraph::YPos(c.t, true), c.celsius) << c.t;
        EXPECT_EQ(CTempGraph::YPos(c.t, false), c.fahrenheit) << c.t;
    }
    // 80 degrees Fahrenheit lands on the bright line.
    EXPECT_EQ(CTempGraph::YPos((80.0 - 32) * 5 / 9, false), 82);
}

TEST(TempGraph, LineIsPaintedAtTheTableRows)
{
    CTempGraph graph;
    EXPECT_EQ(graph.size(), QSize(229, 165));
    for (bool celsius : {true, false}) {
        for (const YCase& c : kY) {
            const int y = celsius ? c.celsius : c.fahrenheit;
            if (y < 1 || y > 163)
                continue; // outside the window: cut off
            graph.m_bCelsius = celsius;
            for (int i = 0; i < 3; ++i)
                graph.m_Temps[i] = c.t;
            graph.update();
            const QImage shot = ShowAndGrab(graph);
            EXPECT_EQ(Rgb(shot, 190, y), kRed) << c.t << (celsius ? " C" : " F");
            EXPECT_EQ(Rgb(shot, 186, y), kRed) << c.t << (celsius ? " C" : " F");
            EXPECT_NE(Rgb(shot, 188, y - 1), kRed);
            EXPECT_NE(Rgb(shot, 188, y + 1), kRed);
            EXPECT_NE(Rgb(shot, 178, y), kRed); // three values reach x = 182 only
        }
    }
}

TEST(TempGraph, LineEndsAtTheFirstZero)
{
    CTempGraph graph;
    const QImage grid = ShowAndGrab(graph);
    EXPECT_EQ(CountRed(grid), 0); // all 0.0: no line

    graph.m_Temps[0] = 25.0;
    graph.update();
    EXPECT_EQ(CountRed(ShowAndGrab(graph)), 0); // only entry 0: no line either

    for (int i = 0; i < CTempGraph::kValues; ++i)
        graph.m_Temps[i] = 20.0; // y = 124
    graph.m_Temps[5] = -0.0;
    graph.update();
    QImage shot = ShowAndGrab(graph);
    EXPECT_EQ(Rgb(shot, 178, 124), kRed);   // entry 3
    EXPECT_EQ(Rgb(shot, 175, 124), kRed);   // on to entry 4 at x = 174, which ends the line
    EXPECT_NE(Rgb(shot, 173, 124), kRed);
    EXPECT_NE(Rgb(shot, 170, 124), kRed);
    EXPECT_NE(Rgb(shot, 100, 124), kRed);   // older values are not drawn

    graph.m_Temps[5] = 20.0;
    graph.m_Temps[46] = 36.0; // entries 46..49 all stand at x = 9
    graph.m_Temps[47] = 16.0;
    graph.update();
    shot = ShowAndGrab(graph);
    EXPECT_EQ(Rgb(shot, 10, 124), kRed);    // entry 45
    for (int y = 13; y < 152; y += 10)
        EXPECT_EQ(Rgb(shot, 9, y), kRed) << y; // vertical runs along x = 9
    EXPECT_NE(Rgb(shot, 8, 80), kRed);
}

TEST(TempGraph, DisabledGridAndLineAndUnitSwitch)
{
    CTempGraph graph;
    const QRgb shadow = Rgb(graph.palette().color(QPalette::Active, QPalette::Dark));
    for (int i = 0; i < 3; ++i)
        graph.m_Temps[i] = 25.0;
    const QImage celsius = ShowAndGrab(graph);

    graph.setEnabled(false);
    QImage shot = ShowAndGrab(graph);
    EXPECT_EQ(Rgb(shot, 190, 89), shadow);
    EXPECT_EQ(CountRed(shot), 0);
    // The grid's greens are greyed: the bright line at y = 82, a dark line at x = 8.
    EXPECT_NE(Rgb(shot, 100, 82), 0x00FF00u);
    EXPECT_NE(Rgb(shot, 8, 50), 0x008000u);
    EXPECT_EQ(Rgb(celsius, 100, 82), 0x00FF00u);
    EXPECT_EQ(Rgb(celsius, 8, 50), 0x008000u);

    graph.setEnabled(true);
    EXPECT_EQ(ShowAndGrab(graph), celsius); // values kept, red again

    graph.m_bCelsius = false;
    graph.update();
    shot = ShowAndGrab(graph);
    EXPECT_EQ(Rgb(shot, 190, 92), kRed);
    EXPECT_NE(Rgb(shot, 190, 89), kRed);
    EXPECT_NE(shot.copy(195, 0, 34, 165), celsius.copy(195, 0, 34, 165)); // other labels
}
