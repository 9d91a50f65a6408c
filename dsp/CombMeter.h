// CCombMeter: how combed a picture woven from two fields looks, line by line.
//
// A line of one field is combed at a pixel when the pixel stands out from both lines of the
// other field beside it in the same direction, by more than `threshold` each, and the field's
// own lines two above and below do not explain it: with a, c, e the pixel's own field (lines
// y-2, y, y+2) and b, d the other field (lines y-1, y+1),
//   (c - b > T and c - d > T, or c - b < -T and c - d < -T)  and  |a + 4c + e - 3(b + d)| > 6T.
// The second test keeps fine detail that both fields share (a thin line, a sharp edge) from
// counting: it compares the pixel with an interpolation of its own field, not only with its
// neighbours. Fields from different instants comb wherever something moves; the two fields of
// one progressive picture comb only where its detail reaches the lines' own spacing.
//
// The counts are kept per block of 16 columns, so that the field matcher can judge small combed
// regions as well as whole pictures.
#pragma once

#include <cstdint>

#include "dsp/VectorPath.h"

// The five lines around line y of the woven picture, top to bottom (y-2 .. y+2), already
// clamped to the picture by the caller; lines 0, 2, 4 belong to line y's field.
struct CombLines {
    const std::uint8_t* rows[5];
};

class CCombMeter {
public:
    static constexpr int kBlockWidth = 16;

    // Whether CountLineOn can use `path` here; CountLine uses the fastest one available.
    static bool PathAvailable(VectorPath path);

    // Adds the number of combed pixels of line y in each block of 16 columns to
    // blockCounts[x / 16] (the last block may be narrower) and returns the line's total.
    // threshold: 0..255.
    static int CountLine(const CombLines& lines, int width, int threshold, std::uint16_t* blockCounts);
    // The same on one path; -1, with nothing counted, when the path is not available.
    static int CountLineOn(VectorPath path, const CombLines& lines, int width, int threshold,
                           std::uint16_t* blockCounts);
};
