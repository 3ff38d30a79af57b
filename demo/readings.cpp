/*
 * Turns raw firmware words into temperatures, resistances and display text. LogTemperaturePoints()
 * splits an acquired buffer into words and logs each through the caller's function or the same
 * conversions.
 */
#include "demo/readings.h"

#include <cmath>

#include "app/format.h"
#include "app/report.h"

double TemperatureCelsius(std::uint16_t word)
{
    const int v = word >> 3;  // 13-bit two's complement, 1/16 degree per unit
    const bool negative = (v & 0x1000) != 0;
    // Working on the magnitude makes the integer division below cut towards zero for both signs:
    // 161 units give 10.0 or -10.0.
    const int magnitude = negative ? 8192 - v : v;
    const int tenths = magnitude * 10 / 16;
    const double celsius = tenths / 10.0;
    return negative ? -celsius : celsius;
}

std::string TemperatureText(double celsius, bool fahrenheit)
{
    const double value = fahrenheit ? celsius * 9 / 5 + 32 : celsius;
    // The sign is taken after the unit conversion, so -0.0 C shows as +32.0 in Fahrenheit.
    const char sign = std::signbit(value) ? '-' : '+';
    return FormatString("%c%2.1f", sign, std::fabs(value)) + "\xC2\xB0" + (fahrenheit ? "F" : "C");
}

std::string TemperatureWordText(std::uint16_t word, bool fahrenheit)
{
    return TemperatureText(TemperatureCelsius(word), fahrenheit);
}

// A word of 512 gives 5004; words above 1023 exceed 10000.
int PotentiometerOhms(std::uint16_t word) { return static_cast<int>(word / 1023.0 * 10000.0); }

int PotentiometerDialValue(std::uint16_t word)
{
    const int ohms = PotentiometerOhms(word);
    return ohms > 10000 ? 10000 : (ohms < 0 ? 0 : ohms);
}

std::vector<std::uint16_t> LogTemperaturePoints(const CByteBuf& data, bool fahrenheit,
                                                const std::function<std::string(std::uint16_t)>& show)
{
    std::vector<std::uint16_t> words;
    const std::int32_t size = data.GetSize();
    if (size == 0) {
        LogWarning("No data acquired.");
        return words;
    }
    if (size % 2 != 0) {
        LogWarning("Odd # of bytes acquired.");
        return words;
    }
    const std::uint8_t* bytes = data.GetData();
    for (std::int32_t i = 0; i + 1 < size; i += 2) {
        // Low byte first: B8 0C becomes 0x0CB8, which is 407 units or 25.4 C.
        const std::uint16_t word = static_cast<std::uint16_t>(bytes[i] + 256 * bytes[i + 1]);
        words.push_back(word);
        const std::string text = show ? show(word) : TemperatureWordText(word, fahrenheit);
        LogMessage("Temperature Point " + std::to_string(i / 2) + " : " + text);
    }
    return words;
}
