// What the board benchmarks share: the full program-memory image they program, the median of a
// set of runs, a figure printed beside its goal, and the machine's load printed beside the
// figures.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "image/hexmem.h"

// 32 KB of program memory from 0x0000, no byte 0xFF, so that nothing is trimmed before writing.
inline HEXMEMIMAGE FullImage()
{
    std::vector<std::uint8_t> bytes(0x8000);
    std::mt19937 random(7);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random() % 0xFF);
    HEXMEMIMAGE image;
    image.FindRegion(0x00)->AddBlock(0x0000, CByteBuf(bytes.data(), 0x8000));
    image.valid = true;
    return image;
}

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline void PrintLoad()
{
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("machine load (1, 5, 15 min): %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

// Prints "label: value" beside its goal (none when goal is 0); false when the goal was missed.
inline bool Judge(const char* label, double value, double goal)
{
    if (goal <= 0) {
        std::printf("%s: %.3f\n", label, value);
        return true;
    }
    const bool met = value <= goal;
    std::printf("%s: %.3f (goal <= %.2f: %s)\n", label, value, goal, met ? "met" : "MISSED");
    return met;
}
