// Stopping the console program at any moment: SIGINT or SIGTERM before the first packet, at
// pictures spread over the whole encode (chosen at random with a fixed seed, so every run tries
// the same points) and while the encoders are being drained. Each stop leaves a finished file
// that decodes without error and holds what the trace shows was taken.
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "MediaChecks.h"
#include "TestSupport.h"

namespace {

using testsupport::Fixture;
using testsupport::SignalledRun;
using testsupport::TempDir;
using testsupport::TraceTail;

constexpr int kSourcePictures = 120;   // small_4s.mpg: 4 s at 29.97

struct StopPoint {
    std::string trigger;   // the trace line after which the signal is sent
    int signal;
};

// 20 points: before the first packet, 16 pictures drawn at random across the encode, and the
// start of the video and of the audio drain. Every fourth point uses SIGTERM.
std::vector<StopPoint> StopPoints()
{
    std::vector<std::string> triggers{"qlm: init decode codec\n"};
    std::mt19937 generator(20261215);
    std::uniform_int_distribution<int> picture(1, kSourcePictures - 1);
    std::set<int> chosen;
    while (chosen.size() < 16)
        chosen.insert(picture(generator));
    for (int number : chosen)
        triggers.push_back("sys: video processing " + std::to_string(number) + "\n");
    triggers.push_back("qlm: flushing video\n");
    triggers.push_back("qlm: flushing audio\n");
    triggers.push_back("sys: video processing " + std::to_string(kSourcePictures) + "\n");

    std::vector<StopPoint> points;
    for (std::size_t i = 0; i < triggers.size(); ++i)
        points.push_back({triggers[i], i % 4 == 3 ? SIGTERM : SIGINT});
    return points;
}

// A file without samples (the stop came before the first one) holds no stream to decode: it
// must still open without any complaint.
void ExpectFinishedFile(const std::string& output, int picturesTaken)
{
    ASSERT_TRUE(testsupport::FileExists(output));
    if (picturesTaken == 0) {
        const auto probed = testsupport::RunProcess({"ffprobe", "-v", "error", output});
        EXPECT_EQ(probed.exitStatus, 0);
        EXPECT_EQ(probed.errors, "");
        return;
    }
    std::string messages;
    EXPECT_TRUE(mediachecks::DecodesCleanly(output, &messages)) << messages;
    EXPECT_EQ(mediachecks::DecodedFrameCount(output, "v:0"), picturesTaken);
    EXPECT_GT(mediachecks::DecodedAudioSamples(output), 0);
}

TEST(Stops, EveryStopLeavesAFinishedFile)
{
    const std::string input = Fixture("small_4s.mpg");
    const std::vector<StopPoint> points = StopPoints();
    ASSERT_EQ(points.size(), 20u);
    for (const StopPoint& point : points) {
        SCOPED_TRACE(std::string(strsignal(point.signal)) + " after " + point.trigger);
        TempDir dir;
        const SignalledRun run = testsupport::RunAndSignal({QUILLMAR_DOS_PATH, input}, dir.Path(), point.trigger,
                                                           {point.signal});
        ASSERT_TRUE(run.triggered) << TraceTail(run.trace);
        ASSERT_EQ(run.signal, 0) << TraceTail(run.trace);
        EXPECT_EQ(run.exitStatus, 0) << TraceTail(run.trace);
        ExpectFinishedFile(dir.File("output.mp4"), testsupport::LastPictureTaken(run.trace));
    }
}

// A second signal, of either kind, ends the program at once, by the signal's default action.
// Larger pictures and 40 of them in the encoder, so that the drain after the first signal
// outlasts the 50 ms before the second.
TEST(Stops, SecondSignalEndsAtOnce)
{
    const std::string input = Fixture("pal_6s.mpg");
    for (const auto& signals : {std::vector<int>{SIGTERM, SIGTERM}, std::vector<int>{SIGINT, SIGTERM}}) {
        TempDir dir;
        const SignalledRun run =
            testsupport::RunAndSignal({QUILLMAR_DOS_PATH, input}, dir.Path(), "sys: video processing 40\n", signals);
        EXPECT_EQ(run.signal, signals[1]);
        EXPECT_EQ(run.trace.find("sys: done - video pts"), std::string::npos);
    }
}

}  // namespace
