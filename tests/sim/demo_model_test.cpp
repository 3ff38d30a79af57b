// The demonstration firmware model: its commands, the sensor word, and the data-logging record.
#include <gtest/gtest.h>

#include "sim/firmware.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// An empty optional means the model gives no reply at all, which differs from a reply with no data
// such as 0x36 0x00.
struct CASE {
    const char* what;
    Bytes request;
    std::optional<Bytes> answer;
};

TEST(DemoModel, AnswersEveryCommandExactly)
{
    // Words go low byte first: 25.0 degrees is 400 sixteenths, shifted left by three bits that is
    // 0x0C80, sent as 0x80 0x0C; 700 is 0x02BC, sent as 0xBC 0x02.
    const std::vector<CASE> cases = {
        {"version", {0x00, 0x02}, Bytes{0x00, 0x02, 0x01, 0x02}},
        {"LED on", {0x32, 0x03, 0x01}, Bytes{0x32}},
        {"real-time mode", {0x33}, Bytes{0x33}},
        {"temperature 25.0", {0x34}, Bytes{0x34, 0x80, 0x0C}},
        {"data-logging mode", {0x35}, Bytes{0x35}},
        {"logged data, none yet", {0x36}, Bytes{0x36, 0x00}},
        {"potentiometer 700", {0x37}, Bytes{0x37, 0xBC, 0x02}},
        {"LED request too short", {0x32, 0x03}, std::nullopt},
        {"temperature request too long", {0x34, 0x00}, std::nullopt},
        {"version with wrong length byte", {0x00, 0x04}, std::nullopt},
        {"bootloader read", {0x01, 0x04, 0x00, 0x08, 0x00}, std::nullopt},
        {"reset is not a demo command", {0xFF}, std::nullopt},
        {"unknown", {0x38}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    // Clock, sensors and model are built anew for each case, so a mode or LED set by one request
    // cannot affect the next.
    for (const auto& c : cases) {
        CManualClock clock;
        CBoardSensors sensors(clock);
        sensors.SetTemperature(25.0);
        sensors.SetPotentiometer(700);
        CDemoFirmwareModel demo(sensors);
        EXPECT_EQ(demo.HandlePacket(c.request), c.answer) << c.what;
    }
}

TEST(DemoModel, LedsFollowTheirCommands)
{
    CManualClock clock;
    CBoardSensors sensors(clock);
    CDemoFirmwareModel demo(sensors);
    demo.HandlePacket(Bytes{0x32, 0x04, 0x05}); // any non-zero state is on
    EXPECT_TRUE(demo.LedOn(4));
    EXPECT_FALSE(demo.LedOn(3));
    demo.HandlePacket(Bytes{0x32, 0x03, 0x01});
    // Switching LED 4 off must leave LED 3 lit, so each LED keeps its own state.
    demo.HandlePacket(Bytes{0x32, 0x04, 0x00});
    EXPECT_TRUE(demo.LedOn(3));
    EXPECT_FALSE(demo.LedOn(4));
    EXPECT_EQ(demo.HandlePacket(Bytes{0x32, 0x07, 0x01}), Bytes{0x32}) << "other LEDs: echoed, nothing lit";
}

TEST(DemoModel, TemperatureWordIsThirteenBitSixteenths)
{
    // The sixteenths sit above three zero bits, in two's complement: -1.25 is -20 sixteenths,
    // times 8 is -160, or 0xFF60. Values beyond the range stop at its ends, as 400.0 and -400.0
    // show, and 23.53 (376.48 sixteenths) becomes 376, or 0x0BC0.
    const std::vector<std::pair<double, std::uint16_t>> cases = {
        {0.0, 0x0000},   {25.0, 0x0C80},   {25.4375, 0x0CB8},  {-0.0625, 0xFFF8},
        {-1.25, 0xFF60}, {-50.0, 0xE700},  {255.9375, 0x7FF8}, {-256.0, 0x8000},
        {400.0, 0x7FF8}, {-400.0, 0x8000}, {23.53, 0x0BC0},
    };
    for (auto [celsius, word] : cases)
        EXPECT_EQ(EncodeTemperatureWord(celsius), word) << celsius;
}

TEST(DemoModel, TemperatureDriftsSlowlyAroundRoomTemperature)
{
    CManualClock clock;
    CBoardSensors sensors(clock);
    // Both extremes start outside any plausible reading, so the first sample replaces them.
    double low = 1000, high = -1000, previous = sensors.Temperature();
    for (int s = 0; s < 600; ++s) {
        clock.Advance(1s);
        const double t = sensors.Temperature();
        EXPECT_LT(std::abs(t - previous), 0.05) << "too fast at " << s;
        previous = t;
        low = std::min(low, t);
        high = std::max(high, t);
    }
    EXPECT_GT(high - low, 0.5) << "it drifts";
    EXPECT_GT(low, 20.0);
    EXPECT_LT(high, 27.0);
    sensors.SetTemperature(-3.0);
    clock.Advance(100s);
    EXPECT_EQ(sensors.Temperature(), -3.0) << "a set temperature holds";
}

// Fetches the record with 0x36, checks that the second byte counts the data bytes, and returns the
// data without that two-byte header. Fetching also empties the record, so two calls in a row
// differ.
Bytes Logged(CDemoFirmwareModel& demo)
{
    auto answer = demo.HandlePacket(Bytes{0x36});
    EXPECT_TRUE(answer);
    // EXPECT_TRUE does not stop the test, so this return keeps the lines below from dereferencing
    // an empty optional.
    if (!answer)
        return {};
    EXPECT_EQ((*answer)[1], answer->size() - 2);
    return Bytes(answer->begin() + 2, answer->end());
}

TEST(DemoModel, LogsOncePerSecondAndHandsOutTheOldestFirst)
{
    CManualClock clock;
    CBoardSensors sensors(clock);
    CDemoFirmwareModel demo(sensors);
    sensors.SetTemperature(20.0);
    demo.HandlePacket(Bytes{0x35});
    clock.Advance(900ms);
    EXPECT_EQ(Logged(demo), Bytes{}) << "first point after a second";

    clock.Advance(100ms);
    // The count is not needed here; asking before the temperature changes lets the due point be
    // recorded at 20.0.
    demo.LoggedPoints();
    sensors.SetTemperature(-1.25);
    clock.Advance(1s);
    demo.LoggedPoints();
    sensors.SetTemperature(25.0);
    // One and a half seconds bring only one more point, so the record holds three.
    clock.Advance(1500ms);
    EXPECT_EQ(Logged(demo), (Bytes{0x00, 0x0A, 0x60, 0xFF, 0x80, 0x0C})) << "20.0, -1.25, 25.0, low byte first";
    EXPECT_EQ(Logged(demo), Bytes{}) << "handed-out points are removed";

    // A long wait keeps only the newest 30 points; one answer carries them all.
    clock.Advance(45s);
    // Of 45 points due, 30 are kept at two bytes each: 60 bytes.
    EXPECT_EQ(Logged(demo).size(), 60u);
    EXPECT_EQ(Logged(demo).size(), 0u);

    // Re-selecting data logging keeps the record; real-time mode stops sampling.
    clock.Advance(2s);
    demo.HandlePacket(Bytes{0x35});
    demo.HandlePacket(Bytes{0x33});
    clock.Advance(10s);
    // Two points from the two seconds before the mode change, four bytes; the ten seconds after it
    // add none.
    EXPECT_EQ(Logged(demo).size(), 4u);
    EXPECT_FALSE(demo.IsDataLogging());

    // Entering data logging again starts a fresh record.
    demo.HandlePacket(Bytes{0x35});
    EXPECT_TRUE(demo.IsDataLogging());
    clock.Advance(3s);
    EXPECT_EQ(demo.LoggedPoints(), 3u);
}

} // namespace
