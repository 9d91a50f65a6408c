// Quarter turns go tile by tile, so that the rows read and the columns written both stay in the
// cache: at 1920 x 1080 a column-by-column walk misses on every byte.
#include "dsp/PictureRotation.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

constexpr int kTile = 32;

// Target (tx, ty) for source (x, y), width and height being the source's.
void QuarterTurn(const std::uint8_t* source, int sourceStride, int width, int height, std::uint8_t* target,
                 int targetStride, bool clockwise)
{
    for (int top = 0; top < height; top += kTile) {
        const int bottom = std::min(top + kTile, height);
        for (int left = 0; left < width; left += kTile) {
            const int right = std::min(left + kTile, width);
            for (int y = top; y < bottom; ++y) {
                const std::uint8_t* row = source + static_cast<std::ptrdiff_t>(y) * sourceStride;
                // Clockwise, source row y becomes target column height - 1 - y, read downwards;
                // anticlockwise it becomes column y, read upwards.
                const int column = clockwise ? height - 1 - y : y;
                for (int x = left; x < right; ++x) {
                    const int targetRow = clockwise ? x : width - 1 - x;
                    target[static_cast<std::ptrdiff_t>(targetRow) * targetStride + column] = row[x];
                }
            }
        }
    }
}

void HalfTurn(const std::uint8_t* source, int sourceStride, int width, int height, std::uint8_t* target,
              int targetStride)
{
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = source + static_cast<std::ptrdiff_t>(y) * sourceStride;
        std::uint8_t* out = target + static_cast<std::ptrdiff_t>(height - 1 - y) * targetStride;
        std::reverse_copy(row, row + width, out);
    }
}

}  // namespace

void RotatePlane(const std::uint8_t* source, int sourceStride, int width, int height, std::uint8_t* target,
                 int targetStride, int degrees)
{
    if (!source || !target || width <= 0 || height <= 0)
        return;
    switch (degrees) {
    case 90:
        QuarterTurn(source, sourceStride, width, height, target, targetStride, true);
        return;
    case 180:
        HalfTurn(source, sourceStride, width, height, target, targetStride);
        return;
    case 270:
        QuarterTurn(source, sourceStride, width, height, target, targetStride, false);
        return;
    default:
        for (int y = 0; y < height; ++y)
            std::memcpy(target + static_cast<std::ptrdiff_t>(y) * targetStride,
                        source + static_cast<std::ptrdiff_t>(y) * sourceStride, static_cast<std::size_t>(width));
    }
}
