// Both presets over a table of source geometries and front-end choices.
#include <gtest/gtest.h>

#include "console/ConsolePreset.h"
#include "engine/QualityPreset.h"
#include "engine/TranscodeJob.h"

namespace {

// Runs the desktop and console presets over tables of sources and choices, and checks the distance
// between IDR pictures separately. Each table row holds the inputs next to the geometry and
// quality values expected from them. The two table tests start every row from a new job's options
// and empty settings, apply the preset, and pass the results to shared helpers for geometry, level
// values and fixed values. What differs between the presets, such as B-frames and thread count, is
// checked in the tests themselves or passed to the helpers.
SourceProperties Source(std::int32_t width, std::int32_t height, std::int32_t aspectNum, std::int32_t aspectDen)
{
    return SourceProperties{true, width, height, aspectNum, aspectDen};
}

const SourceProperties kNoVideo{};

// Returns by value because the job is a temporary: the options are copied out before it is
// destroyed at the end of the statement.
JobOptions InitialOptions()
{
    return *CTranscodeJob().options;
}

// What a preset should decide about the picture. In the tables resize is 1 exactly when the output
// size differs from the source, even if only to make an odd size even, as with 599 to 600.
struct Geometry {
    std::int32_t width;
    std::int32_t height;
    Flag resize;
    Flag squarePixels;
    std::int32_t transform8x8;
    std::int32_t deinterlace;
};

// The tables fill this by position, so the order of the members matters: {4, 2, 26, 16, 28, 128}
// means rate factor 26, quantizers 16 to 28 and 128 kbps audio.
struct Level {
    std::int32_t subpelRefine, refFrames, rateFactor, qpMin, qpMax, bitrateKbps;
};

void ExpectGeometry(const Geometry& expected, const JobOptions& options, const VideoSettings& video,
                    const SourceProperties& source)
{
    EXPECT_EQ(options.sourceWidth, source.width);
    EXPECT_EQ(options.sourceHeight, source.height);
    EXPECT_EQ(options.outputWidth, expected.width);
    EXPECT_EQ(options.outputHeight, expected.height);
    EXPECT_EQ(options.resize, expected.resize);
    EXPECT_EQ(video.squarePixels, expected.squarePixels);
    EXPECT_EQ(video.transform8x8, expected.transform8x8);
    // The 8x8 transform and the High Profile option have to agree, whichever of them a preset sets
    // first.
    EXPECT_EQ(video.transform8x8, options.highProfile);
    EXPECT_EQ(options.deinterlace, expected.deinterlace);
}

void ExpectLevel(const Level& expected, const VideoSettings& video, const AudioSettings& audio)
{
    EXPECT_EQ(video.subpelRefine, expected.subpelRefine);
    EXPECT_EQ(video.refFrames, expected.refFrames);
    EXPECT_EQ(video.rateFactor, expected.rateFactor);
    EXPECT_EQ(video.qpMin, expected.qpMin);
    EXPECT_EQ(video.qpMax, expected.qpMax);
    EXPECT_EQ(audio.bitrateKbps, expected.bitrateKbps);
}

// Values that do not depend on source or level. Only the quantizer step and thread count are
// parameters, since the desktop preset expects 3 and 2 and the console preset 4 and 1.
void ExpectCommonValues(const VideoSettings& video, const AudioSettings& audio, std::int32_t qpStep,
                        std::int32_t threads)
{
    EXPECT_EQ(video.passMode, PassMode::kSingle);
    EXPECT_EQ(video.rcMode, RcMode::kQuality);
    EXPECT_EQ(video.qpStep, qpStep);
    EXPECT_EQ(video.meMethod, MeMethod::kUnevenMultiHexagon);
    EXPECT_EQ(video.keyintSeconds, 30);
    EXPECT_EQ(video.threads, threads);
    EXPECT_EQ(video.deblockAlpha, 0);
    EXPECT_EQ(video.deblockBeta, 0);
    EXPECT_EQ(video.noiseReduction, 0);
    EXPECT_EQ(video.weightedBipred, 1);
    EXPECT_EQ(video.bidirMe, 1);
    EXPECT_EQ(video.fastPSkip, 1);
    EXPECT_EQ(audio.useTns, 1);
}

const Level kDesktop0{4, 2, 26, 16, 28, 128};
const Level kDesktop1{6, 3, 21, 15, 25, 160};
const Level kDesktop2{7, 3, 16, 10, 20, 192};

// deinterlaceBox is the user's choice going in, while geometry.deinterlace is the decision coming
// out. With useBFrames on, maxBFrames falls as the level rises: 3, 2 and 1 for levels 0, 1 and 2;
// with it off, it is 0.
struct DesktopCase {
    const char* name;
    SourceProperties source;
    Flag highProfile;
    Flag useBFrames;
    std::int32_t deinterlaceBox;
    std::int32_t level;
    Geometry geometry;
    std::int32_t maxBFrames;
    Level values;
};

// At 32:27, 720 columns are 853.3 square pixels wide, made even as 854. At 8:9 the width stays and
// the height grows instead, 480 * 9 / 8 = 540. High Profile suppresses both rescales but not the
// rounding of odd sizes. Rows 599 and 600 wide sit on either side of the width where deinterlacing
// begins.
const DesktopCase kDesktopCases[] = {
    {"16:9 NTSC rescaled to square pixels", Source(720, 480, 32, 27), 0, 0, 1, 0, {854, 480, 1, 1, 0, 1}, 0, kDesktop0},
    {"16:9 NTSC with High Profile keeps its shape", Source(720, 480, 32, 27), 1, 1, 1, 1, {720, 480, 0, 0, 1, 1}, 2, kDesktop1},
    {"4:3 NTSC stretched to 720x540", Source(720, 480, 8, 9), 0, 1, 1, 2, {720, 540, 1, 1, 0, 1}, 1, kDesktop2},
    {"4:3 NTSC with High Profile keeps its shape", Source(720, 480, 8, 9), 1, 0, 1, 2, {720, 480, 0, 0, 1, 1}, 0, kDesktop2},
    {"10:11 keeps size and ratio", Source(720, 480, 10, 11), 0, 1, 1, 0, {720, 480, 0, 0, 0, 1}, 3, kDesktop0},
    {"PAL 16:15 keeps size and ratio", Source(720, 576, 16, 15), 0, 0, 1, 1, {720, 576, 0, 0, 0, 1}, 0, kDesktop1},
    {"B-frame box on at level 1 gives 2", Source(720, 576, 16, 15), 0, 1, 1, 1, {720, 576, 0, 0, 0, 1}, 2, kDesktop1},
    {"599 wide never deinterlaced, width made even", Source(599, 480, 1, 1), 0, 0, 1, 0, {600, 480, 1, 0, 0, 0}, 0, kDesktop0},
    {"600 wide deinterlaced with the box on", Source(600, 480, 1, 1), 0, 0, 1, 0, {600, 480, 0, 0, 0, 1}, 0, kDesktop0},
    {"600 wide not deinterlaced with the box off", Source(600, 480, 1, 1), 0, 0, 0, 0, {600, 480, 0, 0, 0, 0}, 0, kDesktop0},
    {"odd size rounded up through resize", Source(353, 241, 1, 1), 0, 0, 1, 0, {354, 242, 1, 0, 0, 0}, 0, kDesktop0},
    {"odd size rounded up with High Profile too", Source(353, 241, 0, 1), 1, 0, 1, 0, {354, 242, 1, 0, 1, 0}, 0, kDesktop0},
    {"no video: zero sizes, no deinterlacing", kNoVideo, 0, 1, 1, 1, {0, 0, 0, 0, 0, 0}, 2, kDesktop1},
    {"level above 2 counts as 2", Source(720, 480, 32, 27), 0, 1, 1, 3, {854, 480, 1, 1, 0, 1}, 1, kDesktop2},
    {"level below 0 counts as 0", Source(720, 480, 32, 27), 0, 1, 1, -1, {854, 480, 1, 1, 0, 1}, 3, kDesktop0},
};

TEST(QualityPreset, TableOfSourcesAndChoices)
{
    for (const DesktopCase& c : kDesktopCases) {
        // The helpers' failures point at lines inside the helpers, so this name is what tells
        // which row failed.
        SCOPED_TRACE(c.name);
        JobOptions options = InitialOptions();
        options.highProfile = c.highProfile;
        options.useBFrames = c.useBFrames;
        // The same field carries the box in and the decision out; ExpectGeometry reads it after
        // the preset has run.
        options.deinterlace = c.deinterlaceBox;
        VideoSettings video{};
        AudioSettings audio{};
        ApplyQualityLevel(c.source, c.level, options, video, audio);

        ExpectGeometry(c.geometry, options, video, c.source);
        EXPECT_EQ(video.maxBFrames, c.maxBFrames);
        EXPECT_EQ(options.useBFrames, c.useBFrames);
        ExpectLevel(c.values, video, audio);
        ExpectCommonValues(video, audio, 3, 2);
        EXPECT_EQ(video.bFrameAdaptive, BFrameAdaptive::kFast);
    }
}

const Level kConsoleLower{5, 2, 25, 15, 30, 128};
const Level kConsoleHigher{7, 3, 18, 10, 23, 160};

// argumentCount includes the program name, as argc does, so 2 stands for one argument. highProfile
// is an expected result here, not an input.
struct ConsoleCase {
    const char* name;
    SourceProperties source;
    int argumentCount;
    Flag highProfile;
    Geometry geometry;
    Level values;
};

const ConsoleCase kConsoleCases[] = {
    {"one argument: lower level", Source(720, 480, 32, 27), 2, 0, {854, 480, 1, 1, 0, 1}, kConsoleLower},
    {"two arguments: higher level", Source(720, 480, 32, 27), 3, 0, {854, 480, 1, 1, 0, 1}, kConsoleHigher},
    {"three arguments: High Profile", Source(720, 480, 32, 27), 4, 1, {720, 480, 0, 0, 1, 1}, kConsoleHigher},
    {"four arguments change nothing more", Source(720, 480, 32, 27), 5, 1, {720, 480, 0, 0, 1, 1}, kConsoleHigher},
    {"4:3 NTSC", Source(720, 480, 8, 9), 2, 0, {720, 540, 1, 1, 0, 1}, kConsoleLower},
    {"PAL keeps its size", Source(720, 576, 16, 15), 3, 0, {720, 576, 0, 0, 0, 1}, kConsoleHigher},
    {"599 wide", Source(599, 480, 1, 1), 2, 0, {600, 480, 1, 0, 0, 0}, kConsoleLower},
    {"600 wide", Source(600, 480, 1, 1), 2, 0, {600, 480, 0, 0, 0, 1}, kConsoleLower},
    {"odd size", Source(353, 241, 1, 1), 4, 1, {354, 242, 1, 0, 1, 0}, kConsoleHigher},
    {"no video", kNoVideo, 3, 0, {0, 0, 0, 0, 0, 0}, kConsoleHigher},
};

TEST(ConsolePreset, TableOfSourcesAndArgumentCounts)
{
    for (const ConsoleCase& c : kConsoleCases) {
        SCOPED_TRACE(c.name);
        JobOptions options = InitialOptions();
        options.deinterlace = 0;    // the console preset decides it itself
        VideoSettings video{};
        video.bFrameAdaptive = 7;   // left alone by the higher level
        AudioSettings audio{};
        ApplyConsoleLevel(c.source, c.argumentCount, options, video, audio);

        EXPECT_EQ(options.highProfile, c.highProfile);
        ExpectGeometry(c.geometry, options, video, c.source);
        ExpectLevel(c.values, video, audio);
        ExpectCommonValues(video, audio, 4, 1);
        EXPECT_EQ(video.maxBFrames, 0);
        EXPECT_EQ(options.useBFrames, 0);
        // The 7 set above shows whether the field was written: it must survive for every count but
        // 2.
        EXPECT_EQ(video.bFrameAdaptive, c.argumentCount == 2 ? BFrameAdaptive::kFast : 7);
    }
}

TEST(EncodingSettings, IdrDistanceFollowsTheFrameRate)
{
    VideoSettings video{};
    video.keyintSeconds = 30;
    video.fpsNum = 30000;
    video.fpsDen = 1001;
    // 30 * 30000 / 1001 is 899.1, and the fraction is dropped.
    EXPECT_EQ(IdrDistancePictures(video), 899);
    video.fpsNum = 25;
    video.fpsDen = 1;
    EXPECT_EQ(IdrDistancePictures(video), 750);
    video.fpsDen = 0;
    // A zero denominator gives 0 instead of a division by zero.
    EXPECT_EQ(IdrDistancePictures(video), 0);
    // A damaged header's rate: 3e9 pictures would wrap round in 32 bits.
    video.fpsNum = 100000000;
    video.fpsDen = 1;
    EXPECT_EQ(IdrDistancePictures(video), 1 << 30);
    video.fpsNum = 1;
    video.fpsDen = 1000;
    // 30 seconds at one picture in 1000 seconds is 0.03 pictures, which is raised to 1 so that it
    // differs from the 0 of an unusable rate.
    EXPECT_EQ(IdrDistancePictures(video), 1);
}

}  // namespace
