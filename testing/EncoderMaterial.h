// Encoder input and settings as the transcode job makes them, for code that drives an encoder
// without a job: the tests of the adapters and the writer, and their benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/EncodingSettings.h"
#include "encoders/AacEncoder.h"

namespace testsupport {

// The video record for a source of this size with square pixels at 30000/1001 pictures per
// second: filled by a preset, then completed as Configure completes it. `level` is the desktop's
// quality level, or the console's argument count (2 lower, 3 higher).
VideoSettings PresetVideoSettings(bool desktop, int level, int width, int height, bool highProfile = false,
                                  bool useBFrames = false);

// One block into the AAC encoder as the transcode loop hands it over: Push, then EncodePending
// while a whole frame still waits; take() after every step, which may or may not have left a
// frame in Output. False when EncodePending fails.
template <typename Take>
bool PushAsTheLoopDoes(CAacEncoder& encoder, const std::int16_t* samples, std::int32_t count, Take take)
{
    if (encoder.Push(samples, count))
        take();
    while (!encoder.NeedsInput()) {
        if (!encoder.EncodePending())
            return false;
        take();
    }
    return true;
}

// The end of the track: Flush until it returns false, take() after each frame it hands out.
// False when it goes on handing out frames long after FAAC's few held-back ones.
template <typename Take>
bool DrainAsTheLoopDoes(CAacEncoder& encoder, Take take)
{
    for (int calls = 0; encoder.Flush(); ++calls) {
        take();
        if (calls > 1000)
            return false;
    }
    return true;
}

struct AacMaterial {
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::int64_t> durations;   // ticks of the sample rate
    std::vector<std::uint8_t> config;
};

// A 440 Hz tone, 48 kHz stereo, at 128 kbit/s, fed in MPEG audio frames of 1152 samples per
// channel and drained as the transcode loop does. Empty when the encoder cannot be opened.
AacMaterial EncodeTone(std::size_t samplesPerChannel);

}  // namespace testsupport
