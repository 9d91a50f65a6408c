#include "console/ConsolePreset.h"

#include "engine/TranscodeJob.h"

namespace {

constexpr std::int32_t kQpStep = 4;
constexpr std::int32_t kSlicesPerPicture = 1;

void ApplyLowerLevel(VideoSettings& video, AudioSettings& audio)
{
    video.subpelRefine = 5;
    video.refFrames = 2;
    video.rateFactor = 25;
    video.qpMin = 15;
    video.qpMax = 30;
    video.bFrameAdaptive = 1;
    audio.bitrateKbps = 128;
}

// bFrameAdaptive is left alone: without B-frames it has no effect.
void ApplyHigherLevel(VideoSettings& video, AudioSettings& audio)
{
    video.subpelRefine = 7;
    video.refFrames = 3;
    video.rateFactor = 18;
    video.qpMin = 10;
    video.qpMax = 23;
    audio.bitrateKbps = 160;
}

}  // namespace

bool IsHigherConsoleLevel(int argumentCount)
{
    return argumentCount >= 3;
}

void ApplyConsoleLevel(const SourceProperties& source, int argumentCount, JobOptions& options,
                       VideoSettings& video, AudioSettings& audio)
{
    options.deinterlace = source.hasVideo && !TooNarrowToDeinterlace(source) ? 1 : 0;
    options.highProfile = argumentCount >= 4 ? 1 : 0;
    ApplyOutputGeometry(source, options, video);

    if (IsHigherConsoleLevel(argumentCount))
        ApplyHigherLevel(video, audio);
    else
        ApplyLowerLevel(video, audio);
    audio.useTns = 1;
    video.maxBFrames = 0;
    options.useBFrames = 0;
    ApplyCommonEncoderValues(video, kQpStep, kSlicesPerPicture);
}

void ApplyConsolePreset(CTranscodeJob& job, int argumentCount)
{
    ApplyConsoleLevel(SourcePropertiesOf(*job.decoder), argumentCount, *job.options, *job.videoSettings,
                      *job.audioSettings);
}
