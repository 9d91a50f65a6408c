// CMp4Writer: writes the output MP4 file, one H.264 track and one AAC track, with the
// durations, rendering offsets and sync flags the engine computes, and running totals for
// its trace.
#pragma once

#include <cstdint>

class CMp4Writer {
public:
    CMp4Writer() = default;
    ~CMp4Writer();
    CMp4Writer(const CMp4Writer&) = delete;
    CMp4Writer& operator=(const CMp4Writer&) = delete;

    bool Close();

private:
    bool hasVideo = false;
    bool hasAudio = false;
    std::int64_t videoDurationTotal = 0;
    std::int64_t audioDurationTotal = 0;
};
