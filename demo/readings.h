// Conversions of the demonstration firmware's raw readings, shared by the demo page and the
// command line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/bytebuf.h"

// The temperature word holds a 13-bit two's-complement reading in bits 15..3, 1/16 degree
// Celsius per unit; the result is rounded down to tenths of a degree (a negative reading whose
// tenths are 0 gives -0.0).
double TemperatureCelsius(std::uint16_t word);
// The Temp box text of a temperature in Celsius: sign, "%2.1f" of the magnitude, the degree
// sign (UTF-8) and the unit letter, e.g. "+25.4°C", "-0.0°C", "+77.7°F". The sign follows the
// sign bit of the value shown, so -0.0 shows '-'.
std::string TemperatureText(double celsius, bool fahrenheit);
// Both steps in one.
std::string TemperatureWordText(std::uint16_t word, bool fahrenheit);

// word / 1023 x 10000 ohms, truncated towards zero, not limited (the Resistance box).
int PotentiometerOhms(std::uint16_t word);
// The same limited to 0..10000 (the dial).
int PotentiometerDialValue(std::uint16_t word);

// Judges acquired logged data and logs it: "No data acquired." when empty, "Odd # of bytes
// acquired." when odd (warnings; nothing processed), otherwise one
// "Temperature Point <i> : <text>" message per point. Returns the temperature words processed,
// in order. show, when given, shows each point before its line is logged and returns the text
// for that line (the demo page's Temp box and graph); otherwise the text is formatted in the
// unit asked for.
std::vector<std::uint16_t> LogTemperaturePoints(
    const CByteBuf& data, bool fahrenheit,
    const std::function<std::string(std::uint16_t)>& show = {});
