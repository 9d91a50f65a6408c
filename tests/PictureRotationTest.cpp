// Quarter turns of a plane against the definition of each turn, at sizes around the tile size,
// with every byte around the target left alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dsp/PictureRotation.h"

namespace {

// Checks RotatePlane by brute force: a table pairs each angle with two functions that give the
// target column and row of a source byte, and one test runs every angle over a set of plane sizes.
// Each run fills a fresh padded target with a marker value, rotates into it and compares byte by
// byte through those functions. A second pass over the target looks for markers that changed
// outside the rotated plane.
struct Turn {
    int degrees;
    // Where source (x, y) of a width x height plane lands.
    int (*targetX)(int x, int y, int width, int height);
    int (*targetY)(int x, int y, int width, int height);
};

// On a 3x2 plane the 90 entry sends (0, 0) to (1, 0), the top right of the 2x3 result, so positive
// angles turn clockwise.
const Turn kTurns[] = {
    {90, [](int, int y, int, int height) { return height - 1 - y; }, [](int x, int, int, int) { return x; }},
    {180, [](int x, int, int width, int) { return width - 1 - x; }, [](int, int y, int, int height) { return height - 1 - y; }},
    {270, [](int, int y, int, int) { return y; }, [](int x, int, int width, int) { return width - 1 - x; }},
    {0, [](int x, int, int, int) { return x; }, [](int, int y, int, int) { return y; }},
};

struct Size {
    int width, height;
};

TEST(PictureRotation, EveryTurnPutsEveryByteWhereTheTurnTakesIt)
{
    for (const Size size : {Size{1, 1}, Size{3, 2}, Size{2, 5}, Size{31, 33}, Size{32, 32}, Size{65, 7}, Size{360, 640}}) {
        std::vector<std::uint8_t> source(static_cast<std::size_t>(size.width + 3) * size.height);
        // As 7 is odd, any 256 consecutive bytes all differ, so a byte fetched from a near
        // neighbour cannot match by chance.
        for (std::size_t i = 0; i < source.size(); ++i)
            source[i] = static_cast<std::uint8_t>(i * 7 + 3);
        const int sourceStride = size.width + 3;
        for (const Turn& turn : kTurns) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " by " +
                         std::to_string(turn.degrees));
            const bool quarter = turn.degrees == 90 || turn.degrees == 270;
            const int targetWidth = quarter ? size.height : size.width;
            const int targetHeight = quarter ? size.width : size.height;
            const int targetStride = targetWidth + 5;
            std::vector<std::uint8_t> target(static_cast<std::size_t>(targetStride) * targetHeight + 64, 0xEE);
            RotatePlane(source.data(), sourceStride, size.width, size.height, target.data(), targetStride,
                        turn.degrees);
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x) {
                    const int tx = turn.targetX(x, y, size.width, size.height);
                    const int ty = turn.targetY(x, y, size.width, size.height);
                    ASSERT_EQ(target[static_cast<std::size_t>(ty) * targetStride + tx],
                              source[static_cast<std::size_t>(y) * sourceStride + x])
                        << x << "," << y;
                }
            for (std::size_t i = 0; i < target.size(); ++i) {
                // The first condition is needed for the 64 bytes after the last row: with a 2x3
                // target and stride 7, byte 21 has column 0 but lies past the plane.
                const bool inside = i < static_cast<std::size_t>(targetStride) * targetHeight &&
                                    static_cast<int>(i % targetStride) < targetWidth;
                if (!inside) {
                    ASSERT_EQ(target[i], 0xEE) << "byte " << i << " outside the plane was written";
                }
            }
        }
    }
}

}  // namespace
