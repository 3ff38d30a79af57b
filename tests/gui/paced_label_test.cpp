// The status line's paced repaints: the text is always the newest at once, a burst of changes
// is painted about once per gap, and the last text is painted once the gap has passed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include "app/paced_label.h"

namespace {

constexpr std::chrono::milliseconds kGap{33};

// Records every paint and the text it painted.
class CCountingLabel : public QLabel {
public:
    int paints = 0;
    QString painted;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        ++paints;
        painted = text();
        QLabel::paintEvent(event);
    }
};

struct PacedLabelTest : testing::Test {
    PacedLabelTest()
    {
        label.setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label.resize(300, 20);
        label.show();
        QApplication::processEvents();
        paced.Attach(&label);
    }

    CCountingLabel label;
    CPacedLabel paced{kGap};
};

} // namespace

TEST_F(PacedLabelTest, ABurstIsPaintedOncePerGapAndItsLastTextAlways)
{
    paced.SetText(QStringLiteral("first"));
    QApplication::processEvents();
    EXPECT_EQ(label.painted, QStringLiteral("first")); // after a quiet spell: at once
    const int before = label.paints;

    QElapsedTimer clock;
    clock.start();
    constexpr int kChanges = 200;
    for (int i = 0; i < kChanges; ++i) {
        const QString text = QStringLiteral("Write 0x%1").arg(i * 16, 6, 16, QLatin1Char('0'));
        paced.SetText(text);
        ASSERT_EQ(label.text(), text);
        QApplication::processEvents();
    }
    const qint64 elapsed = clock.elapsed();
    EXPECT_LE(label.paints - before, 1 + elapsed / kGap.count()) << elapsed << " ms";

    // The last text is painted once the gap has passed (a loaded machine may run the timer late).
    EXPECT_TRUE(QTest::qWaitFor([&] { return label.painted == QStringLiteral("Write 0x000c70"); }, 5000))
        << label.painted.toStdString();
    EXPECT_TRUE(label.updatesEnabled());
}

TEST_F(PacedLabelTest, DetachingWhileARepaintWaitsLetsTheLabelPaintAgain)
{
    paced.SetText(QStringLiteral("one"));
    paced.SetText(QStringLiteral("two")); // within the gap: held back
    paced.Attach(nullptr);
    EXPECT_TRUE(label.updatesEnabled());
    QApplication::processEvents();
    EXPECT_EQ(label.painted, QStringLiteral("two"));
    paced.SetText(QStringLiteral("three")); // detached: no effect
    EXPECT_EQ(label.text(), QStringLiteral("two"));
}
