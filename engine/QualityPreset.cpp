/*
 * Looks up a row of encoder values for a quality level and writes it, together with the output
 * geometry and the shared values, into the settings records. The work is done on plain records;
 * the job's entry point only unpacks its own records and passes them on.
 */
#include "engine/QualityPreset.h"

#include <algorithm>
#include <array>

#include "engine/TranscodeJob.h"

namespace {

struct QualityLevel {
    QualityValues values;
    std::int32_t maxBFrames;    // with the B-frame box on; none with it off
};

// B-frames fall as the quality rises.
constexpr std::array<QualityLevel, 3> kLevels{{
    {{4, 2, 26, 16, 28, 128}, 3},   // 標準画質
    {{6, 3, 21, 15, 25, 160}, 2},   // 高画質
    {{7, 3, 16, 10, 20, 192}, 1},   // 超ハイパー高画質
}};

constexpr std::int32_t kQpStep = 3;
constexpr std::int32_t kSlicesPerPicture = 2;

}  // namespace

void ApplyQualityLevel(const SourceProperties& source, std::int32_t level, JobOptions& options,
                       VideoSettings& video, AudioSettings& audio)
{
    // Only switches deinterlacing off; a source that is wide enough keeps the caller's choice.
    if (TooNarrowToDeinterlace(source))
        options.deinterlace = 0;
    ApplyOutputGeometry(source, options, video);

    // Clamped before the cast, since -1 as a size_t would index far outside the table; a level of
    // 5 takes row 2.
    const QualityLevel& chosen = kLevels[static_cast<std::size_t>(std::clamp(level, 0, 2))];
    ApplyQualityValues(chosen.values, video, audio);
    video.maxBFrames = options.useBFrames == 1 ? chosen.maxBFrames : 0;

    ApplyCommonEncoderValues(video, audio, kQpStep, kSlicesPerPicture);
    video.bFrameAdaptive = BFrameAdaptive::kFast;
}

bool ApplyQualityPreset(CTranscodeJob* job, std::int32_t level)
{
    ApplyQualityLevel(SourcePropertiesOf(*job->decoder), level, *job->options, *job->videoSettings,
                      *job->audioSettings);
    return true;
}
