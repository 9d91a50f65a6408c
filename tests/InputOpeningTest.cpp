// Opening inputs: stream choice, properties, trace lines, failures and a second open on the
// same object. Fixtures are made with the ffmpeg CLI; ffprobe reads the expected stream values.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>


#include "TestSupport.h"
#include "decoder/MediaDecoder.h"
#include "common/EncodingSettings.h"
#include "engine/PresetRules.h"
#include "ffmpeg/FfmpegError.h"

namespace {

using testsupport::Fixture;
using testsupport::StderrCapture;
using testsupport::TraceLines;

struct OpenResult {
    bool opened = false;
    std::vector<std::string> trace;
};

OpenResult OpenWithTrace(CMediaDecoder& decoder, const std::string& path)
{
    StderrCapture capture;
    OpenResult result;
    result.opened = decoder.OpenInput(path.c_str());
    result.trace = TraceLines(capture.Stop());
    return result;
}

// One value of one stream as ffprobe reports it.
std::string Probe(const std::string& path, const std::string& stream, const std::string& entry)
{
    const auto probed = testsupport::RunProcess({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                                 "stream=" + entry, "-of", "default=nw=1:nk=1", path});
    std::string value = probed.output.substr(0, probed.output.find('\n'));
    return value == "N/A" ? "0" : value;
}

struct StreamChoiceCase {
    const char* fixture;
    bool hasVideo;
    std::int32_t width;
    std::int32_t height;
    std::int32_t sampleRate;
    std::int32_t channels;
};

// Which streams win: the last video stream, the last audio stream with at most two channels,
// else the last multichannel one, handed on as stereo.
TEST(InputOpening, ChoosesTheLastVideoAndTheLastAudioOfAtMostTwoChannels)
{
    const StreamChoiceCase cases[] = {
        {"stereo_then_51.ts", true, 320, 240, 48000, 2},   // the 5.1 stream is passed over
        {"two_stereo.ts", true, 320, 240, 44100, 2},       // the later stereo stream (44.1 kHz)
        {"two_video.ts", true, 352, 288, 48000, 2},        // the later video stream
        {"audio_only.mpg", false, 0, 0, 48000, 2},
        {"mono_only.mpg", false, 0, 0, 44100, 1},
        {"pal_4x3.mpg", true, 720, 576, 48000, 2},
        {"only_51.ts", true, 320, 240, 48000, 2},          // 5.1 only: downmixed
        {"turned_90.mp4", true, 176, 320, 48000, 2},       // the upright size
    };
    for (const StreamChoiceCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        CMediaDecoder decoder;
        const OpenResult result = OpenWithTrace(decoder, Fixture(c.fixture));
        ASSERT_TRUE(result.opened);
        EXPECT_EQ(decoder.HasVideo(), c.hasVideo);
        EXPECT_TRUE(decoder.HasAudio());
        EXPECT_EQ(decoder.VideoWidth(), c.width);
        EXPECT_EQ(decoder.VideoHeight(), c.height);
        EXPECT_EQ(decoder.AudioSampleRate(), c.sampleRate);
        EXPECT_EQ(decoder.AudioChannels(), c.channels);
        EXPECT_EQ(result.trace.back(), "ffmpeg: parsing media OK");
        if (!c.hasVideo) {
            EXPECT_EQ(result.trace.front(), "ffmpeg: video codec is unknown");
            EXPECT_EQ(decoder.TimeBaseNum(), 0);
            EXPECT_EQ(decoder.TimeBaseDen(), 0);
        }
        EXPECT_TRUE(decoder.OpenCodecs());
        decoder.Close();
    }
}

TEST(InputOpening, TracesTheStreamPropertiesInOrder)
{
    const std::string path = Fixture("ntsc_16x9.mpg");
    CMediaDecoder decoder;
    const OpenResult result = OpenWithTrace(decoder, path);
    ASSERT_TRUE(result.opened);

    const std::vector<std::string> expected{
        "width x height: 720 x 480",
        "asX x asY: 32 x 27",
        "fps: den 30000 / num 1001",
        "ffmpeg: video dts " + Probe(path, "v", "duration_ts") + " cur dts " + Probe(path, "v", "start_pts"),
        "ffmpeg: video start time " + Probe(path, "v", "start_pts"),
        "ffmpeg: audio dts " + Probe(path, "a", "duration_ts"),
        "ffmpeg: audio start time " + Probe(path, "a", "start_pts"),
        "ffmpeg: parsing media OK",
    };
    EXPECT_EQ(result.trace, expected);
    EXPECT_EQ(decoder.AspectNum(), 32);
    EXPECT_EQ(decoder.AspectDen(), 27);
}

TEST(InputOpening, FrameLengthIsTheInverseOfTheFrameRate)
{
    struct Case {
        const char* fixture;
        std::int32_t num, den, aspectNum, aspectDen, idrDistance;
    };
    for (const Case& c : {Case{"ntsc_4x3.mpg", 1001, 30000, 8, 9, 899}, Case{"pal_4x3.mpg", 1, 25, 16, 15, 750}}) {
        SCOPED_TRACE(c.fixture);
        CMediaDecoder decoder;
        ASSERT_TRUE(OpenWithTrace(decoder, Fixture(c.fixture)).opened);
        EXPECT_EQ(decoder.TimeBaseNum(), c.num);
        EXPECT_EQ(decoder.TimeBaseDen(), c.den);
        EXPECT_EQ(decoder.AspectNum(), c.aspectNum);
        EXPECT_EQ(decoder.AspectDen(), c.aspectDen);
        // As the job hands the frame rate to the encoder: 30 s between IDR pictures.
        VideoSettings video{};
        CompleteVideoSettings(JobOptions{}, SourceTimingOf(decoder), video);
        video.keyintSeconds = 30;
        EXPECT_EQ(IdrDistancePictures(video), c.idrDistance);
        decoder.Close();
    }
}

struct RefusedCase {
    const char* name;
    std::string path;
    std::string reason;     // the last trace line
};

TEST(InputOpening, RefusesInputsItCannotUse)
{
    testsupport::TempDir dir;
    const std::string empty = dir.File("empty.m2p");
    testsupport::WriteFile(empty, "");
    const std::string text = dir.File("notes.m2p");
    testsupport::WriteFile(text, "This is not a movie, just a few lines of text.\nSecond line.\n");
    const std::string missing = dir.File("missing.m2p");

    const RefusedCase cases[] = {
        {"video codec without a decoder", Fixture("unknown_codec.avi"), "ffmpeg: error: no decoder for the video codec none"},
        {"video without audio", Fixture("video_only.mpg"), "ffmpeg: audio codec is unknown"},
        {"missing file", missing, "Couldn't open input file: " + missing + ": " + FfmpegErrorText(AVERROR(ENOENT)).text},
        {"empty file", empty, "Couldn't open input file: " + empty + ": " + FfmpegErrorText(AVERROR_INVALIDDATA).text},
        {"text file", text, "Couldn't open input file: " + text + ": " + FfmpegErrorText(AVERROR_INVALIDDATA).text},
        {"directory", dir.Path(), "Couldn't open input file: " + dir.Path() + ": " + FfmpegErrorText(AVERROR(EISDIR)).text},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        CMediaDecoder decoder;
        const OpenResult result = OpenWithTrace(decoder, c.path);
        EXPECT_FALSE(result.opened);
        ASSERT_FALSE(result.trace.empty());
        EXPECT_EQ(result.trace.back(), c.reason);
        EXPECT_FALSE(decoder.HasVideo());
        EXPECT_FALSE(decoder.HasAudio());
        EXPECT_EQ(decoder.VideoWidth(), 0);
        EXPECT_EQ(decoder.AudioSampleRate(), 0);
    }
}

// Every name is a local file's: names that libavformat would take for a protocol ("pipe:0",
// "concat:", "a:b") open the file of that name, and a playlist inside the input cannot reach
// beyond local files.
TEST(InputOpening, NamesThatLookLikeUrlsAreFiles)
{
    testsupport::TempDir dir;
    const std::string movie = testsupport::ReadWholeFile(Fixture("small_4s.mpg"));
    struct Case {
        std::string name;
        bool written;   // a movie is written under that name
        bool opens;
    };
    const Case cases[] = {
        {"pipe:0", true, true},
        {"a:b.mpg", true, true},
        {"concat:" + dir.File("x.mpg") + "|" + dir.File("x.mpg"), false, false},
        {"http:", true, true},
    };
    testsupport::WriteFile(dir.File("x.mpg"), movie);
    const std::string directory = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.written)
            testsupport::WriteFile(c.name, movie);
        CMediaDecoder decoder;
        EXPECT_EQ(OpenWithTrace(decoder, c.name).opened, c.opens);
        decoder.Close();
    }
    // A concat script naming a remote file: refused without reaching for the network.
    testsupport::WriteFile("list.ffconcat", "ffconcat version 1.0\nfile http://127.0.0.1:9/x.mpg\n");
    CMediaDecoder decoder;
    const OpenResult playlist = OpenWithTrace(decoder, "list.ffconcat");
    EXPECT_FALSE(playlist.opened);
    std::filesystem::current_path(directory);
}

TEST(InputOpening, NoPathIsRefusedWithAMessage)
{
    CMediaDecoder decoder;
    StderrCapture capture;
    EXPECT_FALSE(decoder.OpenInput(nullptr));
    const char* const noPaths[] = {nullptr, nullptr};
    EXPECT_FALSE(decoder.Open(noPaths));
    EXPECT_EQ(TraceLines(capture.Stop()),
              (std::vector<std::string>{"Couldn't open input file: ", "Couldn't open input file: "}));
}

// A failed open, early or half-way through, leaves nothing behind for the next one.
TEST(InputOpening, SecondOpenAfterAFailureStartsAfresh)
{
    CMediaDecoder decoder;
    EXPECT_FALSE(OpenWithTrace(decoder, "/nonexistent/movie.m2p").opened);
    ASSERT_TRUE(OpenWithTrace(decoder, Fixture("two_stereo.ts")).opened);
    EXPECT_EQ(decoder.AudioSampleRate(), 44100);
    decoder.Close();

    CMediaDecoder other;
    EXPECT_FALSE(OpenWithTrace(other, Fixture("unknown_codec.avi")).opened);   // video was chosen, then refused
    EXPECT_FALSE(other.HasVideo());
    EXPECT_EQ(other.VideoWidth(), 0);
    ASSERT_TRUE(OpenWithTrace(other, Fixture("audio_only.mpg")).opened);
    EXPECT_FALSE(other.HasVideo());
    EXPECT_EQ(other.AspectNum(), 0);
    EXPECT_TRUE(other.OpenCodecs());
    StderrCapture capture;
    other.Close();
    const auto trace = TraceLines(capture.Stop());
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[0].rfind("ffmpeg: done - audio duration ", 0), 0u);   // no video line: none was chosen
}

TEST(InputOpening, ResizeIsSetUpFromTheVideoSize)
{
    CMediaDecoder decoder;
    ASSERT_TRUE(OpenWithTrace(decoder, Fixture("ntsc_16x9.mpg")).opened);
    ASSERT_TRUE(decoder.OpenCodecs());
    EXPECT_EQ(decoder.SetupResize(854, 480), 0);
    EXPECT_EQ(decoder.SetupResize(720, 480), 0);   // set up again, the old one is released
    EXPECT_EQ(decoder.SetupResize(0, 0), -1);
    decoder.Close();

    CMediaDecoder audioOnly;
    ASSERT_TRUE(OpenWithTrace(audioOnly, Fixture("audio_only.mpg")).opened);
    ASSERT_TRUE(audioOnly.OpenCodecs());
    StderrCapture capture;
    EXPECT_EQ(audioOnly.SetupResize(0, 0), -1);   // from 0 x 0: refused quietly
    EXPECT_EQ(capture.Stop(), "");
    audioOnly.Close();
}

TEST(InputOpening, CloseReportsWhatWasRead)
{
    const std::string path = Fixture("ntsc_16x9.mpg");
    CMediaDecoder decoder;
    ASSERT_TRUE(OpenWithTrace(decoder, path).opened);
    ASSERT_TRUE(decoder.OpenCodecs());
    StderrCapture capture;
    EXPECT_TRUE(decoder.Close());
    const std::vector<std::string> expected{
        "ffmpeg: done - video duration " + Probe(path, "v", "duration_ts") + " cur dts 0",
        "ffmpeg: done - audio duration " + Probe(path, "a", "duration_ts") + " cur dts 0",
        "ffmpeg: v:a - 0 0",
        "ffmpeg: codec closed",
    };
    EXPECT_EQ(TraceLines(capture.Stop()), expected);
    // The stream choice and properties outlive Close.
    EXPECT_TRUE(decoder.HasVideo());
    EXPECT_EQ(decoder.VideoWidth(), 720);
    EXPECT_EQ(decoder.ProgressPermille(), 0);
}

}  // namespace
