// FFmpeg's own words for one of its error codes, for the trace's failure lines. The words stay
// in a buffer of their own, so that lines which may come once per packet allocate nothing.
#pragma once

extern "C" {
#include <libavutil/error.h>
}

struct FfmpegErrorText {
    explicit FfmpegErrorText(int code) { av_strerror(code, text, sizeof text); }
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
};
