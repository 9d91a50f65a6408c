/*
 * Turns what the decoder reports into plain records and fills the encoder settings from them, so
 * that the rules themselves need no decoder. ApplyOutputGeometry settles the output size in the
 * options and CompleteVideoSettings copies it into the video record, so the geometry has to run
 * first. No state is kept between calls.
 */
#include "engine/PresetRules.h"

#include "decoder/MediaDecoder.h"

SourceProperties SourcePropertiesOf(const CMediaDecoder& decoder)
{
    SourceProperties source;
    source.hasVideo = decoder.HasVideo();
    source.width = decoder.VideoWidth();
    source.height = decoder.VideoHeight();
    source.aspectNum = decoder.AspectNum();
    source.aspectDen = decoder.AspectDen();
    return source;
}

// Numerator and denominator change places: a picture duration of 1001/30000 s becomes a rate of
// 30000/1001, about 29.97 pictures per second.
SourceTiming SourceTimingOf(const CMediaDecoder& decoder)
{
    return {.aspectNum = decoder.AspectNum(),
            .aspectDen = decoder.AspectDen(),
            .frameRateNum = decoder.TimeBaseDen(),
            .frameRateDen = decoder.TimeBaseNum(),
            .timedByPictures = decoder.IsPictureTimed()};
}

void CompleteVideoSettings(const JobOptions& options, const SourceTiming& timing, VideoSettings& video)
{
    video.width = options.outputWidth;
    video.height = options.outputHeight;
    video.sarWidth = timing.aspectNum;
    video.sarHeight = timing.aspectDen;
    video.fpsNum = timing.frameRateNum;
    video.fpsDen = timing.frameRateDen;
    video.timedByPictures = timing.timedByPictures ? 1 : 0;
}

namespace {

void RescaleToSquarePixels(JobOptions& options, VideoSettings& video, std::int32_t width, std::int32_t height)
{
    options.outputWidth = width;
    options.outputHeight = height;
    options.resize = 1;
    video.squarePixels = 1;
}

// An odd 853 becomes 854 and switches the resize on; an even size leaves the flag alone, so that a
// rescale chosen earlier stays in force.
void RoundUpToEven(std::int32_t& size, Flag& resize)
{
    if (size % 2 != 0) {
        ++size;
        resize = 1;
    }
}

}  // namespace

void ApplyOutputGeometry(const SourceProperties& source, JobOptions& options, VideoSettings& video)
{
    options.sourceWidth = options.outputWidth = source.width;
    options.sourceHeight = options.outputHeight = source.height;
    // This flag and squarePixels are cleared first because the steps below only set them to 1; a
    // record used before would otherwise keep its old choice.
    options.resize = 0;
    video.squarePixels = 0;
    video.transform8x8 = options.highProfile;

    // Only the exact pairs match: an unreduced 64:54 would keep its size. 720 * 32 / 27 is 853.3,
    // taken as the even 854; for 8:9 the width stays 720 and the height grows to 720 * 3 / 4 =
    // 540.
    if (options.highProfile != 1) {
        if (source.aspectNum == 32 && source.aspectDen == 27)
            RescaleToSquarePixels(options, video, 854, 480);   // 16:9 stored as 720 x 480
        else if (source.aspectNum == 8 && source.aspectDen == 9)
            RescaleToSquarePixels(options, video, 720, 540);   // 4:3 stored as 720 x 480
    }
    RoundUpToEven(options.outputWidth, options.resize);
    RoundUpToEven(options.outputHeight, options.resize);
}

void ApplyQualityValues(const QualityValues& values, VideoSettings& video, AudioSettings& audio)
{
    video.subpelRefine = values.subpelRefine;
    video.refFrames = values.refFrames;
    video.rateFactor = values.rateFactor;
    video.qpMin = values.qpMin;
    video.qpMax = values.qpMax;
    audio.bitrateKbps = values.bitrateKbps;
}

void ApplyCommonEncoderValues(VideoSettings& video, AudioSettings& audio, std::int32_t qpStep,
                              std::int32_t threads)
{
    video.passMode = PassMode::kSingle;
    video.rcMode = RcMode::kQuality;
    video.qpStep = qpStep;
    video.meMethod = MeMethod::kUnevenMultiHexagon;
    video.keyintSeconds = 30;
    video.threads = threads;
    video.deblockAlpha = 0;
    video.deblockBeta = 0;
    video.noiseReduction = 0;
    video.weightedBipred = 1;
    video.bidirMe = 1;
    video.fastPSkip = 1;
    audio.useTns = 1;
}
