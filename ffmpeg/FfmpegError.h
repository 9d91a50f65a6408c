// FFmpeg's own words for one of its error codes, for the trace's failure lines.
#pragma once

#include <string>

extern "C" {
#include <libavutil/error.h>
}

inline std::string FfmpegErrorText(int code)
{
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, reason, sizeof reason);
    return reason;
}

// The same words in a buffer of their own, for lines that may come once per packet, where
// nothing is allocated.
struct FfmpegErrorWords {
    explicit FfmpegErrorWords(int code) { av_strerror(code, text, sizeof text); }
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
};
