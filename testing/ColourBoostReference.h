// The colour boost's recipe as written, one branch per case, with no shortcuts of its own: the
// tests hold every implementation against it and the benchmark times them beside it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>

namespace testsupport {

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Without the int casts the stream would print the bytes as characters.
inline std::ostream& operator<<(std::ostream& out, const Rgb& pixel)
{
    return out << '(' << int(pixel.r) << ',' << int(pixel.g) << ',' << int(pixel.b) << ')';
}

// Only the middle channel moves: the largest and smallest are written back as they came, and the
// raised saturation changes the slope between them. For (200,100,50), h is 20, s is 191, boosted
// is 198 and c is 155, so green becomes 50 + 20 * 155 / 60 = 101.
inline Rgb ReferenceBoost(Rgb pixel)
{
    const int r = pixel.r;
    const int g = pixel.g;
    const int b = pixel.b;
    const int max = std::max(r, std::max(g, b));
    const int min = std::min(r, std::min(g, b));
    const int delta = max - min;

    int h = 0;
    // Grey goes first because the other branches divide by delta; with h at 0 it comes out
    // unchanged.
    if (delta == 0)
        h = 0;
    else if (r == max)
        h = b == min ? 60 * (g - min) / delta : 300 + 60 * (max - b) / delta;
    else if (g == max)
        h = b == min ? 60 + 60 * (max - r) / delta : 120 + 60 * (b - min) / delta;
    else
        h = r == min ? 180 + 60 * (max - g) / delta : 240 + 60 * (r - min) / delta;

    // Black has no max to divide by.
    const int s = max == 0 ? 0 : 255 * delta / max;
    const int boosted = std::min(s + 7, 255);
    const int c = boosted * max / 255;

    int newR = 0;
    int newG = 0;
    int newB = 0;
    if (h < 60) {
        newR = max;
        newG = min + h * c / 60;
        newB = min;
    } else if (h < 120) {
        newR = max - (h - 60) * c / 60;
        newG = max;
        newB = min;
    } else if (h < 180) {
        newR = min;
        newG = max;
        newB = min + (h - 120) * c / 60;
    } else if (h < 240) {
        newR = min;
        newG = max - (h - 180) * c / 60;
        newB = max;
    } else if (h < 300) {
        newR = min + (h - 240) * c / 60;
        newG = min;
        newB = max;
    } else {
        newR = max;
        newG = min;
        newB = max - (h - 300) * c / 60;
    }
    // The rounded-up slope can overshoot: (255,254,100) gives h 59 and c 162, so green reaches 259
    // and is cut to 255. No lower bound is needed, since c is at most max.
    const auto store = [](int value) { return static_cast<std::uint8_t>(std::min(value, 255)); };
    return {store(newR), store(newG), store(newB)};
}

// A run of RGB24 pixels boosted in place, pixel by pixel.
inline void ReferenceBoostPixels(std::uint8_t* rgb, std::size_t pixelCount)
{
    // The count is in pixels, not bytes, so the pointer moves on by three each time.
    for (std::size_t i = 0; i < pixelCount; ++i, rgb += 3) {
        const Rgb boosted = ReferenceBoost({rgb[0], rgb[1], rgb[2]});
        rgb[0] = boosted.r;
        rgb[1] = boosted.g;
        rgb[2] = boosted.b;
    }
}

}  // namespace testsupport
