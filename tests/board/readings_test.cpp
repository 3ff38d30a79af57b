/*
 * Checks how raw sensor words turn into numbers and text. A temperature word is a signed 16-bit
 * count of 1/128 degree Celsius, and a potentiometer word is scaled so that 1023 gives 10000 ohms.
 * Logged bytes are paired low byte first and then shown as temperatures.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "demo/readings.h"
#include "support/recording_sink.h"

namespace {

TEST(Readings, TemperatureWords)
{
    // 0x0CB8 is 3256 / 128 = 25.4375, kept as 25.4. The Fahrenheit text follows from that tenth
    // (77.72, shown as 77.7); the full value would round to 77.8.
    struct Case {
        std::uint16_t word;
        const char* celsius;
        const char* fahrenheit;
        double stored;
    } cases[] = {
        {0x0000, "+0.0\u00B0C", "+32.0\u00B0F", 0.0},   {0x0C80, "+25.0\u00B0C", "+77.0\u00B0F", 25.0},
        {0x0CB8, "+25.4\u00B0C", "+77.7\u00B0F", 25.4}, {0xFFF8, "-0.0\u00B0C", "+32.0\u00B0F", -0.0},
        {0xFF60, "-1.2\u00B0C", "+29.8\u00B0F", -1.2},  {0xE700, "-50.0\u00B0C", "-58.0\u00B0F", -50.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TemperatureWordText(c.word, false), c.celsius) << std::hex << c.word;
        EXPECT_EQ(TemperatureWordText(c.word, true), c.fahrenheit) << std::hex << c.word;
        const double t = TemperatureCelsius(c.word);
        EXPECT_DOUBLE_EQ(t, c.stored);
        // EXPECT_DOUBLE_EQ takes 0.0 and -0.0 as equal, so the sign kept for 0xFFF8 needs its own
        // check.
        EXPECT_EQ(std::signbit(t), std::signbit(c.stored)) << std::hex << c.word;
    }
}

TEST(Readings, PotentiometerWords)
{
    // Ohms are cut, not rounded: 512 * 10000 / 1023 = 5004.9 gives 5004. Above 1023 they go on
    // rising, but the dial stops at 10000.
    struct Case {
        std::uint16_t word;
        int ohms;
        int dial;
    } cases[] = {{0, 0, 0}, {512, 5004, 5004}, {1023, 10000, 10000}, {1100, 10752, 10000}};
    for (const Case& c : cases) {
        EXPECT_EQ(PotentiometerOhms(c.word), c.ohms);
        EXPECT_EQ(PotentiometerDialValue(c.word), c.dial);
    }
}

TEST(Readings, LoggedPoints)
{
    CRecordingSink sink;
    CScopedReportSink scoped(&sink);
    const std::uint8_t six[] = {0x80, 0x0C, 0xB8, 0x0C, 0x60, 0xFF};
    EXPECT_EQ(LogTemperaturePoints(CByteBuf(six, 6), false), (std::vector<std::uint16_t>{0x0C80, 0x0CB8, 0xFF60}));
    EXPECT_EQ(sink.logLines, (std::vector<std::string>{"MESSAGE - Temperature Point 0 : +25.0\u00B0C",
                                                       "MESSAGE - Temperature Point 1 : +25.4\u00B0C",
                                                       "MESSAGE - Temperature Point 2 : -1.2\u00B0C"}));
    sink.logLines.clear();
    // An odd length discards everything, even the two whole words in these five bytes.
    EXPECT_TRUE(LogTemperaturePoints(CByteBuf(six, 5), false).empty());
    EXPECT_TRUE(LogTemperaturePoints(CByteBuf(), false).empty());
    EXPECT_EQ(sink.logLines,
              (std::vector<std::string>{"WARNING - Odd # of bytes acquired.", "WARNING - No data acquired."}));
}

}  // namespace
