// The files users bring besides DVDs and recorders, converted by QuillmarDOS and checked with
// ffprobe and the ffmpeg CLI (which honours colour tags and display rotation): every frame rate
// and variable timing, colour range and matrix, deep colour and other chroma sampling, turned
// phone clips, surround-only sound, sound that cannot be decoded, and progress for containers
// that do not tell their streams' lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "MediaChecks.h"
#include "TestSupport.h"
#include "decoder/MediaDecoder.h"

namespace {

using testsupport::Fixture;
using testsupport::ProcessResult;
using testsupport::TempDir;
using testsupport::TraceLines;

// A conversion in a directory of its own, which goes with the object.
struct Conversion {
    TempDir dir;
    ProcessResult result;
    std::string output;

    explicit Conversion(const std::string& input)
        : result(testsupport::RunProcess({QUILLMAR_DOS_PATH, input}, dir.Path(), 120)),
          output(dir.File("output.mp4"))
    {
    }
    bool Traced(const std::string& line) const
    {
        const auto lines = TraceLines(result.errors);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

struct RateCase {
    const char* fixture;
    double frameSeconds;    // the longest picture the source shows
};

// Every picture is kept with its own time: frame count and video length as the source's, and
// the sound as long as the pictures, within one picture.
TEST(SourceVariety, EveryRateKeepsItsPicturesAndTheirTime)
{
    const RateCase cases[] = {
        {"rate_15.mp4", 1 / 15.0},       {"rate_23.976.mp4", 1001 / 24000.0}, {"rate_24.mp4", 1 / 24.0},
        {"rate_25.mp4", 1 / 25.0},       {"rate_29.97.mp4", 1001 / 30000.0},  {"rate_30.mp4", 1 / 30.0},
        {"rate_50.mp4", 1 / 50.0},       {"rate_59.94.mp4", 1001 / 60000.0},  {"rate_60.mp4", 1 / 60.0},
        {"variable_rate.mp4", 0.1},      {"variable_rate.mkv", 0.1},          {"dv_ntsc.avi", 1001 / 30000.0},
        {"card_mjpeg.avi", 1 / 25.0},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string source = Fixture(c.fixture);
        Conversion conversion(source);
        ASSERT_EQ(conversion.result.exitStatus, 0) << testsupport::TraceTail(conversion.result.errors);
        EXPECT_EQ(mediachecks::DecodedFrameCount(conversion.output, "v:0"),
                  mediachecks::DecodedFrameCount(source, "v:0"));
        const double sourceSpan = mediachecks::VideoSpanSeconds(source);
        const double videoSpan = mediachecks::VideoSpanSeconds(conversion.output);
        EXPECT_NEAR(videoSpan, sourceSpan, c.frameSeconds + 0.001);
        EXPECT_NEAR(videoSpan, mediachecks::AudioSeconds(conversion.output), c.frameSeconds + 0.001);
        std::string messages;
        EXPECT_TRUE(mediachecks::DecodesCleanly(conversion.output, &messages)) << messages;
    }
}

std::vector<double> PacketDurations(const std::string& file)
{
    const auto probed = testsupport::RunProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                 "packet=duration_time", "-of", "csv=p=0", file});
    std::vector<double> durations;
    std::istringstream lines(probed.output);
    for (std::string line; std::getline(lines, line);)
        durations.push_back(std::stod(line));
    return durations;
}

// The variable-rate clip's pictures keep their own lengths: a second of 30 a second, then ten
// a second. A fixed rate would stretch or squeeze one part against the sound. The stream claims
// no fixed rate, so the CLI plays it by the file's times too (and decodes it without a word).
TEST(SourceVariety, VariableRatePicturesKeepTheirOwnLengths)
{
    const std::string source = Fixture("variable_rate.mp4");
    Conversion conversion(source);
    ASSERT_EQ(conversion.result.exitStatus, 0);
    const std::vector<double> expected = PacketDurations(source);   // no B-frames: in display order
    const std::vector<double> seen = PacketDurations(conversion.output);
    ASSERT_EQ(seen.size(), 50u);
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_NEAR(seen[i], expected[i], 0.0005) << "picture " << i;
    EXPECT_NEAR(seen[29], 1 / 30.0, 0.0005);
    EXPECT_NEAR(seen[30], 0.1, 0.0005);
}

struct ColourCase {
    const char* fixture;
    const char* colourSpace;    // what the output says it uses
};

// Pure colours and greys, which the colour boost leaves alone, come out as the source showed
// them, whatever range, matrix, depth or sampling the source used, and the stream says which
// matrix and range its pictures are in.
TEST(SourceVariety, ColoursComeOutAsTheSourceShowsThem)
{
    const ColourCase cases[] = {
        {"card_bt601.mp4", "smpte170m"},      {"card_bt709_hd.mp4", "bt709"},   {"card_bt709_sd.mp4", "smpte170m"},
        {"card_full_range.mp4", "smpte170m"}, {"card_mjpeg.avi", "smpte170m"},  {"card_h264_10bit.mp4", "bt709"},
        {"card_hevc_10bit.mp4", "smpte170m"}, {"card_422.mp4", "smpte170m"},    {"card_444.mp4", "smpte170m"},
        {"dv_ntsc.avi", "smpte170m"},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string source = Fixture(c.fixture);
        Conversion conversion(source);
        ASSERT_EQ(conversion.result.exitStatus, 0) << testsupport::TraceTail(conversion.result.errors);
        const auto tags = mediachecks::StreamInfo(conversion.output, "v:0", "color_range,color_space,pix_fmt");
        EXPECT_EQ(tags.at("color_range"), "tv");
        EXPECT_EQ(tags.at("color_space"), c.colourSpace);
        EXPECT_EQ(tags.at("pix_fmt"), "yuv420p");

        int sourceWidth = 0, sourceHeight = 0, width = 0, height = 0;
        const auto expected = mediachecks::FirstPictureRgb(source, sourceWidth, sourceHeight);
        const auto seen = mediachecks::FirstPictureRgb(conversion.output, width, height);
        ASSERT_FALSE(expected.empty());
        ASSERT_FALSE(seen.empty());
        // The middle of each of the six patches (the output may be rescaled to square pixels).
        for (int patch = 0; patch < 6; ++patch) {
            const auto& want = expected[sourceHeight / 2 * sourceWidth + sourceWidth * (2 * patch + 1) / 12];
            const auto& got = seen[height / 2 * width + width * (2 * patch + 1) / 12];
            EXPECT_NEAR(got.r, want.r, 4) << "patch " << patch;
            EXPECT_NEAR(got.g, want.g, 4) << "patch " << patch;
            EXPECT_NEAR(got.b, want.b, 4) << "patch " << patch;
        }
    }
}

// Phones store portrait clips lying down with a display matrix; the output stands upright and
// shows what the CLI shows for the source.
TEST(SourceVariety, TurnedSourcesComeOutUpright)
{
    struct Case {
        const char* fixture;
        int width, height;
    };
    for (const Case& c : {Case{"turned_90.mp4", 176, 320}, Case{"turned_180.mp4", 320, 176},
                          Case{"turned_270.mp4", 176, 320}}) {
        SCOPED_TRACE(c.fixture);
        const std::string source = Fixture(c.fixture);
        Conversion conversion(source);
        ASSERT_EQ(conversion.result.exitStatus, 0) << testsupport::TraceTail(conversion.result.errors);
        const auto info = mediachecks::StreamInfo(conversion.output, "v:0", "width,height");
        EXPECT_EQ(info.at("width"), std::to_string(c.width));
        EXPECT_EQ(info.at("height"), std::to_string(c.height));
        // The boost and the encoding cost a little; a picture turned the wrong way costs far more.
        EXPECT_GT(mediachecks::PsnrAgainst(conversion.output, source), 30.0);
    }
}

// Only 5.1 sound: downmixed to stereo with the centre in both channels alike and the LFE left
// out, instead of being refused.
TEST(SourceVariety, SurroundOnlySoundIsDownmixedToStereo)
{
    struct Case {
        const char* fixture;
        bool heard;
    };
    for (const Case& c : {Case{"surround_centre.mkv", true}, Case{"surround_lfe.mkv", false}}) {
        SCOPED_TRACE(c.fixture);
        Conversion conversion(Fixture(c.fixture));
        ASSERT_EQ(conversion.result.exitStatus, 0) << testsupport::TraceTail(conversion.result.errors);
        EXPECT_TRUE(conversion.Traced("ffmpeg: no mono or stereo sound, the 6-channel stream 1 is downmixed to stereo"));
        EXPECT_EQ(mediachecks::StreamInfo(conversion.output, "a:0", "channels").at("channels"), "2");
        const std::vector<double> levels = mediachecks::ChannelRmsDb(conversion.output);
        ASSERT_EQ(levels.size(), 2u);
        if (c.heard) {
            // A tone of amplitude 0.5 (-9 dB RMS) at -3 dB in both channels, scaled by libswresample
            // by 1 / (1 + 2 x 0.707) so that no channel can clip: about -19.7 dB.
            EXPECT_NEAR(levels[0], levels[1], 0.5);
            EXPECT_NEAR(levels[0], -19.7, 1.5);
        } else {
            EXPECT_LT(levels[0], -60);
            EXPECT_LT(levels[1], -60);
        }
    }
}

// Sound that cannot be decoded is a failed conversion, never a silent file called a success.
TEST(SourceVariety, SoundThatCannotBeDecodedIsAFailure)
{
    struct Case {
        const char* fixture;
        const char* reason;
        bool fileWritten;
    };
    const Case cases[] = {
        {"aac_bad_config.mp4", "ffmpeg: err - opening audio codec: Function not implemented", false},
        {"ac3_noise.mkv", "qlm: error: the input's sound could not be decoded, the file has no sound", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        Conversion conversion(Fixture(c.fixture));
        EXPECT_EQ(conversion.result.exitStatus, 1);
        EXPECT_TRUE(conversion.Traced(c.reason)) << testsupport::TraceTail(conversion.result.errors);
        EXPECT_EQ(testsupport::FileExists(conversion.output), c.fileWritten);
    }
}

// The progress figure stays within 0..1000 and climbs to the end, also where the streams do
// not tell their lengths (Matroska) and where only the file's size can tell.
TEST(SourceVariety, ProgressClimbsToTheEndInEveryContainer)
{
    for (const char* fixture : {"ntsc_ms.mkv", "variable_rate.mkv", "rate_60.mp4"}) {
        SCOPED_TRACE(fixture);
        CMediaDecoder decoder;
        testsupport::StderrCapture quiet;
        ASSERT_TRUE(decoder.OpenInput(Fixture(fixture).c_str()));
        ASSERT_TRUE(decoder.OpenCodecs());
        std::vector<std::int32_t> seen;
        while (!decoder.IsFinished()) {
            decoder.ReadAndDecode();
            seen.push_back(decoder.ProgressPermille());
        }
        decoder.Close();
        quiet.Stop();
        ASSERT_GT(seen.size(), 10u);
        EXPECT_GE(*std::min_element(seen.begin(), seen.end()), 0);
        EXPECT_LE(*std::max_element(seen.begin(), seen.end()), 1000);
        EXPECT_GE(seen.back(), 900);
        // It moves along the way, not all at once.
        EXPECT_LT(seen[seen.size() / 4], seen[seen.size() / 2]);
        EXPECT_LT(seen[seen.size() / 2], seen[seen.size() * 3 / 4]);
        EXPECT_LT(seen[seen.size() * 3 / 4], 1000);
    }
}

}  // namespace
