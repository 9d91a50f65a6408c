/*
 * Turns the argument count and the source's properties into one encode's settings. Deinterlacing
 * and profile are set first, then the output geometry, then the chosen level's values, and last
 * those common to both levels.
 */
#include "console/ConsolePreset.h"

#include "engine/TranscodeJob.h"

namespace {

constexpr std::int32_t kQpStep = 4;
constexpr std::int32_t kSlicesPerPicture = 1;

constexpr QualityValues kLowerLevel{5, 2, 25, 15, 30, 128};
constexpr QualityValues kHigherLevel{7, 3, 18, 10, 23, 160};

}  // namespace

bool IsHigherConsoleLevel(int argumentCount)
{
    return argumentCount >= 3;
}

void ApplyConsoleLevel(const SourceProperties& source, int argumentCount, JobOptions& options,
                       VideoSettings& video, AudioSettings& audio)
{
    options.deinterlace = source.hasVideo && !TooNarrowToDeinterlace(source) ? 1 : 0;
    // Four arguments also pass the higher level's threshold of three, so High Profile is not
    // combined with the lower level's values.
    options.highProfile = argumentCount >= 4 ? 1 : 0;
    ApplyOutputGeometry(source, options, video);

    // The higher level leaves bFrameAdaptive alone: without B-frames it has no effect.
    if (IsHigherConsoleLevel(argumentCount)) {
        ApplyQualityValues(kHigherLevel, video, audio);
    } else {
        ApplyQualityValues(kLowerLevel, video, audio);
        video.bFrameAdaptive = BFrameAdaptive::kFast;
    }
    video.maxBFrames = 0;
    options.useBFrames = 0;
    ApplyCommonEncoderValues(video, audio, kQpStep, kSlicesPerPicture);
}

void ApplyConsolePreset(CTranscodeJob& job, int argumentCount)
{
    // The decoder and the three records are dereferenced unchecked, so the job must have them all
    // by now.
    ApplyConsoleLevel(SourcePropertiesOf(*job.decoder), argumentCount, *job.options, *job.videoSettings,
                      *job.audioSettings);
}
