// QuillmarDOS as a user runs it: usage, exit status, "output.mp4" checked by ffprobe, a full
// decode and our box reader, and the trace.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "MediaChecks.h"
#include "Mp4Boxes.h"
#include "TestSupport.h"
#include "ffmpeg/FfmpegError.h"

namespace {

using testsupport::Fixture;
using testsupport::ProcessResult;
using testsupport::TempDir;
using testsupport::TraceLines;

ProcessResult RunConsole(const TempDir& workingDirectory, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), QUILLMAR_DOS_PATH);
    return testsupport::RunProcess(arguments, workingDirectory.Path(), 60);
}

TEST(ConsoleProgram, WithoutArgumentsPrintsTheUsageLine)
{
    TempDir dir;
    const ProcessResult result = RunConsole(dir, {});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.errors, "usage: Quillmar inputfile.m2p\n");
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(testsupport::FileExists(dir.File("output.mp4")));
}

TEST(ConsoleProgram, UnusableInputsEndWithStatusOneAndNoOutput)
{
    TempDir dir;
    const std::string empty = dir.File("empty.m2p");
    testsupport::WriteFile(empty, "");
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {dir.File("missing.m2p"),
         "Couldn't open input file: " + dir.File("missing.m2p") + ": " + FfmpegErrorText(AVERROR(ENOENT)).text},
        {empty, "Couldn't open input file: " + empty + ": " + FfmpegErrorText(AVERROR_INVALIDDATA).text},
        {dir.Path(), "Couldn't open input file: " + dir.Path() + ": " + FfmpegErrorText(AVERROR(EISDIR)).text},
        {Fixture("unknown_codec.avi"), "ffmpeg: error: no decoder for the video codec none"},
        {Fixture("aac_bad_config.mp4"), "qlm: error: " + Fixture("aac_bad_config.mp4") + " cannot be decoded"},
        {Fixture("video_only.mpg"), "ffmpeg: audio codec is unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ProcessResult result = RunConsole(dir, {c.path, "high"});
        EXPECT_EQ(result.exitStatus, 1);
        const auto trace = TraceLines(result.errors);
        ASSERT_GE(trace.size(), 5u);
        EXPECT_EQ(trace.front(), "qlm: init decode codec");
        // The reason, then the components are destroyed before the program ends.
        EXPECT_EQ(trace[trace.size() - 4], c.reason);
        EXPECT_EQ(std::vector<std::string>(trace.end() - 3, trace.end()),
                  (std::vector<std::string>{"x264: object deleted", "faac: object deleted", "mp4: object deleted"}));
        EXPECT_FALSE(testsupport::FileExists(dir.File("output.mp4")));
    }
}

// The output is created over "output.mp4": when that is the input, under any spelling or
// through a link, the encode is refused and the movie stays as it was.
TEST(ConsoleProgram, AnInputNamedOutputIsNotOverwritten)
{
    const std::string movie = testsupport::ReadWholeFile(Fixture("small_4s.mpg"));
    struct Case {
        const char* name;
        const char* argument;
        void (*prepare)(const TempDir& dir);
    };
    const Case cases[] = {
        {"the name itself", "output.mp4", [](const TempDir&) {}},
        {"another spelling", "./output.mp4", [](const TempDir&) {}},
        {"a symbolic link", "link.mpg",
         [](const TempDir& dir) { std::filesystem::create_symlink("output.mp4", dir.File("link.mpg")); }},
        {"a hard link", "hard.mpg",
         [](const TempDir& dir) { std::filesystem::create_hard_link(dir.File("output.mp4"), dir.File("hard.mpg")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        testsupport::WriteFile(dir.File("output.mp4"), movie);
        c.prepare(dir);
        const ProcessResult result = RunConsole(dir, {c.argument});
        EXPECT_EQ(result.exitStatus, 1);
        const auto trace = TraceLines(result.errors);
        EXPECT_NE(std::find(trace.begin(), trace.end(),
                            "qlm: error: the output output.mp4 is the input " + std::string(c.argument) +
                                ", choose another name"),
                  trace.end())
            << testsupport::TraceTail(result.errors);
        EXPECT_TRUE(testsupport::ReadWholeFile(dir.File("output.mp4")) == movie);
    }
}

// Runs the console program on `input` and sends it `interrupts` SIGINTs (50 ms apart) once its
// trace shows picture `afterPictures`; returns how it ended and its whole trace.
testsupport::SignalledRun RunAndInterrupt(const TempDir& dir, const std::string& input, int afterPictures,
                                          int interrupts)
{
    return testsupport::RunAndSignal({QUILLMAR_DOS_PATH, input}, dir.Path(),
                                     "sys: video processing " + std::to_string(afterPictures) + "\n",
                                     std::vector<int>(static_cast<std::size_t>(interrupts), SIGINT));
}

// Duration of a track in seconds, from its sample table.
double TrackSeconds(const mp4boxes::Track& track)
{
    std::uint64_t ticks = 0;
    for (std::uint32_t duration : track.durations)
        ticks += duration;
    return static_cast<double>(ticks) / track.mediaTimeScale;
}

// How long a player presents the track: its edit list's length, else all of its samples.
double PresentedSeconds(const mp4boxes::Movie& movie, const mp4boxes::Track& track)
{
    if (track.edits.empty())
        return TrackSeconds(track);
    std::uint64_t ticks = 0;
    for (const mp4boxes::Track::Edit& edit : track.edits)
        ticks += edit.segmentDuration;
    return static_cast<double>(ticks) / movie.timeScale;
}

// The sound track skips the AAC encoder's priming, and only that, with one edit; its samples
// last the priming plus what is presented.
void ExpectPrimingSkipped(const mp4boxes::Movie& movie, const mp4boxes::Track& audio)
{
    ASSERT_EQ(audio.edits.size(), 1u);
    EXPECT_EQ(audio.edits[0].mediaTime, 1024);
    EXPECT_NEAR(TrackSeconds(audio) - 1024.0 / audio.mediaTimeScale, PresentedSeconds(movie, audio), 1.0 / 48000);
}

TEST(ConsoleProgram, EachLevelConvertsTheWholeMovie)
{
    TempDir dir;
    const std::string path = Fixture("ntsc_16x9.mpg");
    const std::int64_t sourcePictures = mediachecks::DecodedFrameCount(path, "v:0");
    const double sourceAudioSeconds = static_cast<double>(mediachecks::DecodedAudioSamples(path)) / 48000;
    ASSERT_GT(sourcePictures, 20);
    struct Case {
        std::vector<std::string> arguments;
        std::string size;
        std::string pixelShape;
        std::string profile;
        std::string audioBitRate;
    };
    // High Profile keeps the source's pixel shape; the other levels resize to square pixels.
    const Case cases[] = {
        {{path}, "854x480", "1:1", "Main", "128"},
        {{path, "x"}, "854x480", "1:1", "Main", "160"},
        {{path, "x", "y"}, "720x480", "32:27", "High", "160"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.size());
        const ProcessResult result = RunConsole(dir, c.arguments);
        ASSERT_EQ(result.exitStatus, 0) << result.errors;
        const auto trace = TraceLines(result.errors);
        EXPECT_EQ(trace.front(), "qlm: init decode codec");
        EXPECT_NE(std::find(trace.begin(), trace.end(), "ffmpeg: EOF done!!"), trace.end());
        EXPECT_TRUE(std::any_of(trace.begin(), trace.end(),
                                [](const std::string& line) { return line.rfind("sys: done - video pts ", 0) == 0; }));
        // The console shows no frame rate at the end.
        EXPECT_TRUE(std::none_of(trace.begin(), trace.end(),
                                 [](const std::string& line) { return line.rfind("sys: FPS", 0) == 0; }));
        EXPECT_EQ(std::vector<std::string>(trace.end() - 3, trace.end()),
                  (std::vector<std::string>{"x264: object deleted", "faac: object deleted", "mp4: object deleted"}));

        const std::string output = dir.File("output.mp4");
        std::string messages;
        EXPECT_TRUE(mediachecks::DecodesCleanly(output, &messages)) << messages;
        auto video = mediachecks::StreamInfo(output, "v:0", "codec_name,width,height,sample_aspect_ratio,profile");
        EXPECT_EQ(video["codec_name"], "h264");
        EXPECT_EQ(video["width"] + "x" + video["height"], c.size);
        EXPECT_EQ(video["sample_aspect_ratio"], c.pixelShape);
        EXPECT_EQ(video["profile"], c.profile);
        auto audio = mediachecks::StreamInfo(output, "a:0", "codec_name,profile,sample_rate,channels,bit_rate");
        EXPECT_EQ(audio["codec_name"], "aac");
        EXPECT_EQ(audio["profile"], "LC");
        EXPECT_EQ(audio["sample_rate"], "48000");
        EXPECT_EQ(audio["channels"], "2");
        EXPECT_EQ(mediachecks::DecodedFrameCount(output, "v:0"), sourcePictures);

        const auto movie = mp4boxes::ReadMovie(output);
        ASSERT_TRUE(movie);
        const mp4boxes::Track* videoTrack = movie->Find("vide");
        const mp4boxes::Track* audioTrack = movie->Find("soun");
        ASSERT_TRUE(videoTrack && audioTrack);
        EXPECT_EQ(videoTrack->durations.size(), static_cast<std::size_t>(sourcePictures));
        EXPECT_NEAR(TrackSeconds(*videoTrack), sourcePictures * 1001.0 / 30000, 1001.0 / 30000);
        // The sound starts with the first picture: the MP2 sound before it is dropped.
        EXPECT_NEAR(PresentedSeconds(*movie, *audioTrack), sourceAudioSeconds, 1024.0 / 48000);
        EXPECT_FALSE(videoTrack->hasEditList);
        ExpectPrimingSkipped(*movie, *audioTrack);
    }
}

// Film carried at 29.97 with repeated fields comes out at its own 23.976: every picture lasts
// about 3754 ticks (20 fewer while the timing corrects its base), and picture and sound end
// together.
TEST(ConsoleProgram, SoftPulldownFilmComesOutAtFilmRate)
{
    TempDir dir;
    const ProcessResult result = RunConsole(dir, {Fixture("pulldown_film_12s.mpg")});
    ASSERT_EQ(result.exitStatus, 0) << result.errors;
    const std::string output = dir.File("output.mp4");
    EXPECT_TRUE(mediachecks::DecodesCleanly(output));
    const auto movie = mp4boxes::ReadMovie(output);
    ASSERT_TRUE(movie);
    const mp4boxes::Track* video = movie->Find("vide");
    const mp4boxes::Track* audio = movie->Find("soun");
    ASSERT_TRUE(video && audio);
    ASSERT_GT(video->durations.size(), 250u);
    for (std::size_t i = 0; i < video->durations.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(video->durations[i], 3714u);
        EXPECT_LE(video->durations[i], 3774u);
    }
    EXPECT_NEAR(TrackSeconds(*video), PresentedSeconds(*movie, *audio), 3754.0 / 90000);
    ExpectPrimingSkipped(*movie, *audio);
    // The stream itself claims no fixed rate, which its film frames would contradict: as the
    // CLI's header trace reads the SPS.
    const auto headers = testsupport::RunProcess({"ffmpeg", "-nostdin", "-v", "trace", "-i", output, "-map", "0:v",
                                                  "-c", "copy", "-bsf:v", "trace_headers", "-frames:v", "1", "-f",
                                                  "null", "-"});
    const auto flag = headers.errors.find("fixed_frame_rate_flag");
    ASSERT_NE(flag, std::string::npos);
    const std::string line = headers.errors.substr(flag, headers.errors.find('\n', flag) - flag);
    EXPECT_EQ(line.substr(line.rfind('=')), "= 0") << line;
}

// The encode cannot start when a track of the input cannot be written: one line says so, the
// status is 1, and a file of the output's name is left as it was.
TEST(ConsoleProgram, EncodeThatCannotWriteATrackIsNotStarted)
{
    struct Case {
        std::string name;
        std::string input;
        bool outputIsDirectory;
        std::string reason;
    };
    const Case cases[] = {
        {"sample rate without an AAC index", Fixture("rate_11000.mka"), false,
         "qlm: error: the AAC encoder cannot encode 11000 Hz with 1 channels at 128 kbit/s"},
        {"output cannot be created", Fixture("ntsc_4x3.mpg"), true, "mp4: cannot create file output.mp4: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string output = dir.File("output.mp4");
        if (c.outputIsDirectory)
            std::filesystem::create_directory(output);
        else
            testsupport::WriteFile(output, "an older file");
        const ProcessResult result = RunConsole(dir, {c.input});
        EXPECT_EQ(result.exitStatus, 1);
        const auto trace = TraceLines(result.errors);
        EXPECT_TRUE(std::any_of(trace.begin(), trace.end(),
                                [&](const std::string& line) { return line.rfind(c.reason, 0) == 0; }))
            << result.errors;
        EXPECT_NE(std::find(trace.begin(), trace.end(),
                            "qlm: error: " + c.input + " cannot be converted, the encode was not started"),
                  trace.end());
        EXPECT_EQ(std::find(trace.begin(), trace.end(), "ffmpeg: EOF done!!"), trace.end());
        if (!c.outputIsDirectory) {
            EXPECT_EQ(testsupport::ReadWholeFile(output), "an older file");
        }
    }
}

// Ctrl+C stops the encode where it is, and every picture taken in up to then is in a finished,
// playable file; the status is 0.
TEST(ConsoleProgram, InterruptFinishesTheFileWithThePicturesTakenIn)
{
    TempDir dir;
    const std::string input = Fixture("pal_6s.mpg");
    const testsupport::SignalledRun run = RunAndInterrupt(dir, input, 30, 1);
    EXPECT_EQ(run.exitStatus, 0) << testsupport::TraceTail(run.trace);
    EXPECT_NE(run.trace.find("sys: interrupted\n"), std::string::npos);
    EXPECT_EQ(run.trace.find("ffmpeg: EOF done!!"), std::string::npos);
    const int taken = testsupport::LastPictureTaken(run.trace);
    // The signal arrives while the program runs on; it stops within a few packets of it.
    EXPECT_GE(taken, 30);
    EXPECT_LT(taken, 80);
    const std::string output = dir.File("output.mp4");
    std::string messages;
    EXPECT_TRUE(mediachecks::DecodesCleanly(output, &messages)) << messages;
    EXPECT_EQ(mediachecks::DecodedFrameCount(output, "v:0"), taken);
    const auto movie = mp4boxes::ReadMovie(output);
    ASSERT_TRUE(movie);
    const mp4boxes::Track* video = movie->Find("vide");
    const mp4boxes::Track* audio = movie->Find("soun");
    ASSERT_TRUE(video && audio);
    // The program stream carries sound up to 0.7 s behind the pictures it is interleaved with;
    // the program reads on for it, and cuts what came ahead, so that both end together.
    EXPECT_NEAR(PresentedSeconds(*movie, *audio), TrackSeconds(*video), 1024.0 / 48000 + 1.0 / 25);
    EXPECT_NEAR(mediachecks::AudioSeconds(output), mediachecks::VideoSpanSeconds(output), 1024.0 / 48000 + 1.0 / 25);
    // Sound that had come ahead of the last picture stays in the track, outside the edit.
    ASSERT_EQ(audio->edits.size(), 1u);
    EXPECT_EQ(audio->edits[0].mediaTime, 1024);
    EXPECT_GE(TrackSeconds(*audio) - 1024.0 / 48000, PresentedSeconds(*movie, *audio) - 1.0 / 48000);
}

// A second Ctrl+C ends the program at once, by the signal's default action.
TEST(ConsoleProgram, SecondInterruptEndsTheProgramAtOnce)
{
    TempDir dir;
    const testsupport::SignalledRun run = RunAndInterrupt(dir, Fixture("pal_6s.mpg"), 10, 2);
    EXPECT_EQ(run.signal, SIGINT);
    EXPECT_EQ(run.trace.find("sys: done - video pts"), std::string::npos);
}

}  // namespace
