// The job object: initial values, components, opening, stopping and the display figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "MediaChecks.h"
#include "TestSupport.h"
#include "engine/QualityPreset.h"
#include "engine/JobComponents.h"
#include "engine/TranscodeJob.h"
#include "ffmpeg/FfmpegError.h"

namespace {

using testsupport::Fixture;
using testsupport::StderrCapture;
using testsupport::TraceLines;

// Options and buffers exist from construction, while the four components stay null until
// CreateComponents. The figures must already answer 0 in that state, because a display may ask
// before anything is opened.
TEST(TranscodeJob, StartsWithTheInitialOptionsAndNoComponents)
{
    CTranscodeJob job;
    const JobOptions& options = *job.options;
    EXPECT_EQ(options.inputCount, 0);
    EXPECT_EQ(options.inputPaths, nullptr);
    EXPECT_EQ(options.outputPath, nullptr);
    EXPECT_EQ(options.highProfile, 0);
    EXPECT_EQ(options.outputWidth, 0);
    EXPECT_EQ(options.resize, 0);
    EXPECT_EQ(options.deinterlace, 1);
    EXPECT_EQ(options.videoEnabled, 1);
    EXPECT_EQ(options.audioEnabled, 1);
    EXPECT_EQ(options.useBFrames, 0);
    EXPECT_EQ(options.colourBoost, 1);
    EXPECT_EQ(options.allFramesSync, 0);
    EXPECT_EQ(options.startDelay, 0);
    EXPECT_TRUE(job.running.load());
    EXPECT_EQ(job.videoFrameCount, 0);
    EXPECT_EQ(job.videoPts, 0);
    EXPECT_EQ(job.heldPFrameSize, 0);
    EXPECT_EQ(job.bFrameCount, 0);
    EXPECT_EQ(job.bFrameDataSize, 0);
    // The containers are allocated at their starting size while the separate size fields above say
    // 0 bytes are in use. A container's size() is therefore room, not content.
    EXPECT_EQ(job.heldPFrame.size(), CTranscodeJob::kHeldPFrameBytes);
    EXPECT_EQ(job.bFrameData.size(), CTranscodeJob::kBFrameDataBytes);
    EXPECT_FALSE(job.decoder || job.encoder || job.aacEncoder || job.writer);
    EXPECT_EQ(job.CurrentFps(), 0.0);
    EXPECT_EQ(job.ProgressPermille(), 0);
}

// The join comes before the load, so the result does not depend on timing: running starts true and
// must be false once RequestStop has returned on the other thread.
TEST(TranscodeJob, StopIsRequestedFromAnotherThread)
{
    CTranscodeJob job;
    std::thread stopper([&job] { job.RequestStop(); });
    stopper.join();
    EXPECT_FALSE(job.running.load());
}

// The records a front end owns, wired into a job as the front end wires them; the input and
// output names must outlive the job.
struct FrontEndRecords {
    const char* paths[2] = {nullptr, nullptr};
    VideoSettings video{};
    AudioSettings audio{};

    // The job is handed the addresses of paths, video and audio, so this object must outlive the
    // job as well and must not be moved or copied while wired.
    void Wire(CTranscodeJob& job, const std::string& input, const std::string& output)
    {
        job.CreateComponents();
        paths[0] = input.c_str();
        job.pathList = paths;
        job.videoSettings = &video;
        job.audioSettings = &audio;
        job.options->outputPath = output.c_str();
    }
};

// While Run goes on, the desktop's display threads read the figures and a stop press asks for
// the stop, each from a thread of its own; the run then ends with a finished file.
TEST(TranscodeJob, FiguresAndStopFromOtherThreadsDuringARun)
{
    FrontEndRecords records;
    const std::string input = Fixture("pal_6s.mpg");
    testsupport::TempDir dir;
    const std::string output = dir.File("stopped.mp4");
    // Plain variables suffice here and for someRate: only the display thread writes them during
    // the run, and they are read after its join.
    std::int32_t highestProgress = 0;
    double someRate = 0;
    std::string trace;
    {
        // The inner scope ends the job before the output is examined, while the records and names
        // declared outside it are still alive.
        CTranscodeJob job;
        records.Wire(job, input, output);
        ASSERT_TRUE(job.OpenInput());
        ApplyQualityPreset(&job, 0);
        ASSERT_TRUE(job.Configure());

        std::atomic<bool> runEnded{false};
        std::thread display([&] {
            while (!runEnded.load()) {
                highestProgress = std::max(highestProgress, job.ProgressPermille());
                someRate = std::max(someRate, job.CurrentFps());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::thread stopper([&] {
            // Waits for 300 permille, that is 30 % of the input. The runEnded test lets the loop
            // finish if the run ends earlier, for instance on a failure; otherwise the join below
            // would hang.
            while (job.ProgressPermille() < 300 && !runEnded.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            job.RequestStop();
        });
        StderrCapture capture;
        // A stop during the main pass counts as success: Run returns true, and the interruption
        // shows only in the trace.
        EXPECT_TRUE(job.Run());
        trace = capture.Stop();
        // Set before the joins because the display loop has no other way out. Both threads hold
        // references to the job, so they are joined before its components are closed and
        // destroyed.
        runEnded.store(true);
        display.join();
        stopper.join();
        // Closing comes before the checks on the output below, which need a finished file.
        EXPECT_TRUE(job.CloseComponents());
        job.DestroyComponents();
    }
    EXPECT_NE(trace.find("sys: interrupted\n"), std::string::npos);
    EXPECT_GE(highestProgress, 300);
    // Staying below 1000 shows that the stop cut the run short instead of arriving after the whole
    // input was done.
    EXPECT_LT(highestProgress, 1000);
    EXPECT_GE(someRate, 0.0);
    std::string messages;
    EXPECT_TRUE(mediachecks::DecodesCleanly(output, &messages)) << messages;
    EXPECT_GT(mediachecks::DecodedFrameCount(output, "v:0"), 0);
}

// The decoder is replaced for each further input while the display threads keep reading the
// figures, as fast as they can: they read the job's own copies, never the decoder (which
// ThreadSanitizer would report as a race, and AddressSanitizer as a use after free).
TEST(TranscodeJob, FiguresStayReadableWhileFurtherInputsReplaceTheDecoder)
{
    FrontEndRecords records;
    const std::string first = Fixture("ntsc_4x3.mpg");
    const std::string second = Fixture("ntsc_16x9.mpg");
    // Entry 0 stays null because the first input comes from pathList; the further ones start at
    // index 1. inputCount includes the first, so 3 means first, second, first again.
    const char* further[3] = {nullptr, second.c_str(), first.c_str()};
    testsupport::TempDir dir;
    const std::string output = dir.File("joined.mp4");
    std::atomic<std::int32_t> reads{0};
    {
        CTranscodeJob job;
        records.Wire(job, first, output);
        ASSERT_TRUE(job.OpenInput());
        ApplyQualityPreset(&job, 0);
        job.options->inputCount = 3;
        job.options->inputPaths = further;
        ASSERT_TRUE(job.Configure());
        std::atomic<bool> runEnded{false};
        std::thread display([&] {
            while (!runEnded.load()) {
                // Read once into a local so that both bounds are checked against the same value
                // while the run keeps changing it.
                const std::int32_t permille = job.ProgressPermille();
                EXPECT_GE(permille, 0);
                EXPECT_LE(permille, 1000);
                EXPECT_GE(job.CurrentFps(), 0.0);
                reads.fetch_add(1);
            }
        });
        StderrCapture capture;
        EXPECT_TRUE(job.Run());
        const std::string trace = capture.Stop();
        runEnded.store(true);
        display.join();
        // Counts every exclamation mark in the raw trace, so a new message containing one would
        // break this check too.
        EXPECT_EQ(std::count(trace.begin(), trace.end(), '!'), 3 * 2);   // three "EOF done!!" lines
        EXPECT_TRUE(job.CloseComponents());
        job.DestroyComponents();
    }
    // Guards against an empty pass: without enough reads the display loop would have tested
    // nothing alongside the run.
    EXPECT_GT(reads.load(), 10);
    // Three inputs of 30 pictures each. useBFrames is left at 0, so there is no zero-duration copy
    // of the first picture to make it 91.
    EXPECT_EQ(mediachecks::DecodedFrameCount(output, "v:0"), 90);
}

// The whole front-end sequence up to the preset, then closing and destroying in their order.
TEST(TranscodeJob, OpensConfiguresAndTearsDownInOrder)
{
    const char* pathList[2] = {nullptr, nullptr};
    VideoSettings video{};
    AudioSettings audio{};
    const std::string path = Fixture("ntsc_16x9.mpg");
    CTranscodeJob job;
    ASSERT_TRUE(job.CreateComponents());
    ASSERT_TRUE(job.decoder && job.encoder && job.aacEncoder && job.writer);
    job.pathList = pathList;
    job.videoSettings = &video;
    job.audioSettings = &audio;
    // Filled in after job.pathList was set, which works because the job points to this array; the
    // entry only has to be there by OpenInput.
    pathList[0] = path.c_str();

    StderrCapture openTrace;
    ASSERT_TRUE(job.OpenInput());
    const auto opened = TraceLines(openTrace.Stop());
    EXPECT_EQ(opened.front(), "qlm: init decode codec");
    EXPECT_EQ(opened.back(), "ffmpeg: parsing media OK");
    EXPECT_EQ(job.decoder->SetupResize(854, 480), 0);   // the decoders were opened as well

    // Must precede the preset, which takes it into account when it fills in maxBFrames, checked
    // below.
    job.options->useBFrames = 1;
    ASSERT_TRUE(ApplyQualityPreset(&job, 1));
    EXPECT_EQ(job.options->outputWidth, 854);
    EXPECT_EQ(job.options->outputHeight, 480);
    EXPECT_EQ(video.maxBFrames, 2);
    EXPECT_EQ(audio.bitrateKbps, 160);
    EXPECT_EQ(job.CurrentFps(), 0.0);       // nothing read yet
    EXPECT_EQ(job.ProgressPermille(), 0);

    StderrCapture closeTrace;
    // Configure was never called and no output path was set, yet closing must still succeed and
    // trace its lines.
    EXPECT_TRUE(job.CloseComponents());
    const auto closed = TraceLines(closeTrace.Stop());
    // An ASSERT, since the indexing below needs all six lines. The third is compared by prefix
    // only because figures follow it.
    ASSERT_EQ(closed.size(), 6u);
    EXPECT_EQ(closed[0], "mp4: closed");
    EXPECT_EQ(closed[1], "x264: codec closed");
    EXPECT_EQ(closed[2].rfind("ffmpeg: done - video duration", 0), 0u);
    EXPECT_EQ(closed[5], "ffmpeg: codec closed");

    StderrCapture destroyTrace;
    EXPECT_TRUE(job.DestroyComponents());
    // The exact list fixes the order of destruction; the decoder goes too, as the null check below
    // shows, but without a line here.
    EXPECT_EQ(TraceLines(destroyTrace.Stop()),
              (std::vector<std::string>{"x264: object deleted", "faac: object deleted", "mp4: object deleted"}));
    EXPECT_FALSE(job.decoder || job.encoder || job.aacEncoder || job.writer);
    EXPECT_TRUE(job.DestroyComponents());   // nothing left: harmless
}

TEST(TranscodeJob, OpenInputFailsWithoutAUsableInput)
{
    const char* pathList[2] = {"/nonexistent/movie.m2p", nullptr};
    CTranscodeJob job;
    job.CreateComponents();
    job.pathList = pathList;
    StderrCapture trace;
    EXPECT_FALSE(job.OpenInput());
    // The reason is built with the same FfmpegErrorText call instead of a literal, so the test
    // does not depend on the wording of the system's error text.
    EXPECT_EQ(TraceLines(trace.Stop()),
              (std::vector<std::string>{"qlm: init decode codec", std::string("Couldn't open input file: /nonexistent/movie.m2p: ") +
                                                                      FfmpegErrorText(AVERROR(ENOENT)).text}));

    // With no decoder created, OpenInput must return false instead of using the null pointer.
    CTranscodeJob withoutComponents;
    withoutComponents.pathList = pathList;
    StderrCapture quiet;
    EXPECT_FALSE(withoutComponents.OpenInput());
    quiet.Stop();
}

}  // namespace
