// The transcode job driven in-process as a front end drives it, for what neither front end
// reaches from its controls: B-frame mode (the desktop's preset with its B-frame box on), long
// runs of B-frames, a two-pass encode, further inputs joined on, stops before and during a run,
// and encoders that refuse their settings. Files are checked with our box reader and ffmpeg.
#include <gtest/gtest.h>

#include <thread>

#include <atomic>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numeric>

#include "MediaChecks.h"
#include "Mp4Boxes.h"
#include "TestSupport.h"
#include "console/ConsolePreset.h"
#include "engine/QualityPreset.h"
#include "engine/JobComponents.h"
#include "engine/TranscodeJob.h"

namespace {

using testsupport::Fixture;
using testsupport::TempDir;

constexpr std::uint32_t kNtscFrame = 3003;

// One job with the records a front end owns, closed and destroyed as the front ends do.
class Driver {
public:
    Driver(const std::string& input, std::string output) : outputPath(std::move(output))
    {
        job.CreateComponents();
        inputCopy = input;
        paths[0] = inputCopy.c_str();
        job.pathList = paths;
        job.videoSettings = &video;
        job.audioSettings = &audio;
        job.options->outputPath = outputPath.c_str();
        job.optimizePass = OptimizePass::Never;
    }
    ~Driver()
    {
        // A test that cares about the file closes it itself; this only tidies up.
        (void)job.CloseComponents();
        job.DestroyComponents();
    }

    void DesktopPreset(int level, bool bFrames)
    {
        job.options->highProfile = 0;
        job.options->useBFrames = bFrames ? 1 : 0;
        job.options->deinterlace = 1;
        ApplyQualityPreset(&job, level);
    }

    CTranscodeJob job;
    VideoSettings video{};
    AudioSettings audio{};

private:
    std::string inputCopy;
    std::string outputPath;
    const char* paths[2] = {nullptr, nullptr};
};

std::vector<std::string> Lines(const std::string& trace)
{
    return testsupport::TraceLines(trace);
}

std::size_t Count(const std::vector<std::string>& lines, const std::string& prefix)
{
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.rfind(prefix, 0) == 0;
    }));
}

// The sample table of a B-frame encode, checked against the scheduling rule: the file opens
// with the first intra frame twice, first with duration 0; every anchor (intra or P) is shown
// after the B-frames written behind it, so its rendering offset is its own duration plus theirs;
// B-frames have offset 0; and the composition times are those of the pictures in display order.
void ExpectDisplayOrderTable(const mp4boxes::Track& video, std::size_t pictures)
{
    ASSERT_EQ(video.durations.size(), pictures + 1);
    ASSERT_TRUE(video.hasCompositionOffsets);
    ASSERT_EQ(video.compositionOffsets.size(), video.durations.size());
    EXPECT_EQ(video.durations[0], 0u);
    EXPECT_EQ(video.compositionOffsets[0], 0);
    ASSERT_GE(video.syncSamples.size(), 2u);
    EXPECT_EQ(video.syncSamples[0], 1u);
    EXPECT_EQ(video.syncSamples[1], 2u);

    std::size_t bFrames = 0;
    std::vector<std::int64_t> compositionTimes;
    std::int64_t decodingTime = 0;
    for (std::size_t i = 1; i < video.durations.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(video.durations[i], kNtscFrame);
        const std::int64_t offset = video.compositionOffsets[i];
        if (offset == 0) {
            ++bFrames;
        } else {
            std::size_t behind = 0;
            while (i + 1 + behind < video.durations.size() && video.compositionOffsets[i + 1 + behind] == 0)
                ++behind;
            EXPECT_EQ(offset, static_cast<std::int64_t>(kNtscFrame * (behind + 1)));
        }
        compositionTimes.push_back(decodingTime + offset);
        decodingTime += video.durations[i];
    }
    EXPECT_GT(bFrames, pictures / 4) << "the encode should have used B-frames";
    std::sort(compositionTimes.begin(), compositionTimes.end());
    for (std::size_t k = 0; k < compositionTimes.size(); ++k)
        EXPECT_EQ(compositionTimes[k], static_cast<std::int64_t>(kNtscFrame * (k + 1))) << k;
}

// Every picture of the source, once, in the source's order, after the zero-duration copy of the
// first: matched by the number each picture carries in its grey band.
void ExpectSourceOrder(const std::string& source, const std::string& output)
{
    const std::vector<int> original = mediachecks::BandLuma(source, 8, 16);
    const std::vector<int> written = mediachecks::BandLuma(output, 8, 16);
    ASSERT_EQ(written.size(), original.size() + 1);
    EXPECT_NEAR(written[0], written[1], 2);
    for (std::size_t k = 0; k < original.size(); ++k)
        EXPECT_NEAR(written[k + 1], original[k], 2) << "picture " << k;
}

TEST(TranscodeRun, BFrameModeWritesEveryPictureForDisplayInOrder)
{
    TempDir dir;
    const std::string source = Fixture("signed_frames.mpg");
    const std::string output = dir.File("b.mp4");
    {
        Driver driver(source, output);
        ASSERT_TRUE(driver.job.OpenInput());
        driver.DesktopPreset(0, true);
        ASSERT_EQ(driver.video.maxBFrames, 3);
        testsupport::StderrCapture capture;
        ASSERT_TRUE(driver.job.Configure());
        EXPECT_TRUE(driver.job.Run());
        const auto trace = Lines(capture.Stop());
        EXPECT_EQ(Count(trace, "sys: video processing "), 90u);
        EXPECT_EQ(Count(trace, "qlm: flushing last P-Frame"), 1u);
    }
    const std::int64_t pictures = mediachecks::DecodedFrameCount(source, "v:0");
    ASSERT_EQ(pictures, 90);
    std::string messages;
    EXPECT_TRUE(mediachecks::DecodesCleanly(output, &messages)) << messages;
    const auto movie = mp4boxes::ReadMovie(output);
    ASSERT_TRUE(movie && movie->Find("vide"));
    ExpectDisplayOrderTable(*movie->Find("vide"), static_cast<std::size_t>(pictures));
    ExpectSourceOrder(source, output);
}

// In B-frame mode the file shows every picture one frame after its decoding time (the first
// intra frame opens it with a zero-duration copy), with the desktop's optimise pass: the sound
// starts that much later, so that a flash and its beep still come together, as the ffmpeg CLI
// plays the file.
TEST(TranscodeRun, BFrameModeKeepsTheSoundOnThePictures)
{
    TempDir dir;
    const std::string tools = QUILLMAR_SOURCE_DIR "/tools/";
    const std::string source = dir.File("markers.mpg");
    const auto made = testsupport::RunProcess({"bash", tools + "make-sync-clip.sh", "ntsc-mp2", source, "4"});
    ASSERT_EQ(made.exitStatus, 0) << made.errors;
    const std::string output = dir.File("b.mp4");
    {
        Driver driver(source, output);
        driver.job.optimizePass = OptimizePass::AtClose;
        ASSERT_TRUE(driver.job.OpenInput());
        driver.DesktopPreset(1, true);
        testsupport::StderrCapture capture;
        ASSERT_TRUE(driver.job.Configure());
        EXPECT_TRUE(driver.job.Run());
        capture.Stop();
    }
    const auto movie = mp4boxes::ReadMovie(output);
    ASSERT_TRUE(movie && movie->Find("vide") && movie->Find("soun"));
    EXPECT_TRUE(movie->Find("vide")->hasCompositionOffsets) << "B-frame mode";
    EXPECT_FALSE(movie->Find("vide")->hasEditList);
    const auto reading = testsupport::RunProcess({"bash", tools + "sync-offset.sh", output});
    ASSERT_EQ(reading.exitStatus, 0) << reading.errors;
    double median = 99;
    double worst = 99;
    ASSERT_EQ(std::sscanf(reading.output.c_str(), "markers=%*d median=%lf worst=%lf", &median, &worst), 2)
        << reading.output;
    EXPECT_LE(std::abs(median), 5.0) << reading.output;
    EXPECT_LE(std::abs(worst), 12.0) << reading.output;
}

// Eight B-frames in a row, more than the queue first has room for: it grows and loses nothing.
TEST(TranscodeRun, LongRunsOfBFramesGrowTheQueue)
{
    TempDir dir;
    const std::string source = Fixture("signed_frames.mpg");
    const std::string output = dir.File("b8.mp4");
    {
        Driver driver(source, output);
        ASSERT_TRUE(driver.job.OpenInput());
        driver.DesktopPreset(0, true);
        driver.video.maxBFrames = 8;
        driver.video.bFrameAdaptive = BFrameAdaptive::kNone;   // always as many B-frames as allowed
        testsupport::StderrCapture capture;
        ASSERT_TRUE(driver.job.Configure());
        EXPECT_TRUE(driver.job.Run());
        capture.Stop();
        EXPECT_GT(driver.job.bFrameSizes.size(), CTranscodeJob::kQueuedBFrameEntries);
    }
    std::string messages;
    EXPECT_TRUE(mediachecks::DecodesCleanly(output, &messages)) << messages;
    const auto movie = mp4boxes::ReadMovie(output);
    ASSERT_TRUE(movie && movie->Find("vide"));
    ExpectDisplayOrderTable(*movie->Find("vide"), 90);
    ExpectSourceOrder(source, output);
}

// A fixed texture with fresh noise in every picture at a quantiser near 1: the pictures are alike
// enough for B-frames, and every access unit is larger than the buffers first hold.
TEST(TranscodeRun, AccessUnitsLargerThanTheBuffersAreKeptWhole)
{
    TempDir dir;
    const std::string source = dir.File("noise.mpg");
    const auto made = testsupport::RunProcess(
        {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "nullsrc=size=720x480:rate=30000/1001,geq=lum='mod(X*7919+Y*104729,200)+random(1)*24':cb=128:cr=128",
         "-f", "lavfi", "-i", "sine=sample_rate=48000", "-ac", "2", "-t", "0.4", "-c:v", "mpeg2video", "-q:v", "1",
         "-c:a", "mp2", "-f", "vob", source});
    ASSERT_EQ(made.exitStatus, 0) << made.errors;
    const std::string output = dir.File("large.mp4");
    std::size_t largest = 0;
    {
        Driver driver(source, output);
        ASSERT_TRUE(driver.job.OpenInput());
        driver.DesktopPreset(0, true);
        driver.video.rateFactor = 1;
        driver.video.qpMin = 1;
        driver.video.qpMax = 4;
        driver.video.maxBFrames = 2;
        driver.video.bFrameAdaptive = BFrameAdaptive::kNone;
        testsupport::StderrCapture capture;
        ASSERT_TRUE(driver.job.Configure());
        EXPECT_TRUE(driver.job.Run());
        capture.Stop();
        largest = std::max(driver.job.heldPFrame.size(), driver.job.bFrameData.size());
        EXPECT_GT(driver.job.heldPFrame.size(), CTranscodeJob::kHeldPFrameBytes);
        EXPECT_GT(driver.job.bFrameData.size(), CTranscodeJob::kBFrameDataBytes);
    }
    std::string messages;
    EXPECT_TRUE(mediachecks::DecodesCleanly(output, &messages)) << messages;
    const auto movie = mp4boxes::ReadMovie(output);
    ASSERT_TRUE(movie && movie->Find("vide"));
    const auto& sizes = movie->Find("vide")->sampleSizes;
    EXPECT_EQ(sizes.size(), 13u);   // 12 pictures and the zero-duration copy
    EXPECT_GT(*std::max_element(sizes.begin(), sizes.end()), CTranscodeJob::kHeldPFrameBytes);
    EXPECT_GT(largest, 0u);
}

// The console's lower level as a two-pass encode at x264's bit rate, the first pass's statistics
// going to `stats`, which must outlive the run.
void AskForTwoPasses(Driver& driver, const std::string& stats)
{
    ASSERT_TRUE(driver.job.OpenInput());
    ApplyConsolePreset(driver.job, 2);
    driver.video.passMode = PassMode::kFirst;
    driver.video.rcMode = RcMode::kBitRate;
    driver.video.statsPath = stats.c_str();
}

// A two-pass encode asks x264 for 1 kbit/s: the first pass runs and its statistics cover every
// picture (the pictures x264 held are encoded before it closes), but today's x264 refuses that
// target for a second pass, which the run reports rather than writing a file without pictures.
TEST(TranscodeRun, TwoPassEncodeRunsTheFirstPassAndReportsARefusedSecond)
{
    TempDir dir;
    const std::string source = Fixture("ntsc_4x3.mpg");
    const std::string output = dir.File("two-pass.mp4");
    const std::string stats = dir.File("stats.log");
    {
        Driver driver(source, output);
        AskForTwoPasses(driver, stats);
        testsupport::StderrCapture capture;
        ASSERT_TRUE(driver.job.Configure());
        EXPECT_FALSE(driver.job.Run());
        const auto trace = Lines(capture.Stop());
        EXPECT_EQ(Count(trace, "sys: 1st-pass video processing "), 30u);
        EXPECT_EQ(Count(trace, "sys: 1st-pass video processing 30"), 1u);
        EXPECT_EQ(Count(trace, "dec: EOF done!!"), 1u);
        EXPECT_EQ(Count(trace, "qlm: error: the second pass cannot start"), 1u);
        EXPECT_EQ(Count(trace, "sys: video processing "), 0u);
        EXPECT_EQ(driver.video.passMode, PassMode::kSecond);
        EXPECT_EQ(driver.job.videoFrameCount, 0);
    }
    // One line of statistics per picture, after the options line.
    const std::string written = testsupport::ReadWholeFile(stats);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 31);
    const auto movie = mp4boxes::ReadMovie(output);
    ASSERT_TRUE(movie);
    EXPECT_TRUE(movie->tracks.empty());
}

// The second pass opens the input again. An input deleted meanwhile (the first pass still read
// it through its open file) is reported as the reason, and the run fails, rather than a file
// without pictures called finished.
TEST(TranscodeRun, SecondPassReportsAnInputThatHasGone)
{
    TempDir dir;
    const std::string source = dir.File("going.mpg");
    std::filesystem::copy_file(Fixture("ntsc_4x3.mpg"), source);
    const std::string output = dir.File("two-pass.mp4");
    const std::string stats = dir.File("stats.log");
    {
        Driver driver(source, output);
        AskForTwoPasses(driver, stats);
        ASSERT_TRUE(driver.job.Configure());
        ASSERT_TRUE(std::filesystem::remove(source));
        testsupport::StderrCapture capture;
        EXPECT_FALSE(driver.job.Run());
        const auto trace = Lines(capture.Stop());
        EXPECT_EQ(Count(trace, "sys: 1st-pass video processing 30"), 1u);
        EXPECT_EQ(Count(trace, "qlm: error: the second pass cannot start, the input cannot be read again"), 1u);
        EXPECT_EQ(Count(trace, "qlm: error: the second pass cannot start, the H.264 encoder"), 0u);
        EXPECT_EQ(Count(trace, "sys: video processing "), 0u);
    }
    const auto movie = mp4boxes::ReadMovie(output);
    ASSERT_TRUE(movie);
    EXPECT_TRUE(movie->tracks.empty());
}

TEST(TranscodeRun, StopDuringAFirstPassEndsTheRunWithoutSamples)
{
    TempDir dir;
    const std::string output = dir.File("stopped.mp4");
    {
        Driver driver(Fixture("ntsc_4x3.mpg"), output);
        const std::string stats = dir.File("stats.log");
        AskForTwoPasses(driver, stats);
        ASSERT_TRUE(driver.job.Configure());
        driver.job.RequestStop();
        testsupport::StderrCapture capture;
        EXPECT_FALSE(driver.job.Run());
        const auto trace = Lines(capture.Stop());
        EXPECT_EQ(trace, std::vector<std::string>{"sys: interrupted"});
    }
    const auto movie = mp4boxes::ReadMovie(output);
    ASSERT_TRUE(movie);
    EXPECT_TRUE(movie->tracks.empty());
}

TEST(TranscodeRun, StopBeforeTheMainPassStillFinishesTheRun)
{
    TempDir dir;
    const std::string output = dir.File("stopped.mp4");
    {
        Driver driver(Fixture("ntsc_4x3.mpg"), output);
        ASSERT_TRUE(driver.job.OpenInput());
        ApplyConsolePreset(driver.job, 2);
        ASSERT_TRUE(driver.job.Configure());
        driver.job.RequestStop();
        testsupport::StderrCapture capture;
        EXPECT_TRUE(driver.job.Run());
        const auto trace = Lines(capture.Stop());
        EXPECT_EQ(trace, (std::vector<std::string>{"sys: interrupted", "sys: done - video pts 0", "sys: FPS 0.00"}));
    }
    // A movie without samples: the muxer leaves the empty tracks out, and ffprobe opens it.
    const auto movie = mp4boxes::ReadMovie(output);
    ASSERT_TRUE(movie);
    EXPECT_TRUE(movie->tracks.empty());
    EXPECT_EQ(testsupport::RunProcess({"ffprobe", "-v", "error", output}).exitStatus, 0);
}

// Further inputs are joined into one stream; one that cannot be opened is skipped. Only the
// very first sample of a B-frame movie may last 0 (the copy of its first intra frame): one
// later in the track would make the next write fail.
TEST(TranscodeRun, FurtherInputsAreJoinedOn)
{
    struct Case {
        const char* name;
        const char* first;
        bool bFrames;
        int taken;                 // pictures taken in from both inputs
        std::int64_t pictures;     // as decoded, the zero-duration copy included
        double seconds;            // of sound
    };
    // The longer first input gets its first intra frame out of the encoder before the join, so
    // that the scene cut at the join starts another one.
    for (const Case& c : {Case{"without B-frames", "ntsc_4x3.mpg", false, 60, 60, 2.0},
                          Case{"with B-frames", "small_4s.mpg", true, 150, 151, 5.0}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string output = dir.File("joined.mp4");
        const std::string second = Fixture("ntsc_16x9.mpg");
        const std::string missing = dir.File("missing.mpg");
        const char* further[3] = {nullptr, second.c_str(), missing.c_str()};
        {
            Driver driver(Fixture(c.first), output);
            ASSERT_TRUE(driver.job.OpenInput());
            if (c.bFrames)
                driver.DesktopPreset(1, true);
            else
                ApplyConsolePreset(driver.job, 2);
            driver.job.options->inputCount = 3;
            driver.job.options->inputPaths = further;
            testsupport::StderrCapture capture;
            ASSERT_TRUE(driver.job.Configure());
            EXPECT_TRUE(driver.job.Run());
            const auto trace = Lines(capture.Stop());
            EXPECT_EQ(Count(trace, "ffmpeg: EOF done!!"), 2u);
            EXPECT_EQ(Count(trace, "qlm: input " + missing + " cannot be opened, skipped"), 1u);
            EXPECT_EQ(Count(trace, "sys: video processing " + std::to_string(c.taken)), 1u);
            EXPECT_EQ(Count(trace, "sys: video processing " + std::to_string(c.taken + 1)), 0u);
            EXPECT_EQ(Count(trace, "mp4: "), Count(trace, "mp4: create file"));
        }
        std::string messages;
        EXPECT_TRUE(mediachecks::DecodesCleanly(output, &messages)) << messages;
        EXPECT_EQ(mediachecks::DecodedFrameCount(output, "v:0"), c.pictures);
        const auto movie = mp4boxes::ReadMovie(output);
        ASSERT_TRUE(movie && movie->Find("soun") && movie->Find("vide"));
        const auto& video = movie->Find("vide")->durations;
        ASSERT_EQ(static_cast<std::int64_t>(video.size()), c.pictures);
        EXPECT_EQ(std::count(video.begin(), video.end(), 0u), c.bFrames ? 1 : 0);
        const auto& durations = movie->Find("soun")->durations;
        const double audioSeconds = std::accumulate(durations.begin(), durations.end(), 0.0) / 48000;
        EXPECT_NEAR(audioSeconds, c.seconds, 0.1);
    }
}

// The same movie with the same settings gives the same bytes, B-frames included, also while
// another thread keeps a core busy and x264's threads get the processor at other moments.
TEST(TranscodeRun, TheSameEncodeGivesTheSameBytes)
{
    std::string first;
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        TempDir dir;
        const std::string output = dir.File("again.mp4");
        std::atomic<bool> busy{run % 2 == 1};
        std::thread spinner([&busy] {
            volatile unsigned sink = 0;
            while (busy.load())
                sink = sink + 1;
        });
        {
            Driver driver(Fixture("small_4s.mpg"), output);
            ASSERT_TRUE(driver.job.OpenInput());
            driver.DesktopPreset(0, true);
            testsupport::StderrCapture capture;
            ASSERT_TRUE(driver.job.Configure());
            EXPECT_TRUE(driver.job.Run());
            capture.Stop();
        }
        busy.store(false);
        spinner.join();
        const auto hashed = testsupport::RunProcess(
            {"ffmpeg", "-nostdin", "-v", "error", "-i", output, "-map", "0:v", "-c", "copy", "-f", "md5", "-"});
        ASSERT_FALSE(hashed.output.empty());
        if (run == 0)
            first = hashed.output;
        EXPECT_EQ(hashed.output, first);
    }
}

// A picture that cannot be prepared (here: no resampler for the resize) is encoded as the one
// before it, black for the first, so that no picture and no duration goes missing.
TEST(TranscodeRun, PicturesThatCannotBePreparedAreRepeatedNotLost)
{
    TempDir dir;
    const std::string output = dir.File("repeated.mp4");
    {
        Driver driver(Fixture("ntsc_4x3.mpg"), output);
        ASSERT_TRUE(driver.job.OpenInput());
        ApplyConsolePreset(driver.job, 2);
        testsupport::StderrCapture capture;
        ASSERT_TRUE(driver.job.Configure());
        EXPECT_NE(driver.job.decoder->SetupResize(0, 0), 0);   // fails, and leaves no resampler
        driver.job.options->resize = 1;
        EXPECT_TRUE(driver.job.Run());
        const auto trace = Lines(capture.Stop());
        EXPECT_EQ(Count(trace, "sys: picture 1 could not be prepared, the previous one is repeated"), 1u);
    }
    EXPECT_EQ(mediachecks::DecodedFrameCount(output, "v:0"), 30);
    const auto movie = mp4boxes::ReadMovie(output);
    ASSERT_TRUE(movie && movie->Find("vide"));
    const auto& durations = movie->Find("vide")->durations;
    EXPECT_EQ(std::accumulate(durations.begin(), durations.end(), std::uint64_t{0}), 30u * kNtscFrame);
}

// An encoder that refuses its settings stops the encode before the file is made.
TEST(TranscodeRun, ConfigureFailsWhenTheVideoEncoderRefusesItsSettings)
{
    TempDir dir;
    const std::string output = dir.File("odd.mp4");
    Driver driver(Fixture("ntsc_4x3.mpg"), output);
    ASSERT_TRUE(driver.job.OpenInput());
    ApplyConsolePreset(driver.job, 2);
    driver.job.options->outputWidth += 1;   // 4:2:0 needs even sizes
    testsupport::StderrCapture capture;
    EXPECT_FALSE(driver.job.Configure());
    const auto trace = Lines(capture.Stop());
    const std::string size =
        std::to_string(driver.job.options->outputWidth) + " x " + std::to_string(driver.job.options->outputHeight);
    EXPECT_EQ(Count(trace, "qlm: error: the H.264 encoder refused the settings for " + size), 1u)
        << ::testing::PrintToString(trace);
    EXPECT_FALSE(testsupport::FileExists(output));
}

// Video switched off: pictures are decoded but neither counted nor encoded, and the file has
// only its audio track.
// With video switched off the pictures are decoded and dropped, their durations with them: the
// duration queue keeps the size the job gave it, however long the movie.
TEST(TranscodeRun, VideoSwitchedOffLeavesTheVideoTrackOut)
{
    TempDir dir;
    const std::string output = dir.File("audio.mp4");
    {
        Driver driver(Fixture("small_4s.mpg"), output);
        ASSERT_TRUE(driver.job.OpenInput());
        ApplyConsolePreset(driver.job, 2);
        driver.job.options->videoEnabled = 0;
        testsupport::StderrCapture capture;
        ASSERT_TRUE(driver.job.Configure());
        const std::int32_t capacity = driver.job.decoder->Timing().Capacity();
        EXPECT_TRUE(driver.job.Run());
        const auto trace = Lines(capture.Stop());
        EXPECT_EQ(Count(trace, "sys: video processing"), 0u);
        EXPECT_EQ(driver.job.decoder->Timing().Overruns(), 0);
        EXPECT_EQ(driver.job.decoder->Timing().Capacity(), capacity);
    }
    const auto movie = mp4boxes::ReadMovie(output);
    ASSERT_TRUE(movie);
    EXPECT_FALSE(movie->Find("vide"));
    EXPECT_TRUE(movie->Find("soun"));
    EXPECT_TRUE(mediachecks::DecodesCleanly(output));
}

}  // namespace
