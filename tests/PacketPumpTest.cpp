// The packet pump on generated movies: what comes out (every picture, every audio sample), the
// trace at the end of input, unselected streams, and the figures read by other threads.
// ffprobe and the ffmpeg CLI count the streams independently.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "decoder/MediaDecoder.h"

namespace {

using testsupport::Fixture;
using testsupport::RunProcess;
using testsupport::StderrCapture;
using testsupport::TraceLines;

struct PumpResult {
    int pictures = 0;
    std::int64_t audioBytes = 0;
    std::int32_t largestAudioBlock = 0;
    std::int64_t videoTicks = 0;        // sum of the frame durations, one taken per picture
    bool pictureAndAudioTogether = false;
    std::vector<std::string> trace;
    std::vector<std::string> endTrace;  // the lines after the last packet
    std::int64_t videoPackets = 0;
};

PumpResult Pump(const std::string& path, SharedFrameTiming& shared = SharedFrameTiming::ProcessWide())
{
    PumpResult result;
    CMediaDecoder decoder(shared);
    StderrCapture capture;
    EXPECT_TRUE(decoder.OpenInput(path.c_str()));
    EXPECT_TRUE(decoder.OpenCodecs());
    int calls = 0;
    while (!decoder.IsFinished() && ++calls < 100000) {
        decoder.ReadAndDecode();
        if (decoder.GotPicture()) {
            ++result.pictures;
            result.videoTicks += decoder.NextFrameDuration();
            const AVFrame* picture = decoder.DecodedPicture();
            EXPECT_EQ(picture->width, decoder.VideoWidth());
            EXPECT_EQ(picture->height, decoder.VideoHeight());
        }
        result.audioBytes += decoder.DecodedAudioBytes();
        result.largestAudioBlock = std::max(result.largestAudioBlock, decoder.DecodedAudioBytes());
        result.pictureAndAudioTogether |= decoder.GotPicture() && decoder.DecodedAudioBytes();
    }
    result.videoPackets = decoder.VideoPacketCount();
    decoder.Close();
    result.trace = TraceLines(capture.Stop());

    std::size_t lastPacket = 0;
    for (std::size_t i = 0; i < result.trace.size(); ++i)
        if (result.trace[i].rfind("packet: ", 0) == 0 || result.trace[i] == "ffmpeg: other channel")
            lastPacket = i;
    for (std::size_t i = lastPacket + 1; i < result.trace.size(); ++i) {
        const std::string& line = result.trace[i];
        if (line.rfind("ffmpeg: cur ", 0) != 0 && line.rfind("ffmpeg: done - ", 0) != 0 &&
            line.rfind("ffmpeg: v:a", 0) != 0 && line != "ffmpeg: codec closed")
            result.endTrace.push_back(line);
    }
    return result;
}

std::string Output(const std::vector<std::string>& arguments)
{
    const auto result = RunProcess(arguments);
    EXPECT_EQ(result.exitStatus, 0) << result.errors;
    return result.output;
}

// Frames of one stream as ffprobe counts them after decoding.
int DecodedFrames(const std::string& path, const std::string& stream)
{
    return std::stoi(Output({"ffprobe", "-v", "error", "-select_streams", stream, "-count_frames", "-show_entries",
                          "stream=nb_read_frames", "-of", "default=nw=1:nk=1", path}));
}

// One value per packet of the given streams, in the order the demuxer delivers them.
std::vector<std::string> PacketValues(const std::string& path, const std::string& stream, const std::string& entry)
{
    std::vector<std::string> values;
    std::istringstream listed(Output({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                      "packet=" + entry, "-of", "default=nw=1:nk=1", path}));
    std::string line;
    while (std::getline(listed, line))
        if (!line.empty())
            values.push_back(line);
    return values;
}

int Packets(const std::string& path, const std::string& stream)
{
    return static_cast<int>(PacketValues(path, stream, "stream_index").size());
}

// Bytes of the first audio stream decoded to 16-bit interleaved samples by the ffmpeg CLI.
std::int64_t DecodedAudioBytes(const std::string& path, const std::string& stream)
{
    return static_cast<std::int64_t>(
        Output({"ffmpeg", "-v", "error", "-i", path, "-map", "0:" + stream, "-f", "s16le", "-"}).size());
}

struct EndCase {
    const char* fixture;
    const char* audioStream;    // the stream the decoder chooses, in ffmpeg's -map terms
    int heldPictures;           // pictures the video decoder hands out only when drained
};

// Every picture and every audio sample comes out, one picture or one block per call, and the
// end of input is traced picture by picture as the decoder gives back what it held.
TEST(PacketPump, DeliversEveryPictureAndSampleAndTracesTheDrain)
{
    const EndCase cases[] = {
        {"ntsc_16x9.mpg", "a:0", 1},    // MPEG-2 with B-frames: one reference picture held back
        {"pal_4x3.mpg", "a:0", 1},
        {"h264_bframes.ts", "a:0", 2},  // H.264 reorders deeper; the drain gives several at once
        {"stereo_then_51.ts", "a:0", 1},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string path = Fixture(c.fixture);
        const PumpResult result = Pump(path);
        EXPECT_EQ(result.pictures, DecodedFrames(path, "v:0"));
        EXPECT_EQ(result.audioBytes, DecodedAudioBytes(path, c.audioStream));
        EXPECT_EQ(result.videoPackets, Packets(path, "v:0"));
        EXPECT_FALSE(result.pictureAndAudioTogether);

        std::vector<std::string> expected;
        for (int i = 0; i < c.heldPictures; ++i) {
            expected.push_back("ffmpeg: failed decoding video 1");
            expected.push_back("ffmpeg: flush video stream");
        }
        expected.insert(expected.end(), {"ffmpeg: failed decoding video 0", "ffmpeg: done video stream",
                                         "ffmpeg: done audio stream"});
        EXPECT_EQ(result.endTrace, expected);
    }
}

// Audio-only input; a FLAC frame decodes to more than the 32768-byte sample buffer, which then
// grows rather than being written past.
TEST(PacketPump, AudioOnlyInputSkipsTheVideoDrain)
{
    for (const char* fixture : {"audio_only.mpg", "mono_only.mpg", "flac_long_frames.mka"}) {
        SCOPED_TRACE(fixture);
        const std::string path = Fixture(fixture);
        const PumpResult result = Pump(path);
        EXPECT_EQ(result.pictures, 0);
        EXPECT_EQ(result.audioBytes, DecodedAudioBytes(path, "a:0"));
        EXPECT_EQ(result.endTrace, std::vector<std::string>{"ffmpeg: done audio stream"});
        if (std::string(fixture) == "flac_long_frames.mka") {
            EXPECT_EQ(result.largestAudioBlock, 16384 * 2 * 2);
        }
    }
}

// A second decoder object (the second pass, the next input file) starts its time stamps below
// where the first one ended: the shared offset takes up the first one's running time stamp.
TEST(PacketPump, ASecondDecoderCarriesTheProcessWideTiming)
{
    const std::string path = Fixture("pulldown_film.mpg");
    SharedFrameTiming shared;
    Pump(path, shared);
    const std::int64_t firstEnd = shared.previousRunningDts;
    EXPECT_EQ(shared.timeStampOffset, 0);
    const PumpResult second = Pump(path, shared);
    EXPECT_EQ(shared.timeStampOffset, firstEnd);
    const std::string offsetLine = " offset " + std::to_string(firstEnd);
    EXPECT_TRUE(std::any_of(second.trace.begin(), second.trace.end(), [&](const std::string& line) {
        return line.size() > offsetLine.size() && line.compare(line.size() - offsetLine.size(), offsetLine.size(), offsetLine) == 0;
    }));
}

// Packets of streams the job does not use are traced and dropped.
TEST(PacketPump, PacketsOfOtherStreamsAreTracedAndDropped)
{
    struct OtherCase {
        const char* fixture;
        const char* otherStream;
    };
    for (const OtherCase& c : {OtherCase{"two_video.ts", "v:0"}, OtherCase{"stereo_then_51.ts", "a:1"},
                               OtherCase{"two_stereo.ts", "a:0"}, OtherCase{"with_data.ts", "d:0"}}) {
        SCOPED_TRACE(c.fixture);
        const std::string path = Fixture(c.fixture);
        const PumpResult result = Pump(path);
        EXPECT_EQ(std::count(result.trace.begin(), result.trace.end(), "ffmpeg: other channel"),
                  Packets(path, c.otherStream));
    }
}

// During the drain no packet is read: PacketPts keeps the last packet's value, and progress
// stays where the last packet left it.
TEST(PacketPump, DrainCallsKeepTheLastPacketsTimeStamp)
{
    const std::string path = Fixture("ntsc_16x9.mpg");
    const std::int64_t lastPts = std::stoll(PacketValues(path, "", "pts").back());

    CMediaDecoder decoder;
    StderrCapture capture;
    ASSERT_TRUE(decoder.OpenInput(path.c_str()));
    ASSERT_TRUE(decoder.OpenCodecs());
    EXPECT_EQ(decoder.ProgressPermille(), 0);
    std::int32_t progress = 0;
    int drainCalls = 0;
    while (!decoder.IsFinished()) {
        const std::int64_t before = decoder.VideoPacketCount();
        decoder.ReadAndDecode();
        // Audio is muxed ahead of video, so the figure may step back a little; it stays in range.
        progress = decoder.ProgressPermille();
        EXPECT_GE(progress, 0);
        EXPECT_LE(progress, 1000);
        if (decoder.VideoPacketCount() == before && decoder.GotPicture()) {
            ++drainCalls;
            EXPECT_EQ(decoder.PacketPts(), lastPts);
        }
    }
    decoder.ReadAndDecode();    // a call after the end changes nothing
    capture.Stop();
    EXPECT_TRUE(decoder.IsFinished());
    EXPECT_EQ(decoder.PacketPts(), lastPts);
    EXPECT_GE(drainCalls, 1);
    EXPECT_GT(progress, 900);
}

// Length of the first audio stream in 90 kHz ticks: from its first packet's start to its last
// packet's end, as the demuxer reports them.
std::int64_t AudioTicks(const std::string& path)
{
    const std::string listed = Output({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                       "packet=pts_time,duration_time", "-of", "csv=p=0", path});
    std::istringstream lines(listed);
    std::string line;
    double first = -1;
    double end = 0;
    while (std::getline(lines, line)) {
        const auto comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        const double pts = std::stod(line.substr(0, comma));
        if (first < 0)
            first = pts;
        end = pts + std::stod(line.substr(comma + 1));
    }
    return static_cast<std::int64_t>((end - first) * 90000 + 0.5);
}

struct TimingCase {
    const char* fixture;
    double frameTicks;          // every frame's duration on average, or 0 when they vary
};

// The frame durations handed to the MP4 writer add up to the length of the audio, within one
// frame, whatever the frame rate and the container's clock.
TEST(PacketPump, FrameDurationsAddUpToTheAudiosLength)
{
    const TimingCase cases[] = {
        {"ntsc_16x9.mpg", 3003},
        {"h264_bframes.ts", 3003},
        {"pal_6s.mpg", 3600},           // 25 fps is not film: its own frames, not 3754
        {"film_23976.mpg", 3753.75},    // 3753 and 3754 ticks, so that nothing drifts
        {"ntsc_ms.mkv", 3003},          // milliseconds: 33 ms packets are whole NTSC frames
        {"pulldown_film.mpg", 0},       // soft pulldown: film frames of 3754, nudged by 20
        {"pulldown_film_12s.mpg", 0},
    };
    for (const TimingCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string path = Fixture(c.fixture);
        const PumpResult result = Pump(path);
        EXPECT_NEAR(static_cast<double>(result.videoTicks), static_cast<double>(AudioTicks(path)), 3754);
        if (c.frameTicks > 0) {
            EXPECT_NEAR(static_cast<double>(result.videoTicks), c.frameTicks * result.pictures, 1);
        }
    }
}

// Pulldown film is detected and gets film frames; 23.976 film at its own rate is never taken
// for pulldown.
TEST(PacketPump, OnlySoftPulldownFilmEntersPulldownMode)
{
    for (const char* fixture : {"pulldown_film.mpg", "film_23976.mpg", "pal_6s.mpg", "ntsc_16x9.mpg"}) {
        SCOPED_TRACE(fixture);
        const std::string path = Fixture(fixture);
        const PumpResult result = Pump(path);
        const bool film = std::string(fixture) == "pulldown_film.mpg";
        EXPECT_EQ(std::count_if(result.trace.begin(), result.trace.end(),
                                [](const std::string& line) { return line.rfind("ffmpeg: base - ", 0) == 0; }) > 0,
                  film);
        if (film) {
            EXPECT_EQ(result.pictures, 96);
            EXPECT_NEAR(static_cast<double>(result.videoTicks) / result.pictures, 3754, 2);
        }
    }
}

}  // namespace
