// CDeinterlacer: FFmpeg's classic deinterlacing filter (libpostproc's "fd" mode), picture by
// picture, computed here rather than by libpostproc because it runs on every interlaced picture
// and libpostproc's general block machinery costs several times what the one filter needs.
//
// The even lines are kept and each odd line is replaced by the vertical filter (-1 4 2 4 -1) / 8
// centred on it, which blends the two fields where they differ. The bytes are libpostproc's: its
// x86 code forms the two 4s from the rounded-up average of the lines either side and shifts
// without a rounding term, so a line is
//   clamp((-a[y-2] + 8 * ((a[y-1] + a[y+1] + 1) >> 1) + 2 * a[y] - a[y+2]) >> 3, 0, 255),
// which differs by one from the textbook "(... + 4) >> 3" in about a quarter of the pixels.
//
// At the picture's top and bottom the taps that fall outside the plane take its first or last
// line, which is what libpostproc does too wherever its result depends only on the picture. Its
// result does not in three places, where we keep to the rule above instead of imitating it:
// - a plane whose height leaves 6 or 7 lines in its last band of 8: the last odd line reads the
//   lines below the plane from what libpostproc's buffer holds of the band before;
// - odd picture sizes: libpostproc treats the chroma planes as (width / 2) x (height / 2), so it
//   leaves the last chroma column or line as it found the destination, and clamps the taps one
//   line early; we filter the whole (width + 1) / 2 x (height + 1) / 2 planes;
// - pictures under 16 x 16, which libpostproc refuses and leaves untouched.
// Nothing outside width x height of each plane is read or written (libpostproc writes up to the
// next multiple of 8 columns). The filter needs no other picture, so one picture in gives one
// picture out with no delay, which the transcode loop expects of every step between the decoder
// and the encoder (a temporal filter such as yadif holds a picture back).
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include "dsp/VectorPath.h"

class CDeinterlacer {
public:
    // Whether RunOn can use `path` here; Run uses the fastest one available.
    static bool PathAvailable(VectorPath path);

    // Both pictures planar YUV 4:2:0 of width x height, in separate buffers; false when the size
    // is empty, a plane is missing, or a line stride is shorter than its plane's width.
    bool Run(const AVFrame& source, AVFrame& destination, int width, int height);
    // False as well when the path is not available.
    bool RunOn(VectorPath path, const AVFrame& source, AVFrame& destination, int width, int height);
};
