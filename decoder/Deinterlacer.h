// CDeinterlacer: FFmpeg's classic deinterlacing filter, picture by picture.
//
// libpostproc's "fd" mode keeps the even lines and replaces each odd line by the vertical filter
// (-1 4 2 4 -1) / 8 centred on it, which blends the two fields where they differ. It needs no
// other picture, so one picture in gives one picture out with no delay, which is what the
// transcode loop expects of every step between the decoder and the encoder (a temporal filter
// such as yadif holds a picture back). libavfilter's "pp" filter wraps the same library, but
// its graph allocates a frame per picture; called directly it writes straight into our buffer.
#pragma once

#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

class CDeinterlacer {
public:
    CDeinterlacer();
    ~CDeinterlacer();
    CDeinterlacer(const CDeinterlacer&) = delete;
    CDeinterlacer& operator=(const CDeinterlacer&) = delete;

    // Both pictures planar YUV 4:2:0 of width x height; false when the filter cannot be set up.
    bool Run(const AVFrame& source, AVFrame& destination, int width, int height);

private:
    struct ModeFreer {
        void operator()(void* mode) const;
    };
    struct ContextFreer {
        void operator()(void* context) const;
    };

    std::unique_ptr<void, ModeFreer> mode;
    std::unique_ptr<void, ContextFreer> context;
    int contextWidth = 0;
    int contextHeight = 0;
};
