// What the desktop and the console presets have in common: the source properties they read,
// the output geometry rule and the encoder values that only differ by their arguments.
#pragma once

#include <cstdint>

#include "common/EncodingSettings.h"

class CMediaDecoder;

// The properties of the opened source that a preset reads.
struct SourceProperties {
    bool hasVideo = false;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t aspectNum = 0;
    std::int32_t aspectDen = 0;
};

SourceProperties SourcePropertiesOf(const CMediaDecoder& decoder);

// The source's pixel shape and picture rate, which the preset leaves to Configure.
struct SourceTiming {
    std::int32_t aspectNum = 0;
    std::int32_t aspectDen = 0;
    std::int32_t frameRateNum = 0;
    std::int32_t frameRateDen = 0;
    bool timedByPictures = false;   // pictures are stamped with their own times, 90 kHz
};

// The decoder's time base is the picture duration, so the rate is its inverse.
SourceTiming SourceTimingOf(const CMediaDecoder& decoder);

// What Configure adds to the video record after the preset, before the H.264 encoder opens: the
// output size the preset chose and the source's timing. Benchmarks and tests that configure
// the encoder without a job complete their records here too, so that they encode what the job
// would.
void CompleteVideoSettings(const JobOptions& options, const SourceTiming& timing, VideoSettings& video);

// Sources narrower than this are never deinterlaced (a width of exactly 600 may be).
constexpr std::int32_t kMinDeinterlaceWidth = 600;

inline bool TooNarrowToDeinterlace(const SourceProperties& source)
{
    return source.width < kMinDeinterlaceWidth;
}

// Output size, resize, squarePixels and transform8x8 from the source and options.highProfile:
// without High Profile a 32:27 or 8:9 source is rescaled to square pixels, anything else keeps
// its size and its sample aspect ratio. An odd width or height is rounded up to the next even
// number through the resize path, since x264 encodes 4:2:0 pictures only at even sizes.
void ApplyOutputGeometry(const SourceProperties& source, JobOptions& options, VideoSettings& video);

// The values that make a quality level of either preset.
struct QualityValues {
    std::int32_t subpelRefine;
    std::int32_t refFrames;
    std::int32_t rateFactor;
    std::int32_t qpMin;
    std::int32_t qpMax;
    std::int32_t bitrateKbps;
};

void ApplyQualityValues(const QualityValues& values, VideoSettings& video, AudioSettings& audio);

// The encoder values every level of both presets shares; they differ only in the quantiser
// step and the slice count.
void ApplyCommonEncoderValues(VideoSettings& video, AudioSettings& audio, std::int32_t qpStep,
                              std::int32_t threads);
