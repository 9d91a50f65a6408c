#include "engine/QualityPreset.h"

#include <algorithm>
#include <array>

#include "engine/TranscodeJob.h"

namespace {

struct QualityLevel {
    std::int32_t subpelRefine;
    std::int32_t refFrames;
    std::int32_t rateFactor;
    std::int32_t qpMin;
    std::int32_t qpMax;
    std::int32_t maxBFrames;    // with the B-frame box on; none with it off
    std::int32_t bitrateKbps;
};

// B-frames fall as the quality rises.
constexpr std::array<QualityLevel, 3> kLevels{{
    {4, 2, 26, 16, 28, 3, 128},     // 標準画質
    {6, 3, 21, 15, 25, 2, 160},     // 高画質
    {7, 3, 16, 10, 20, 1, 192},     // 超ハイパー高画質
}};

constexpr std::int32_t kQpStep = 3;
constexpr std::int32_t kSlicesPerPicture = 2;

}  // namespace

void ApplyQualityLevel(const SourceProperties& source, std::int32_t level, JobOptions& options,
                       VideoSettings& video, AudioSettings& audio)
{
    if (TooNarrowToDeinterlace(source))
        options.deinterlace = 0;
    ApplyOutputGeometry(source, options, video);

    const QualityLevel& values = kLevels[static_cast<std::size_t>(std::clamp(level, 0, 2))];
    audio.bitrateKbps = values.bitrateKbps;
    audio.useTns = 1;
    video.subpelRefine = values.subpelRefine;
    video.refFrames = values.refFrames;
    video.rateFactor = values.rateFactor;
    video.qpMin = values.qpMin;
    video.qpMax = values.qpMax;
    video.maxBFrames = options.useBFrames == 1 ? values.maxBFrames : 0;

    ApplyCommonEncoderValues(video, kQpStep, kSlicesPerPicture);
    video.bFrameAdaptive = 1;
}

bool ApplyQualityPreset(CTranscodeJob* job, std::int32_t level)
{
    ApplyQualityLevel(SourcePropertiesOf(*job->decoder), level, *job->options, *job->videoSettings,
                      *job->audioSettings);
    return true;
}
