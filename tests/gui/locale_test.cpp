// Numbers in the log and the boxes read as the CLI writes them in every locale. The ctest run
// "gui_locale_de" runs this under LANG=LC_ALL=de_DE.UTF-8, where the toolkit would otherwise make
// the C library write "+31,0°C".
#include <QTest>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "board/boardlist.h"
#include "demo/readings.h"
#include "demo/tab_demo.h"
#include "gui_fixture.h"
#include "image/bytebuf.h"

namespace {

bool DecimalComma() { return std::strcmp(std::localeconv()->decimal_point, ",") == 0; }

TEST_F(GuiTest, NumbersReadAsTheCliWritesThemInAGermanLocale)
{
    // Run on its own, the test takes the German numbers itself when the system has them.
    if (!DecimalComma())
        std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    if (!DecimalComma()) {
        if (std::getenv("FERROW_REQUIRE_COMMA_LOCALE")) {
            FAIL() << "LC_ALL=de_DE.UTF-8 did not give the C library a decimal comma";
        }
        GTEST_SKIP() << "no de_DE.UTF-8 locale here; the ctest run gui_locale_de makes one";
    }

    Start("demo");
    EXPECT_STREQ(std::localeconv()->decimal_point, ".");
    auto* demo = dynamic_cast<CTabDemo*>(Tabs()->Page(1));
    ASSERT_NE(demo, nullptr);
    ASSERT_TRUE(m_pApp->BoardList().m_bConnected);
    std::vector<VBOARDINFO> boards;
    ASSERT_EQ(Control().ListBoards(boards), 0);
    ASSERT_EQ(Control().SetTemperature(boards.at(0).id, 31.0), 0);

    demo->OnTimer();
    EXPECT_EQ(demo->m_pTemp->text(), QString::fromUtf8("+31.0\xC2\xB0"
                                                       "C"));
    // One logged point of 31.0 degrees (496 sixteenths, in the word's upper 13 bits).
    const std::uint8_t word[] = {0x80, 0x0F};
    CByteBuf data;
    data.SetData(word, 2);
    LogTemperaturePoints(data, false, [demo](std::uint16_t w) { return demo->ShowTemperature(w); });
    EXPECT_EQ(LogLines().back(), "MESSAGE - Temperature Point 0 : +31.0\xC2\xB0"
                                 "C");
}

} // namespace
