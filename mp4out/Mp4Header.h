// Writing the mp4 muxer's header the same way for a new file and for its optimised copy.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

// avformat_write_header with a copy of `options`; libavformat's result.
//
// AAC frames last 1024 samples, which the muxer wants to know while it sets up the track, or it
// warns that the frame size is not set. Once the header is out the frame size is cleared again:
// the muxer would otherwise turn a sample written with duration 0 (the encoder's last frame)
// into one of 1024, and every duration in the file is to be the one the writer was given.
//
// AAC tracks get the room for their edit list (see Mp4EditList.h), so that the writer's file and
// its optimised copy both have it.
[[nodiscard]] int WriteMp4Header(AVFormatContext& output, const AVDictionary* options);
