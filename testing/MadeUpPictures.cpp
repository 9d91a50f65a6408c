/*
 * Fills each row from three slow sine waves, one per colour, plus noise from a generator restarted
 * with the same seed on every call.
 */
#include "testing/MadeUpPictures.h"

#include <algorithm>
#include <cmath>

namespace testsupport {

void FillMadeUpRgb(std::uint8_t* rgb, int stride, int width, int height)
{
    std::uint32_t seed = 1;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* pixel = rgb + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const double fields[3] = {std::sin(0.013 * x + 0.021 * y), std::sin(0.017 * x - 0.011 * y + 2.0),
                                      std::sin(0.009 * x + 0.019 * y + 4.0)};
            for (const double field : fields) {
                seed = seed * 1664525u + 1013904223u;
                // The top three bits give noise from -4 to 3; added to a wave between 8 and 248,
                // the sum stays within 4 to 251.
                const int noise = static_cast<int>(seed >> 29) - 4;
                *pixel++ = static_cast<std::uint8_t>(std::clamp(static_cast<int>(128 + 120 * field) + noise, 0, 255));
            }
        }
    }
}

}  // namespace testsupport
