// CMotionAdaptiveDeinterlacer: one progressive picture per interlaced picture, at the instant
// of its first field, which is kept line for line; the second field's lines are made anew.
//
// Where the picture stands still the second field's own lines are right, and the deinterlacer
// takes them (the average of that field in the previous and the current picture, half a field
// before and after the kept one). Where something moves they belong to another instant and
// would comb: there a spatial prediction from the kept field's lines above and below takes
// over, along the direction of an edge where one is found (so that slanted edges stay smooth,
// not stepped). How far the result may stray from the temporal prediction is bounded by how much
// the picture changes around the pixel in time (previous, current, next) and, within the field,
// by the lines two above and below: small motion keeps most of the other field's detail, large
// motion gets the spatial prediction.
//
// It needs the pictures either side of the current one; at the ends of a sequence the caller
// passes the current picture in place of the missing one. All three and the destination are
// planar YUV 4:2:0 of width x height; the destination is a separate buffer.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include "dsp/VectorPath.h"

class CMotionAdaptiveDeinterlacer {
public:
    // Whether RunOn can use `path` here; Run uses the fastest one available.
    static bool PathAvailable(VectorPath path);

    // keepTop: the top field (even lines) is the first field and is kept; otherwise the bottom
    // field (odd lines). False when the size is empty, a plane is missing, or a line stride is
    // shorter than its plane's width.
    static bool Run(const AVFrame& previous, const AVFrame& current, const AVFrame& next, AVFrame& destination,
                    int width, int height, bool keepTop);
    // False as well when the path is not available.
    static bool RunOn(VectorPath path, const AVFrame& previous, const AVFrame& current, const AVFrame& next,
                      AVFrame& destination, int width, int height, bool keepTop);
};
