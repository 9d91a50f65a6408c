// The MP4 writer with real H.264 and AAC from the adapters. Files are checked with the box
// reader of Mp4Boxes (time scales, configuration records, the sample tables per sample, the
// object descriptor, box order) and with ffprobe and a full decode by the ffmpeg CLI.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "MediaChecks.h"
#include "Mp4Boxes.h"
#include "TestSupport.h"
#include "testing/EncoderMaterial.h"
#include "encoders/AacEncoder.h"
#include "encoders/H264Encoder.h"
#include "console/ConsolePreset.h"
#include "engine/TranscodeJob.h"
#include "mp4out/AvcDecoderConfiguration.h"
#include "mp4out/Mp4Writer.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using testsupport::Fixture;
using testsupport::RunProcess;
using testsupport::StderrCapture;
using testsupport::TempDir;
using testsupport::TraceLines;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr std::int64_t kFrameTicks = 3003;

struct AccessUnit {
    std::vector<std::uint8_t> bytes;
    int frameType = 0;
};

struct VideoMaterial {
    std::vector<AccessUnit> units;   // in decode order
    std::vector<std::uint8_t> sps;
    std::vector<std::uint8_t> pps;
};

using AudioMaterial = testsupport::AacMaterial;

// Pictures with a square moving over a gradient, encoded with the desktop's standard level.
VideoMaterial EncodeVideo(int pictures, bool bFrames)
{
    const VideoSettings video = testsupport::PresetVideoSettings(true, 0, kWidth, kHeight, false, bFrames);

    VideoMaterial material;
    StderrCapture quiet;
    CH264Encoder encoder;
    encoder.Configure(video);
    if (!encoder.Open())
        return material;
    material.sps.assign(encoder.Sps(), encoder.Sps() + encoder.SpsSize());
    material.pps.assign(encoder.Pps(), encoder.Pps() + encoder.PpsSize());
    auto take = [&] {
        if (encoder.LastNalSize() > 0)
            material.units.push_back({{encoder.Data(), encoder.Data() + encoder.Size()}, encoder.FrameType()});
    };
    for (int i = 0; i < pictures; ++i) {
        x264_picture_t& picture = *encoder.InputPicture();
        for (int plane = 0; plane < 3; ++plane) {
            const int w = plane ? kWidth / 2 : kWidth;
            const int h = plane ? kHeight / 2 : kHeight;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const bool square = plane == 0 && x >= 20 + 8 * i && x < 80 + 8 * i && y >= 60 && y < 140;
                    picture.img.plane[plane][y * picture.img.i_stride[plane] + x] =
                        static_cast<std::uint8_t>(square ? 230 : 40 + (x + y + 60 * plane) % 160);
                }
        }
        picture.i_pts = i;
        encoder.Encode();
        take();
    }
    while (encoder.DelayedFrames() > 0 && encoder.Flush())
        take();
    encoder.Close();
    return material;
}

// A second of a 440 Hz tone, 48 kHz stereo, as the transcode loop feeds and drains the encoder.
AudioMaterial EncodeAudio()
{
    StderrCapture quiet;
    return testsupport::EncodeTone(48000);
}

const VideoMaterial& PlainVideo()
{
    static const VideoMaterial material = EncodeVideo(30, false);
    return material;
}

const VideoMaterial& BFrameVideo()
{
    static const VideoMaterial material = EncodeVideo(30, true);
    return material;
}

const AudioMaterial& Audio()
{
    static const AudioMaterial material = EncodeAudio();
    return material;
}

bool IsSync(const AccessUnit& unit)
{
    return unit.frameType == FrameType::kIdr;
}

// The writer set up as the job does it; `video` / `audio` say which tracks it gets.
void PrepareWriter(CMp4Writer& writer, const std::string& path, CMp4Writer::OptimizePass pass, bool video, bool audio,
                   std::int32_t startDelay = 0, const VideoMaterial& material = PlainVideo())
{
    writer.Reset(pass);
    writer.Create(path);
    writer.SetTimeScale(90000);
    writer.SetStartDelay(startDelay);
    if (video) {
        ASSERT_TRUE(writer.AddVideoTrack(material.sps.data(), static_cast<std::int32_t>(material.sps.size()), kWidth,
                                         kHeight, 90000));
        ASSERT_TRUE(writer.AddSps(material.sps.data(), static_cast<std::int32_t>(material.sps.size())));
        ASSERT_TRUE(writer.AddPps(material.pps.data(), static_cast<std::int32_t>(material.pps.size())));
    }
    if (audio) {
        const AudioMaterial& sound = Audio();
        *writer.AudioConfigData() = const_cast<unsigned char*>(sound.config.data());
        *writer.AudioConfigSize() = sound.config.size();
        ASSERT_TRUE(writer.AddAudioTrack(48000));
    }
}

// Without B-frames: video frames and audio frames interleaved by time, as the loop writes them.
void WritePlainMovie(CMp4Writer& writer, bool video = true, bool audio = true)
{
    const VideoMaterial& pictures = PlainVideo();
    const AudioMaterial& sound = Audio();
    std::size_t v = 0;
    std::size_t a = 0;
    while ((video && v < pictures.units.size()) || (audio && a < sound.frames.size())) {
        const bool videoNext = video && v < pictures.units.size() &&
                               (!audio || a >= sound.frames.size() || v * 1001 * 16 <= a * 1024 * 10);
        if (videoNext) {
            const AccessUnit& unit = pictures.units[v++];
            EXPECT_TRUE(writer.WriteVideoFrame(unit.bytes.data(), static_cast<std::int64_t>(unit.bytes.size()),
                                               kFrameTicks, IsSync(unit)));
        } else {
            EXPECT_TRUE(writer.WriteAudioSample(sound.frames[a].data(),
                                                static_cast<std::int64_t>(sound.frames[a].size()), sound.durations[a]));
            ++a;
        }
    }
}

struct Probed {
    std::vector<std::string> packets;   // "stream,pts,dts,duration,size,flags"
    bool ok = false;
};

Probed ProbePackets(const std::string& file)
{
    const auto result = RunProcess({"ffprobe", "-v", "error", "-show_entries",
                                    "packet=stream_index,pts,dts,duration,size,flags", "-of", "csv=p=0", file});
    Probed probed;
    probed.ok = result.exitStatus == 0 && result.errors.empty();
    std::size_t start = 0;
    for (std::size_t end; (end = result.output.find('\n', start)) != std::string::npos; start = end + 1)
        probed.packets.push_back(result.output.substr(start, end - start));
    return probed;
}

// A full decode of every stream that must finish without a single error.
void ExpectDecodesCleanly(const std::string& file)
{
    const auto result = RunProcess({"ffmpeg", "-v", "error", "-xerror", "-i", file, "-f", "null", "-"});
    EXPECT_EQ(result.exitStatus, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
}

std::int64_t Sum(const std::vector<std::uint32_t>& values)
{
    std::int64_t sum = 0;
    for (const std::uint32_t value : values)
        sum += value;
    return sum;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(Mp4Writer, FileStructureIsTheOneTheEngineAskedFor)
{
    ASSERT_FALSE(PlainVideo().units.empty());
    ASSERT_FALSE(Audio().frames.empty());
    TempDir dir;
    const std::string file = dir.File("movie.mp4");
    StderrCapture capture;
    {
        CMp4Writer writer;
        PrepareWriter(writer, file, CMp4Writer::OptimizePass::Never, true, true);
        WritePlainMovie(writer);
        EXPECT_TRUE(writer.Close());
        EXPECT_EQ(writer.FailedWrites(), 0);
    }
    const std::string everything = capture.Stop();
    EXPECT_EQ(everything.find("[mp4 @"), std::string::npos) << "the muxer has nothing to warn about";
    const auto trace = TraceLines(everything);
    EXPECT_EQ(trace.front(), "mp4: create file " + file);
    EXPECT_TRUE(Contains(trace, "mp4: video duration " + std::to_string(30 * kFrameTicks)));
    EXPECT_TRUE(Contains(trace, "mp4: audio duration " + std::to_string(1920 * Audio().frames.size())));
    EXPECT_EQ(trace.back(), "mp4: object deleted");
    EXPECT_EQ(trace[trace.size() - 2], "mp4: closed");

    const auto movie = mp4boxes::ReadMovie(file);
    ASSERT_TRUE(movie);
    // Without the optimise pass the index stays behind the media data.
    const auto mdat = std::find(movie->topLevel.begin(), movie->topLevel.end(), "mdat");
    const auto moov = std::find(movie->topLevel.begin(), movie->topLevel.end(), "moov");
    EXPECT_LT(mdat, moov);
    EXPECT_EQ(movie->timeScale, 90000u);
    EXPECT_TRUE(movie->hasInitialObjectDescriptor);
    EXPECT_EQ(movie->visualProfileLevel, 0x15);
    EXPECT_EQ(movie->audioProfileLevel, 0x0F);
    ASSERT_EQ(movie->tracks.size(), 2u);

    const mp4boxes::Track* video = movie->Find("vide");
    ASSERT_NE(video, nullptr);
    const VideoMaterial& pictures = PlainVideo();
    EXPECT_EQ(video->sampleEntry, "avc1");
    EXPECT_EQ(video->mediaTimeScale, 90000u);
    EXPECT_EQ(video->width, kWidth);
    EXPECT_EQ(video->height, kHeight);
    std::vector<std::uint8_t> avcC{1, pictures.sps[1], pictures.sps[2], pictures.sps[3], 0xFF, 0xE1,
                                   0, static_cast<std::uint8_t>(pictures.sps.size())};
    avcC.insert(avcC.end(), pictures.sps.begin(), pictures.sps.end());
    avcC.insert(avcC.end(), {1, 0, static_cast<std::uint8_t>(pictures.pps.size())});
    avcC.insert(avcC.end(), pictures.pps.begin(), pictures.pps.end());
    EXPECT_EQ(video->avcConfiguration, avcC);
    EXPECT_EQ(video->durations, std::vector<std::uint32_t>(30, kFrameTicks));
    EXPECT_FALSE(video->hasCompositionOffsets) << "all rendering offsets were 0";
    EXPECT_FALSE(video->hasEditList);
    EXPECT_FALSE(video->largeChunkOffsets);
    std::vector<std::uint32_t> syncSamples;
    for (std::size_t i = 0; i < pictures.units.size(); ++i) {
        EXPECT_EQ(video->sampleSizes[i], pictures.units[i].bytes.size());
        if (IsSync(pictures.units[i]))
            syncSamples.push_back(static_cast<std::uint32_t>(i + 1));
    }
    ASSERT_EQ(pictures.units.size(), 30u);
    EXPECT_TRUE(video->hasSyncTable) << "the encode has P-frames";
    EXPECT_EQ(video->syncSamples, syncSamples);

    const mp4boxes::Track* audio = movie->Find("soun");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->sampleEntry, "mp4a");
    EXPECT_EQ(audio->mediaTimeScale, 48000u);
    EXPECT_EQ(audio->objectTypeIndication, 0x40);
    EXPECT_EQ(audio->decoderSpecificInfo, (std::vector<std::uint8_t>{0x11, 0x90}));
    EXPECT_EQ(audio->channelCount, 2);
    EXPECT_FALSE(audio->hasSyncTable) << "every AAC frame is a random-access point";
    EXPECT_FALSE(audio->hasEditList) << "no edit list was asked for";
    EXPECT_EQ(audio->boxes, (std::vector<std::string>{"tkhd", "free", "mdia"})) << "its room is left empty";
    std::vector<std::uint32_t> audioDurations(Audio().durations.begin(), Audio().durations.end());
    EXPECT_EQ(audio->durations, audioDurations);
    EXPECT_EQ(Sum(audio->durations), 48000 + 1024) << "the frames stand for the priming and the second of input";

    const Probed probed = ProbePackets(file);
    EXPECT_TRUE(probed.ok);
    EXPECT_EQ(probed.packets.size(), pictures.units.size() + Audio().frames.size());
    ExpectDecodesCleanly(file);
}

// The audio track's edit list starts at the priming and lasts as long as asked, in a file with
// its index behind the media data and in one with it in front; the video track has none. The
// CLI, reading the edit list, starts the sound at the first sample after the priming.
TEST(Mp4Writer, AudioEditListSkipsThePrimingInEitherLayout)
{
    struct Case {
        const char* name;
        CMp4Writer::OptimizePass pass;
        std::int64_t presented;   // samples
        std::uint64_t segment;    // movie ticks
    };
    const Case cases[] = {
        {"the whole second, index last", CMp4Writer::OptimizePass::Never, 48000, 90000},
        {"the whole second, index first", CMp4Writer::OptimizePass::AtClose, 48000, 90000},
        {"cut short, index first", CMp4Writer::OptimizePass::AtClose, 47000, 88125},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir.File("movie.mp4");
        {
            StderrCapture capture;
            CMp4Writer writer;
            PrepareWriter(writer, file, c.pass, true, true);
            WritePlainMovie(writer);
            EXPECT_TRUE(writer.SetAudioEditList(1024, c.presented));
            EXPECT_TRUE(writer.Close());
            EXPECT_EQ(capture.Stop().find("no edit list"), std::string::npos);
        }
        const auto movie = mp4boxes::ReadMovie(file);
        ASSERT_TRUE(movie);
        const mp4boxes::Track* video = movie->Find("vide");
        const mp4boxes::Track* audio = movie->Find("soun");
        ASSERT_TRUE(video && audio);
        EXPECT_FALSE(video->hasEditList);
        EXPECT_EQ(audio->edits, (std::vector<mp4boxes::Track::Edit>{{c.segment, 1024}}));
        EXPECT_EQ(audio->boxes, (std::vector<std::string>{"tkhd", "edts", "mdia"}));
        EXPECT_EQ(audio->trackDuration, c.segment);
        EXPECT_EQ(movie->duration, std::max<std::uint64_t>(video->trackDuration, c.segment));
        // The CLI cuts the end of the edit at a whole frame.
        const std::int64_t decoded = mediachecks::DecodedAudioSamples(file);
        EXPECT_GE(decoded, c.presented);
        EXPECT_LT(decoded, c.presented + 1024);
        EXPECT_EQ(mediachecks::StreamInfo(file, "a:0", "start_time")["start_time"], "0.000000");
        ExpectDecodesCleanly(file);
    }
}

// The start delay lengthens the first video sample only, whichever write comes first; the
// totals leave it out.
TEST(Mp4Writer, StartDelayLengthensTheFirstVideoSampleOnly)
{
    struct Case {
        const char* name;
        std::int32_t tenths;
        std::int64_t firstExtra;
    };
    const Case cases[] = {{"five tenths", 5, 45000}, {"none", 0, 0}, {"negative", -3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir.File("delay.mp4");
        StderrCapture capture;
        {
            CMp4Writer writer;
            PrepareWriter(writer, file, CMp4Writer::OptimizePass::Never, true, true, c.tenths);
            // Audio first: the delay is no part of it.
            const AudioMaterial& sound = Audio();
            EXPECT_TRUE(
                writer.WriteAudioSample(sound.frames[0].data(), static_cast<std::int64_t>(sound.frames[0].size()), 1024));
            const VideoMaterial& pictures = PlainVideo();
            for (std::size_t i = 0; i < pictures.units.size(); ++i)
                EXPECT_TRUE(writer.WriteVideoFrame(pictures.units[i].bytes.data(),
                                                   static_cast<std::int64_t>(pictures.units[i].bytes.size()),
                                                   kFrameTicks, IsSync(pictures.units[i])));
            for (std::size_t a = 1; a < 10; ++a)
                EXPECT_TRUE(writer.WriteAudioSample(sound.frames[a].data(),
                                                    static_cast<std::int64_t>(sound.frames[a].size()), 1024));
            EXPECT_TRUE(writer.Close());
        }
        const auto trace = TraceLines(capture.Stop());
        EXPECT_TRUE(Contains(trace, "mp4: video duration " + std::to_string(30 * kFrameTicks)));
        const auto movie = mp4boxes::ReadMovie(file);
        ASSERT_TRUE(movie);
        std::vector<std::uint32_t> expected(30, kFrameTicks);
        expected[0] += static_cast<std::uint32_t>(c.firstExtra);
        EXPECT_EQ(movie->Find("vide")->durations, expected);
        EXPECT_EQ(movie->Find("soun")->durations, std::vector<std::uint32_t>(10, 1024));
        ExpectDecodesCleanly(file);
    }
}

// What a B-frame movie's video track must hold, sample by sample.
struct WrittenVideo {
    std::vector<std::uint32_t> durations;
    std::vector<std::int64_t> offsets;
    std::vector<std::uint32_t> syncSamples;
};

// B-frame mode as the sample scheduler writes it: an anchor picture waits for the B-frames that
// follow it in decode order and goes out with a rendering offset that puts it behind them; the
// B-frames go out through WriteVideoSample. The first picture is written once with duration 0
// before its real copy. With `audio`, the AAC frames are written in between by time.
WrittenVideo WriteBFrameMovie(CMp4Writer& writer, bool audio)
{
    const VideoMaterial& pictures = BFrameVideo();
    const AudioMaterial& sound = Audio();
    WrittenVideo written{{0}, {kFrameTicks}, {1}};
    std::int64_t videoTicks = 0;
    std::size_t a = 0;
    const auto writeAudioUpTo = [&](std::int64_t ticks) {
        for (; audio && a < sound.frames.size() && static_cast<std::int64_t>(a) * 1024 * 15 <= ticks * 8; ++a)
            EXPECT_TRUE(writer.WriteAudioSample(sound.frames[a].data(),
                                                static_cast<std::int64_t>(sound.frames[a].size()), sound.durations[a]));
    };
    const auto write = [&](const AccessUnit& unit, std::int64_t duration, std::int64_t offset, bool sync, bool bFrame) {
        writeAudioUpTo(videoTicks);
        const auto size = static_cast<std::int64_t>(unit.bytes.size());
        if (bFrame)
            EXPECT_TRUE(writer.WriteVideoSample(unit.bytes.data(), size, duration));
        else
            EXPECT_TRUE(writer.WriteReorderedVideoSample(unit.bytes.data(), size, duration,
                                                         static_cast<std::int32_t>(offset), sync));
        videoTicks += duration;
    };
    write(pictures.units[0], 0, kFrameTicks, true, false);
    std::size_t i = 0;
    while (i < pictures.units.size()) {
        const AccessUnit& anchor = pictures.units[i++];
        std::size_t bFrames = 0;
        while (i + bFrames < pictures.units.size() && pictures.units[i + bFrames].frameType == FrameType::kB)
            ++bFrames;
        const auto offset = static_cast<std::int64_t>(bFrames + 1) * kFrameTicks;
        const bool sync = anchor.frameType == FrameType::kIdr || anchor.frameType == FrameType::kI;
        write(anchor, kFrameTicks, offset, sync, false);
        written.durations.push_back(kFrameTicks);
        written.offsets.push_back(offset);
        if (sync)
            written.syncSamples.push_back(static_cast<std::uint32_t>(written.durations.size()));
        for (; bFrames > 0; --bFrames, ++i) {
            write(pictures.units[i], kFrameTicks, 0, false, true);
            written.durations.push_back(kFrameTicks);
            written.offsets.push_back(0);
        }
    }
    writeAudioUpTo(INT64_MAX / 16);
    return written;
}

// The file shows exactly the durations and offsets of the B-frame writes and decodes into the
// pictures in display order.
TEST(Mp4Writer, ReorderedSamplesKeepTheirDurationsAndRenderingOffsets)
{
    const VideoMaterial& pictures = BFrameVideo();
    ASSERT_EQ(pictures.units.size(), 30u);
    const bool hasBFrames = std::any_of(pictures.units.begin(), pictures.units.end(),
                                        [](const AccessUnit& unit) { return unit.frameType == FrameType::kB; });
    ASSERT_TRUE(hasBFrames);

    TempDir dir;
    const std::string file = dir.File("bframes.mp4");
    WrittenVideo written;
    StderrCapture capture;
    {
        CMp4Writer writer;
        PrepareWriter(writer, file, CMp4Writer::OptimizePass::Never, true, false, 0, pictures);
        written = WriteBFrameMovie(writer, false);
        EXPECT_TRUE(writer.Close());
    }
    const std::vector<std::uint32_t>& durations = written.durations;
    const std::vector<std::int64_t>& offsets = written.offsets;
    const std::vector<std::uint32_t>& syncSamples = written.syncSamples;
    const auto trace = TraceLines(capture.Stop());
    std::int64_t anchorTicks = 0;
    for (const AccessUnit& unit : pictures.units)
        anchorTicks += unit.frameType == FrameType::kB ? 0 : kFrameTicks;
    EXPECT_TRUE(Contains(trace, "mp4: video duration " + std::to_string(anchorTicks)))
        << "B-frames written with WriteVideoSample are not counted";

    const auto movie = mp4boxes::ReadMovie(file);
    ASSERT_TRUE(movie);
    const mp4boxes::Track* video = movie->Find("vide");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->durations, durations);
    EXPECT_TRUE(video->hasCompositionOffsets);
    EXPECT_EQ(video->compositionOffsets, offsets);
    EXPECT_EQ(video->syncSamples, syncSamples);
    EXPECT_FALSE(video->hasEditList);

    // ffprobe sees pts = dts + offset (its demuxer reports the zero duration as the next one),
    // and the decoder puts out every picture once, the first one twice, in display order.
    const Probed probed = ProbePackets(file);
    ASSERT_EQ(probed.packets.size(), durations.size());
    std::int64_t dts = 0;
    for (std::size_t k = 0; k < durations.size(); ++k) {
        const std::string expected = "0," + std::to_string(dts + offsets[k]) + "," + std::to_string(dts) + ",";
        EXPECT_EQ(probed.packets[k].substr(0, expected.size()), expected) << "sample " << k + 1;
        dts += durations[k];
    }
    const auto frames = RunProcess({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                    "frame=pts", "-of", "csv=p=0", file});
    std::vector<long long> shown;
    for (std::size_t start = 0, end; (end = frames.output.find('\n', start)) != std::string::npos; start = end + 1)
        if (end > start)
            shown.push_back(std::stoll(frames.output.substr(start, end - start)));
    EXPECT_EQ(shown.size(), durations.size());
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    ExpectDecodesCleanly(file);
}

// The totals count what the Part counts, whatever the durations in the file; a file with one
// track prints only that track's line.
TEST(Mp4Writer, TotalsAndSingleTrackFiles)
{
    struct Case {
        const char* name;
        bool video;
        bool audio;
    };
    for (const Case& c : {Case{"video only", true, false}, Case{"audio only", false, true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir.File("one.mp4");
        StderrCapture capture;
        {
            CMp4Writer writer;
            PrepareWriter(writer, file, CMp4Writer::OptimizePass::Never, c.video, c.audio, 5);
            WritePlainMovie(writer, c.video, c.audio);
            EXPECT_TRUE(writer.Close());
        }
        const auto trace = TraceLines(capture.Stop());
        const auto has = [&](const char* prefix) {
            return std::any_of(trace.begin(), trace.end(),
                               [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
        };
        EXPECT_EQ(has("mp4: video duration"), c.video);
        EXPECT_EQ(has("mp4: audio duration"), c.audio);
        EXPECT_FALSE(has("mp4: error"));
        const auto movie = mp4boxes::ReadMovie(file);
        ASSERT_TRUE(movie);
        ASSERT_EQ(movie->tracks.size(), 1u);
        EXPECT_EQ(movie->tracks[0].handler, c.video ? "vide" : "soun");
        EXPECT_EQ(movie->visualProfileLevel, c.video ? 0x15 : 0xFF);
        EXPECT_EQ(movie->audioProfileLevel, c.audio ? 0x0F : 0xFF);
        ExpectDecodesCleanly(file);
    }

    StderrCapture capture;
    {
        TempDir dir;
        CMp4Writer writer;
        PrepareWriter(writer, dir.File("totals.mp4"), CMp4Writer::OptimizePass::Never, true, true, 5);
        const AccessUnit& unit = PlainVideo().units[0];
        const auto size = static_cast<std::int64_t>(unit.bytes.size());
        // Only the totals traced at close are looked at here, whatever each write gave.
        (void)writer.WriteVideoFrame(unit.bytes.data(), size, 3003, true);
        (void)writer.WriteVideoSample(unit.bytes.data(), size, 3003);
        (void)writer.WriteReorderedVideoSample(unit.bytes.data(), size, 3003, 3003, true);
        const auto& frame = Audio().frames[0];
        for (int i = 0; i < 1000; ++i)
            (void)writer.WriteAudioSample(frame.data(), static_cast<std::int64_t>(frame.size()), i % 2 ? 1024 : 0);
        (void)writer.Close();
    }
    const auto trace = TraceLines(capture.Stop());
    EXPECT_TRUE(Contains(trace, "mp4: video duration 6006"));
    EXPECT_TRUE(Contains(trace, "mp4: audio duration 1920000"));
}

// The desktop program's writer moves the index in front of the media data through a temporary
// file named after the whole output path; every sample keeps its duration, rendering offset,
// size and sync flag, the B-frame movie's zero-duration first sample and its last sample
// included.
TEST(Mp4Writer, OptimizePassPutsTheIndexFirstAndKeepsEveryPacket)
{
    struct Case {
        const char* name;
        bool bFrames;
    };
    for (const Case& c : {Case{"without B-frames", false}, Case{"B-frames", true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string reference = dir.File("reference.mp4");
        const std::string optimized = dir.Path() + "/" + std::string(200 - dir.Path().size() - 5, 'n') + ".mp4";
        ASSERT_EQ(optimized.size(), 200u);
        WrittenVideo written;
        StderrCapture capture;
        for (const auto& [file, pass] : {std::pair{reference, CMp4Writer::OptimizePass::Never},
                                         std::pair{optimized, CMp4Writer::OptimizePass::AtClose}}) {
            CMp4Writer writer;
            PrepareWriter(writer, file, pass, true, true, 0, c.bFrames ? BFrameVideo() : PlainVideo());
            if (c.bFrames)
                written = WriteBFrameMovie(writer, true);
            else
                WritePlainMovie(writer);
            EXPECT_TRUE(writer.Close());
        }
        const auto trace = TraceLines(capture.Stop());
        const auto start = std::find(trace.begin(), trace.end(), "mp4: starting optimize mp4 file ");
        ASSERT_NE(start, trace.end());
        EXPECT_EQ(start[1], "mp4: done optimizing mp4 file ");
        EXPECT_EQ(start[2], "mp4: closed");
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "mp4: starting optimize mp4 file "), 1);

        EXPECT_FALSE(testsupport::FileExists(optimized + ".tmp"));
        const auto movie = mp4boxes::ReadMovie(optimized);
        ASSERT_TRUE(movie);
        const auto moov = std::find(movie->topLevel.begin(), movie->topLevel.end(), "moov");
        const auto mdat = std::find(movie->topLevel.begin(), movie->topLevel.end(), "mdat");
        EXPECT_LT(moov, mdat);
        EXPECT_EQ(movie->timeScale, 90000u);
        EXPECT_EQ(movie->visualProfileLevel, 0x15);
        EXPECT_EQ(movie->audioProfileLevel, 0x0F);
        const auto before = mp4boxes::ReadMovie(reference);
        ASSERT_TRUE(before);
        if (c.bFrames) {
            const mp4boxes::Track* video = before->Find("vide");
            ASSERT_NE(video, nullptr);
            EXPECT_EQ(video->durations, written.durations);
            EXPECT_EQ(video->compositionOffsets, written.offsets);
            EXPECT_EQ(video->syncSamples, written.syncSamples);
        }
        for (const char* handler : {"vide", "soun"}) {
            SCOPED_TRACE(handler);
            const mp4boxes::Track* was = before->Find(handler);
            const mp4boxes::Track* now = movie->Find(handler);
            ASSERT_TRUE(was && now);
            EXPECT_EQ(now->durations, was->durations);
            EXPECT_EQ(now->mediaDuration, was->mediaDuration);
            EXPECT_EQ(now->hasCompositionOffsets, was->hasCompositionOffsets);
            EXPECT_EQ(now->compositionOffsets, was->compositionOffsets);
            EXPECT_EQ(now->sampleSizes, was->sampleSizes);
            EXPECT_EQ(now->syncSamples, was->syncSamples);
            EXPECT_EQ(now->hasSyncTable, was->hasSyncTable);
            EXPECT_EQ(now->mediaTimeScale, was->mediaTimeScale);
            EXPECT_EQ(now->avcConfiguration, was->avcConfiguration);
            EXPECT_EQ(now->decoderSpecificInfo, was->decoderSpecificInfo);
            EXPECT_FALSE(now->hasEditList);
        }
        const Probed reread = ProbePackets(optimized);
        const Probed original = ProbePackets(reference);
        EXPECT_TRUE(reread.ok);
        auto sorted = [](std::vector<std::string> packets) {
            std::stable_sort(packets.begin(), packets.end(), [](const std::string& a, const std::string& b) {
                return a.front() < b.front();
            });
            return packets;
        };
        EXPECT_EQ(sorted(reread.packets), sorted(original.packets));
        // The duplicated first picture of B-frame mode shows at the time of the real one, which the
        // ffmpeg CLI refuses to pass on twice unless it may drop it (the file as written just
        // the same).
        const auto decoded = RunProcess({"ffmpeg", "-v", "error", "-xerror", "-i", optimized, "-fps_mode", "vfr",
                                         "-f", "null", "-"});
        EXPECT_EQ(decoded.exitStatus, 0) << decoded.errors;
        EXPECT_EQ(decoded.errors, "");
    }
}

// Puts a directory with something in it under `output`'s name as soon as the optimise pass has
// moved the file to its temporary name, through libavformat's log, which speaks (at debug
// level) while the rewrite opens the temporary file: the rewrite cannot create the output,
// nor can the file go back under its name. libavformat's own log is back afterwards.
class OutputBlockedOnceMoved {
public:
    explicit OutputBlockedOnceMoved(const std::string& output)
    {
        blockedOutput = output;
        av_log_set_callback(BlockOnceMoved);
    }
    ~OutputBlockedOnceMoved()
    {
        av_log_set_callback(av_log_default_callback);
        blockedOutput.clear();
    }
    OutputBlockedOnceMoved(const OutputBlockedOnceMoved&) = delete;
    OutputBlockedOnceMoved& operator=(const OutputBlockedOnceMoved&) = delete;

private:
    static void BlockOnceMoved(void*, int, const char*, va_list)
    {
        std::error_code ignored;
        const bool moved = std::filesystem::exists(blockedOutput + ".tmp", ignored);
        if (moved && !std::filesystem::exists(blockedOutput, ignored))
            std::filesystem::create_directories(blockedOutput + "/in the way", ignored);
    }
    static inline std::string blockedOutput;
};

// A rewrite that fails gives the file as written back under its own name, byte for byte; a file
// that is not there is left alone.
TEST(Mp4Writer, FailedOptimizeKeepsTheFileAsWritten)
{
    TempDir dir;
    const std::string file = dir.File("broken.mp4");
    StderrCapture capture;
    auto owned = std::make_unique<CMp4Writer>();
    CMp4Writer& writer = *owned;
    PrepareWriter(writer, file, CMp4Writer::OptimizePass::Never, true, true);
    WritePlainMovie(writer);
    ASSERT_TRUE(writer.Close());
    // What a crash in the middle of writing leaves: media data without an index.
    std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
    const std::string kept = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    EXPECT_FALSE(writer.Optimize());
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), kept);
    EXPECT_FALSE(testsupport::FileExists(file + ".tmp"));

    std::filesystem::remove(file);
    EXPECT_FALSE(writer.Optimize());
    EXPECT_FALSE(testsupport::FileExists(file));
    owned.reset();
    const auto trace = TraceLines(capture.Stop());
    const auto failed = std::find_if(trace.begin(), trace.end(), [](const std::string& line) {
        return line.rfind("mp4: optimize failed (", 0) == 0;
    });
    ASSERT_NE(failed, trace.end());
    EXPECT_NE(failed->find("the file is kept as written"), std::string::npos) << *failed;
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "mp4: starting optimize mp4 file "), 2);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "mp4: done optimizing mp4 file "), 0);

    // When the file cannot be put back either, Close says where the movie is and does not
    // claim the output.
    const std::string blocked = dir.File("blocked.mp4");
    StderrCapture closing;
    bool closed = true;
    {
        CMp4Writer blockedWriter;
        PrepareWriter(blockedWriter, blocked, CMp4Writer::OptimizePass::AtClose, true, true);
        WritePlainMovie(blockedWriter);
        const OutputBlockedOnceMoved block(blocked);
        closed = blockedWriter.Close();
    }
    const auto closingTrace = TraceLines(closing.Stop());
    EXPECT_FALSE(closed);
    EXPECT_TRUE(std::filesystem::is_directory(blocked)) << "the obstacle was put in the way";
    const auto failure = std::find_if(closingTrace.begin(), closingTrace.end(), [](const std::string& line) {
        return line.rfind("mp4: optimize failed (", 0) == 0;
    });
    ASSERT_NE(failure, closingTrace.end());
    EXPECT_NE(failure->find("the file as written is " + blocked + ".tmp"), std::string::npos) << *failure;
    EXPECT_TRUE(Contains(closingTrace,
                         "mp4: error: the movie was not put back as " + blocked + ", it is in " + blocked + ".tmp"));
    EXPECT_EQ(closingTrace.back(), "mp4: object deleted");
    const auto leftOver = mp4boxes::ReadMovie(blocked + ".tmp");
    ASSERT_TRUE(leftOver);
    EXPECT_EQ(leftOver->tracks.size(), 2u);
    ExpectDecodesCleanly(blocked + ".tmp");
}

// The configuration record of High Profile and its relatives ends with the chroma format and
// the bit depths from the SPS, behind their reserved bits, and no SPS extensions; other
// profiles keep the record that ends with the picture parameter set.
TEST(Mp4Writer, AvcConfigurationCarriesTheHighProfileFields)
{
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        const char* name;
        Bytes sps;      // NAL header, profile, constraints, level, then the coded fields
        Bytes ending;   // what follows the picture parameter set
    };
    // The coded fields: seq_parameter_set_id 0, then chroma_format_idc, (4:4:4 only
    // separate_colour_plane_flag,) the two bit depths minus 8, and zero flags.
    const Case cases[] = {
        {"Main", {0x67, 77, 0x40, 0x1E, 0xAC, 0xD9}, {}},
        {"Baseline", {0x67, 66, 0xC0, 0x1E, 0xF4}, {}},
        {"High 4:2:0 8 bits", {0x67, 100, 0x00, 0x1F, 0xAC, 0xD9}, {0xFD, 0xF8, 0xF8, 0x00}},
        {"High 10", {0x67, 110, 0x00, 0x1F, 0xA6, 0xD0}, {0xFD, 0xFA, 0xFA, 0x00}},
        {"High 4:2:2", {0x67, 122, 0x00, 0x1F, 0xBC}, {0xFE, 0xF8, 0xF8, 0x00}},
        {"High 4:4:4", {0x67, 144, 0x00, 0x1F, 0x91, 0x80}, {0xFF, 0xF8, 0xF8, 0x00}},
        {"High without its fields", {0x67, 100, 0x00, 0x1F}, {0xFD, 0xF8, 0xF8, 0x00}},
        {"High 4:4:4 Predictive is not in the list", {0x67, 244, 0x00, 0x1F, 0x91, 0x80}, {}},
    };
    const Bytes pps{0x68, 0xEE, 0x3C, 0x80};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes expected{1, c.sps[1], c.sps[2], c.sps[3], 0xFF, 0xE1, 0, static_cast<std::uint8_t>(c.sps.size())};
        expected.insert(expected.end(), c.sps.begin(), c.sps.end());
        expected.insert(expected.end(), {1, 0, static_cast<std::uint8_t>(pps.size())});
        expected.insert(expected.end(), pps.begin(), pps.end());
        expected.insert(expected.end(), c.ending.begin(), c.ending.end());
        EXPECT_EQ(BuildAvcDecoderConfiguration(c.sps, pps), expected);
    }
}

// A shape other than square goes into the file as a pixel aspect box, which players that do not
// read the SPS take (ffprobe reports it over the SPS's 1:1 of this material), and the optimise
// pass keeps it; square pixels leave the file byte for byte as it was without the call.
TEST(Mp4Writer, SampleAspectRatioGoesIntoTheContainer)
{
    struct Case {
        const char* name;
        std::int32_t width;
        std::int32_t height;
        std::uint32_t boxH;   // 0: no box
        std::uint32_t boxV;
    };
    const Case cases[] = {
        {"16:9 stored as 720x480", 32, 27, 32, 27},
        {"not reduced", 64, 54, 32, 27},
        {"4:3 stored as 720x480", 8, 9, 8, 9},
        {"square", 1, 1, 0, 0},
        {"unknown", 0, 0, 0, 0},
        {"negative", -32, 27, 0, 0},
    };
    TempDir dir;
    const std::string plain = dir.File("plain.mp4");
    for (const auto pass : {CMp4Writer::OptimizePass::Never, CMp4Writer::OptimizePass::AtClose}) {
        {
            StderrCapture quiet;
            CMp4Writer writer;
            PrepareWriter(writer, plain, pass, true, true);
            WritePlainMovie(writer);
            ASSERT_TRUE(writer.Close());
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (pass == CMp4Writer::OptimizePass::Never ? "" : ", optimised"));
            const std::string file = dir.File("shaped.mp4");
            {
                StderrCapture quiet;
                CMp4Writer writer;
                PrepareWriter(writer, file, pass, true, true);
                EXPECT_TRUE(writer.SetSampleAspectRatio(c.width, c.height));
                WritePlainMovie(writer);
                EXPECT_FALSE(writer.SetSampleAspectRatio(c.width, c.height)) << "after the first sample";
                EXPECT_TRUE(writer.Close());
            }
            const auto movie = mp4boxes::ReadMovie(file);
            ASSERT_TRUE(movie);
            const mp4boxes::Track* video = movie->Find("vide");
            ASSERT_NE(video, nullptr);
            if (c.boxH == 0) {
                EXPECT_FALSE(video->hasPixelAspect);
                EXPECT_EQ(testsupport::ReadWholeFile(file), testsupport::ReadWholeFile(plain));
                continue;
            }
            EXPECT_TRUE(video->hasPixelAspect);
            EXPECT_EQ(video->pixelAspectH, c.boxH);
            EXPECT_EQ(video->pixelAspectV, c.boxV);
            EXPECT_NEAR(video->width, kWidth * static_cast<double>(c.boxH) / c.boxV, 0.01) << "the display width";
            const auto probe = RunProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "stream=sample_aspect_ratio", "-of", "csv=p=0", file});
            EXPECT_EQ(probe.output, std::to_string(c.boxH) + ":" + std::to_string(c.boxV) + "\n") << probe.errors;
            ExpectDecodesCleanly(file);
        }
    }
    StderrCapture quiet;
    CMp4Writer withoutVideo;
    withoutVideo.Create(dir.File("audio.mp4"));
    EXPECT_FALSE(withoutVideo.SetSampleAspectRatio(32, 27));
}

// A High Profile conversion keeps the 720x480 pixels of a 16:9 NTSC source: its file says
// 32:27 in the container as well as in the SPS, and its configuration record has the High
// Profile fields, with and without the optimise pass. The console's lower level resizes to
// square pixels and its Main Profile record stays without them.
TEST(Mp4Writer, HighProfileConversionSignalsThePixelShape)
{
    struct Case {
        const char* name;
        int argumentCount;   // as the console program counts them: QuillmarDOS movie x y
        CMp4Writer::OptimizePass pass;
        std::uint8_t profile;
        bool pixelAspect;
    };
    const Case cases[] = {
        {"High", 4, CMp4Writer::OptimizePass::Never, 100, true},
        {"High, optimised", 4, CMp4Writer::OptimizePass::AtClose, 100, true},
        {"Main", 2, CMp4Writer::OptimizePass::Never, 77, false},
    };
    const std::string source = Fixture("ntsc_16x9.mpg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string output = dir.File("output.mp4");
        bool converted = false;
        {
            StderrCapture quiet;
            const char* pathList[2] = {source.c_str(), nullptr};
            VideoSettings videoSettings{};
            AudioSettings audioSettings{};
            auto job = std::make_unique<CTranscodeJob>();
            job->CreateComponents();
            job->pathList = pathList;
            job->videoSettings = &videoSettings;
            job->audioSettings = &audioSettings;
            job->options->outputPath = output.c_str();
            if (job->OpenInput()) {
                ApplyConsolePreset(*job, c.argumentCount);
                job->optimizePass = c.pass;
                job->reportFrameRate = false;
                converted = job->Configure() && job->Run();
                converted = job->CloseComponents() && converted;
            }
            job->DestroyComponents();
        }
        ASSERT_TRUE(converted);
        const auto movie = mp4boxes::ReadMovie(output);
        ASSERT_TRUE(movie);
        const mp4boxes::Track* video = movie->Find("vide");
        ASSERT_NE(video, nullptr);
        const std::vector<std::uint8_t>& record = video->avcConfiguration;
        ASSERT_GT(record.size(), 10u);
        EXPECT_EQ(record[1], c.profile);
        const std::size_t spsSize = record[6] * 256u + record[7];
        ASSERT_GT(record.size(), 8 + spsSize + 3);
        const std::size_t ppsSize = record[8 + spsSize + 1] * 256u + record[8 + spsSize + 2];
        const auto ppsEnd = static_cast<long>(8 + spsSize + 3 + ppsSize);
        const std::vector<std::uint8_t> ending(record.begin() + ppsEnd, record.end());
        const std::vector<std::uint8_t> highProfileFields{0xFD, 0xF8, 0xF8, 0x00};   // 4:2:0, 8 bits, no extensions
        EXPECT_EQ(ending, c.profile == 100 ? highProfileFields : std::vector<std::uint8_t>());
        EXPECT_EQ(video->hasPixelAspect, c.pixelAspect);
        if (c.pixelAspect) {
            EXPECT_EQ(video->pixelAspectH, 32u);
            EXPECT_EQ(video->pixelAspectV, 27u);
        }
        const auto probe = RunProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "stream=width,height,sample_aspect_ratio,profile", "-of", "csv=p=0", output});
        EXPECT_EQ(probe.output, c.pixelAspect ? "High,720,480,32:27\n" : "Main,854,480,1:1\n") << probe.errors;
        ExpectDecodesCleanly(output);
    }
}

// Writes beyond `bytes` fail in this process with "File too large", as they would on a full
// disk, while the object lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved{};
    void (*previousHandler)(int) = nullptr;
};

// A file that cannot be created or written: one clear line for each libavformat failure, the
// writer goes on, and Close says the file is missing or incomplete instead of claiming it.
TEST(Mp4Writer, FilesThatCannotBeWrittenAreReportedNotClaimed)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string path;
        CMp4Writer::OptimizePass pass;
        rlim_t sizeLimit;
        const char* firstError;
        std::string closingError;
    };
    const std::string missing = dir.File("no-such-folder/out.mp4");
    const std::string limited = dir.File("limited.mp4");
    // About 2 MB of samples: the muxer writes through a buffer of up to 256 KiB.
    constexpr int kRounds = 100;
    const Case cases[] = {
        {"directory missing", missing, CMp4Writer::OptimizePass::AtClose, RLIM_INFINITY, "mp4: cannot create file ",
         "mp4: error: " + missing + " was not created"},
        {"disk full from the start", "/dev/full", CMp4Writer::OptimizePass::Never, RLIM_INFINITY,
         "mp4: cannot write the header of /dev/full: ", "mp4: error: /dev/full is incomplete"},
        {"disk full after 256 KiB", limited, CMp4Writer::OptimizePass::AtClose, 256 * 1024,
         "mp4: cannot write a video sample to ", "mp4: error: " + limited + " is incomplete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StderrCapture capture;
        bool closed = true;
        std::int64_t failed = 0;
        {
            const FileSizeLimit limit(c.sizeLimit);
            CMp4Writer writer;
            writer.Reset(c.pass);
            writer.Create(c.path);
            writer.SetTimeScale(90000);
            const VideoMaterial& pictures = PlainVideo();
            // A path that cannot be created refuses the tracks and samples too: each case judges
            // by Close and the count of failed writes below.
            (void)writer.AddVideoTrack(pictures.sps.data(), static_cast<std::int32_t>(pictures.sps.size()), kWidth,
                                       kHeight, 90000);
            (void)writer.AddSps(pictures.sps.data(), static_cast<std::int32_t>(pictures.sps.size()));
            (void)writer.AddPps(pictures.pps.data(), static_cast<std::int32_t>(pictures.pps.size()));
            for (int round = 0; round < kRounds; ++round)
                for (const AccessUnit& unit : pictures.units)
                    (void)writer.WriteVideoFrame(unit.bytes.data(), static_cast<std::int64_t>(unit.bytes.size()),
                                                 kFrameTicks, IsSync(unit));
            closed = writer.Close();
            failed = writer.FailedWrites();
        }
        const auto trace = TraceLines(capture.Stop());
        EXPECT_FALSE(closed);
        EXPECT_GT(failed, 0);
        const auto first = std::find_if(trace.begin(), trace.end(), [&](const std::string& line) {
            return line.rfind(c.firstError, 0) == 0;
        });
        EXPECT_NE(first, trace.end());
        EXPECT_LE(std::count_if(trace.begin(), trace.end(),
                                [](const std::string& line) { return line.rfind("mp4: cannot write", 0) == 0; }),
                  1)
            << "a failing disk is reported once, not once per sample";
        const auto total =
            std::find(trace.begin(), trace.end(), "mp4: video duration " + std::to_string(kRounds * 30 * kFrameTicks));
        ASSERT_NE(total, trace.end());
        const auto closing = std::find_if(total, trace.end(), [&](const std::string& line) {
            return line.rfind(c.closingError, 0) == 0;
        });
        EXPECT_NE(closing, trace.end()) << "the totals are followed by the error";
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "mp4: starting optimize mp4 file "), 0)
            << "an incomplete file is not rewritten";
        EXPECT_EQ(trace[trace.size() - 2], "mp4: closed");
    }
    EXPECT_FALSE(testsupport::FileExists(missing));
}

// Names that libavformat would take for other protocols ("pipe:1" is standard output) are files
// like any other, written and optimised where they name.
TEST(Mp4Writer, NamesThatLookLikeUrlsAreFiles)
{
    TempDir dir;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    for (const std::string name : {"pipe:1", "http:x.mp4"}) {
        SCOPED_TRACE(name);
        StderrCapture capture;
        {
            CMp4Writer writer;
            PrepareWriter(writer, name, CMp4Writer::OptimizePass::AtClose, true, true);
            WritePlainMovie(writer);
            EXPECT_TRUE(writer.Close());
        }
        const auto trace = TraceLines(capture.Stop());
        EXPECT_TRUE(Contains(trace, "mp4: done optimizing mp4 file "));
        const auto movie = mp4boxes::ReadMovie(dir.File(name));
        ASSERT_TRUE(movie);
        EXPECT_EQ(movie->tracks.size(), 2u);
        EXPECT_EQ(movie->topLevel.front(), "ftyp");
    }
    std::filesystem::current_path(previous);
}

// Without an SPS record there is no video track and the parameter sets have nowhere to go;
// the audio track and the file are unaffected.
TEST(Mp4Writer, VideoTrackNeedsAnSpsRecord)
{
    TempDir dir;
    const std::string file = dir.File("nosps.mp4");
    StderrCapture capture;
    {
        CMp4Writer writer;
        writer.Reset(CMp4Writer::OptimizePass::Never);
        writer.Create(file);
        writer.SetTimeScale(90000);
        const std::uint8_t shortRecord[] = {0x67, 0x4D};
        EXPECT_FALSE(writer.AddVideoTrack(nullptr, 0, kWidth, kHeight, 90000));
        EXPECT_FALSE(writer.AddVideoTrack(shortRecord, 2, kWidth, kHeight, 90000));
        EXPECT_FALSE(writer.AddSps(shortRecord, 2));
        EXPECT_FALSE(writer.AddPps(shortRecord, 2));
        const AudioMaterial& sound = Audio();
        *writer.AudioConfigData() = const_cast<unsigned char*>(sound.config.data());
        *writer.AudioConfigSize() = sound.config.size();
        EXPECT_TRUE(writer.AddAudioTrack(48000));
        WritePlainMovie(writer, false, true);
        EXPECT_TRUE(writer.Close());
    }
    const auto trace = TraceLines(capture.Stop());
    EXPECT_TRUE(Contains(trace, "mp4: no video track for the sequence parameter set"));
    EXPECT_TRUE(Contains(trace, "mp4: no video track for the picture parameter set"));
    EXPECT_FALSE(std::any_of(trace.begin(), trace.end(),
                             [](const std::string& line) { return line.rfind("mp4: video duration", 0) == 0; }));
    const auto movie = mp4boxes::ReadMovie(file);
    ASSERT_TRUE(movie);
    ASSERT_EQ(movie->tracks.size(), 1u);
    EXPECT_EQ(movie->tracks[0].handler, "soun");
    ExpectDecodesCleanly(file);
}

// A file closed before any sample still gets its header and index, and players open it. The
// muxer leaves tracks without samples out of the index.
TEST(Mp4Writer, EmptyFileIsStillAValidFile)
{
    TempDir dir;
    const std::string file = dir.File("empty.mp4");
    StderrCapture capture;
    {
        CMp4Writer writer;
        PrepareWriter(writer, file, CMp4Writer::OptimizePass::AtClose, true, true);
        EXPECT_TRUE(writer.Close());
    }
    const auto trace = TraceLines(capture.Stop());
    EXPECT_TRUE(Contains(trace, "mp4: video duration 0"));
    EXPECT_TRUE(Contains(trace, "mp4: audio duration 0"));
    EXPECT_FALSE(Contains(trace, "mp4: starting optimize mp4 file ")) << "nothing to move";
    EXPECT_FALSE(std::any_of(trace.begin(), trace.end(),
                             [](const std::string& line) { return line.rfind("mp4: error", 0) == 0; }));
    const auto movie = mp4boxes::ReadMovie(file);
    ASSERT_TRUE(movie);
    EXPECT_EQ(movie->timeScale, 90000u);
    EXPECT_TRUE(movie->tracks.empty());
    const auto probe = RunProcess({"ffprobe", "-v", "error", "-show_streams", file});
    EXPECT_EQ(probe.exitStatus, 0) << probe.errors;
}


// The chapters of a file as ffprobe reads them: "time base,start,end,title".
std::vector<std::string> ProbeChapters(const std::string& file)
{
    const auto result = RunProcess({"ffprobe", "-v", "error", "-show_entries",
                                    "chapter=time_base,start,end:chapter_tags=title", "-of", "csv=p=0", file});
    std::vector<std::string> chapters;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);)
        chapters.push_back(line);
    return chapters;
}

// Chapter names with the starts MediaInfo shows for them, in milliseconds, from every menu it
// finds (it reads the chapter track and the Nero chapter list alike).
std::map<std::string, std::vector<int>> MediaInfoChapters(const std::string& file, bool& hasMenu)
{
    const auto result = RunProcess({"mediainfo", "--Output=JSON", file});
    hasMenu = std::regex_search(result.output, std::regex(R"("@type":\s*"Menu")"));
    std::map<std::string, std::vector<int>> chapters;
    static const std::regex entry(R"re("_(\d\d)_(\d\d)_(\d\d)_(\d\d\d)":\s*"([^"]*)")re");
    for (auto match = std::sregex_iterator(result.output.begin(), result.output.end(), entry);
         match != std::sregex_iterator(); ++match) {
        const int milliseconds = ((std::stoi((*match)[1]) * 60 + std::stoi((*match)[2])) * 60 +
                                  std::stoi((*match)[3])) * 1000 + std::stoi((*match)[4]);
        chapters[(*match)[5]].push_back(milliseconds);
    }
    return chapters;
}

// The plain movie with an edit list, in either layout, with the calls of `beforeSamples`; the
// file's bytes, and its trace in `trace`.
std::string WriteMovieWith(const std::string& file, CMp4Writer::OptimizePass pass,
                           const std::function<void(CMp4Writer&)>& beforeSamples, std::string* trace = nullptr)
{
    StderrCapture capture;
    {
        CMp4Writer writer;
        PrepareWriter(writer, file, pass, true, true);
        beforeSamples(writer);
        WritePlainMovie(writer);
        writer.SetAudioEditList(1024, 47000);
        EXPECT_TRUE(writer.Close());
    }
    const std::string written = capture.Stop();
    if (trace)
        *trace = written;
    return testsupport::ReadWholeFile(file);
}

// A DVD title's chapters and its sound's language, in a file with its index behind the media and
// in one the optimise pass rewrote: ffprobe and MediaInfo both find the chapters at their times
// with their names, ffprobe the language; the media tracks keep every sample as it was, the
// audio track its edit list, the movie its duration; the chapter track is a data stream nobody
// decodes and players do not select.
TEST(Mp4Writer, ChaptersAndAudioLanguageReachIndependentReaders)
{
    const std::vector<std::int64_t> starts{0, 10 * kFrameTicks, 20 * kFrameTicks};
    const std::int64_t movieEnd = 30 * kFrameTicks;   // the video's end, behind the sound's 88125
    for (const auto pass : {CMp4Writer::OptimizePass::Never, CMp4Writer::OptimizePass::AtClose}) {
        SCOPED_TRACE(pass == CMp4Writer::OptimizePass::Never ? "index last" : "index first");
        TempDir dir;
        const std::string plain = dir.File("plain.mp4");
        const std::string file = dir.File("chapters.mp4");
        WriteMovieWith(plain, pass, [](CMp4Writer&) {});
        std::string trace;
        WriteMovieWith(
            file, pass,
            [&](CMp4Writer& writer) {
                EXPECT_TRUE(writer.SetChapters(starts));
                EXPECT_TRUE(writer.SetAudioLanguage("jpn"));
            },
            &trace);
        EXPECT_EQ(trace.find("optimize failed"), std::string::npos) << testsupport::TraceTail(trace);
        EXPECT_EQ(trace.find("no edit list"), std::string::npos);
        EXPECT_NE(trace.find("mp4: 3 of 3 chapters written"), std::string::npos);

        EXPECT_EQ(ProbeChapters(file),
                  (std::vector<std::string>{"1/90000,0,30030,Chapter 1", "1/90000,30030,60060,Chapter 2",
                                            "1/90000,60060,90090,Chapter 3"}));
        bool hasMenu = false;
        const auto shown = MediaInfoChapters(file, hasMenu);
        EXPECT_TRUE(hasMenu);
        ASSERT_EQ(shown.size(), 3u);
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const auto found = shown.find("Chapter " + std::to_string(i + 1));
            ASSERT_NE(found, shown.end()) << "chapter " << i + 1;
            for (const int milliseconds : found->second)   // MediaInfo cuts to whole milliseconds
                EXPECT_NEAR(milliseconds, starts[i] / 90.0, 1.0) << "chapter " << i + 1;
        }

        EXPECT_EQ(mediachecks::StreamInfo(file, "a:0", "index:stream_tags=language")["TAG:language"], "jpn");
        EXPECT_EQ(mediachecks::StreamInfo(file, "v:0", "index:stream_tags=language")["TAG:language"], "und");
        EXPECT_EQ(mediachecks::StreamInfo(file, "2", "codec_type")["codec_type"], "data");
        EXPECT_EQ(mediachecks::StreamInfo(file, "v", "index").size(), 1u) << "one video stream";
        EXPECT_EQ(mediachecks::StreamInfo(file, "a", "index").size(), 1u) << "one audio stream";

        const auto movie = mp4boxes::ReadMovie(file);
        const auto without = mp4boxes::ReadMovie(plain);
        ASSERT_TRUE(movie && without);
        const auto moov = std::find(movie->topLevel.begin(), movie->topLevel.end(), "moov");
        const auto mdat = std::find(movie->topLevel.begin(), movie->topLevel.end(), "mdat");
        EXPECT_EQ(moov < mdat, pass == CMp4Writer::OptimizePass::AtClose);
        ASSERT_EQ(movie->tracks.size(), 3u);
        const mp4boxes::Track* audio = movie->Find("soun");
        const mp4boxes::Track* chapters = movie->Find("text");
        ASSERT_TRUE(audio && chapters);
        EXPECT_EQ(audio->edits, (std::vector<mp4boxes::Track::Edit>{{88125, 1024}}));
        EXPECT_EQ(audio->boxes, (std::vector<std::string>{"tkhd", "edts", "tref", "mdia"}));
        EXPECT_EQ(chapters->durations, (std::vector<std::uint32_t>{30030, 30030, 30030}));
        EXPECT_EQ(movie->duration, static_cast<std::uint64_t>(movieEnd));
        EXPECT_EQ(movie->duration, without->duration);
        for (const char* handler : {"vide", "soun"}) {
            EXPECT_EQ(movie->Find(handler)->durations, without->Find(handler)->durations) << handler;
            EXPECT_EQ(movie->Find(handler)->sampleSizes, without->Find(handler)->sampleSizes) << handler;
        }
        const Probed packets = ProbePackets(file);
        EXPECT_TRUE(packets.ok);
        EXPECT_EQ(packets.packets, ProbePackets(plain).packets) << "the same packets, none of the chapter track";
        ExpectDecodesCleanly(file);
        const auto decoded = RunProcess({"ffmpeg", "-nostdin", "-i", file, "-f", "null", "-"});
        EXPECT_EQ(decoded.errors.find("Stream #0:2 ->"), std::string::npos) << "the chapter track is not selected";
    }
}

// The chapters end where the movie does: chapters that start at or behind its end (a conversion
// stopped early) are left out, the last one ends with the longer track as presented, and a
// first chapter that starts late is written from 0, as the chapter track plays it.
TEST(Mp4Writer, ChaptersEndWithTheMovie)
{
    struct Case {
        const char* name;
        bool video;
        std::int64_t presentedSamples;   // the audio edit list; 0 for none
        std::vector<std::int64_t> starts;
        std::vector<std::string> probed;
    };
    const Case cases[] = {
        {"stopped early", true, 47000, {0, 45000, 90090, 120000},
         {"1/90000,0,45000,Chapter 1", "1/90000,45000,90090,Chapter 2"}},
        {"first chapter late", true, 47000, {9000, 45000},
         {"1/90000,0,45000,Chapter 1", "1/90000,45000,90090,Chapter 2"}},
        {"sound only, with its edit list", false, 47000, {0, 45000},
         {"1/90000,0,45000,Chapter 1", "1/90000,45000,88125,Chapter 2"}},
        // 49024 samples: the priming and the second of sound.
        {"sound only, without an edit list", false, 0, {0, 45000},
         {"1/90000,0,45000,Chapter 1", "1/90000,45000,91920,Chapter 2"}},
        {"one chapter", true, 47000, {0}, {"1/90000,0,90090,Chapter 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir.File("movie.mp4");
        {
            StderrCapture quiet;
            CMp4Writer writer;
            PrepareWriter(writer, file, CMp4Writer::OptimizePass::Never, c.video, true);
            EXPECT_TRUE(writer.SetChapters(c.starts));
            WritePlainMovie(writer, c.video, true);
            writer.SetAudioEditList(1024, c.presentedSamples);
            EXPECT_TRUE(writer.Close());
        }
        EXPECT_EQ(ProbeChapters(file), c.probed);
        const auto movie = mp4boxes::ReadMovie(file);
        ASSERT_TRUE(movie);
        const mp4boxes::Track* chapters = movie->Find("text");
        ASSERT_NE(chapters, nullptr);
        EXPECT_EQ(chapters->trackDuration, movie->duration) << "the chapters end with the movie";
        ExpectDecodesCleanly(file);
    }
}

// Calls that cannot be kept are refused and change nothing: chapter times that go back or are
// negative, language codes that are not three lowercase letters, a language once the first
// sample is out, either call without a file. Refused calls, and an empty chapter list, leave the file byte
// for byte as one written without any call, in either layout.
TEST(Mp4Writer, RefusedChapterAndLanguageCallsChangeNothing)
{
    const std::vector<std::vector<std::int64_t>> refusedStarts{{0, 60060, 30030}, {30030, 0}, {-3003, 30030}};
    const char* const refusedCodes[] = {"", "ja", "jpnx", "Jpn", "j n", "jp1", "\xe6\x97\xa5"};
    const auto refuseAll = [&](CMp4Writer& writer) {
        for (const auto& starts : refusedStarts)
            EXPECT_FALSE(writer.SetChapters(starts)) << starts.size() << " starts";
        for (const char* code : refusedCodes)
            EXPECT_FALSE(writer.SetAudioLanguage(code)) << code;
    };
    for (const auto pass : {CMp4Writer::OptimizePass::Never, CMp4Writer::OptimizePass::AtClose}) {
        SCOPED_TRACE(pass == CMp4Writer::OptimizePass::Never ? "index last" : "index first");
        TempDir dir;
        const std::string plain = WriteMovieWith(dir.File("plain.mp4"), pass, [](CMp4Writer&) {});
        const std::string refused = WriteMovieWith(dir.File("refused.mp4"), pass, [&](CMp4Writer& writer) {
            refuseAll(writer);
            EXPECT_TRUE(writer.SetChapters({}));
        });
        EXPECT_TRUE(refused == plain) << "the file differs from one written without the calls";
    }

    // Refused calls keep what earlier ones set; after the first sample the language stays, while
    // the chapters may still move (they follow the pictures), and a chapter that lasts no time
    // is left out.
    TempDir dir;
    const std::string file = dir.File("movie.mp4");
    {
        StderrCapture quiet;
        CMp4Writer writer;
        PrepareWriter(writer, file, CMp4Writer::OptimizePass::Never, true, true);
        EXPECT_TRUE(writer.SetChapters({0, 45000}));
        EXPECT_TRUE(writer.SetAudioLanguage("fra"));
        refuseAll(writer);
        const AccessUnit& first = PlainVideo().units.front();
        EXPECT_TRUE(writer.WriteVideoFrame(first.bytes.data(), static_cast<std::int64_t>(first.bytes.size()),
                                           kFrameTicks, true));
        EXPECT_TRUE(writer.WriteAudioSample(Audio().frames[0].data(),
                                            static_cast<std::int64_t>(Audio().frames[0].size()), 1024));
        EXPECT_FALSE(writer.SetAudioLanguage("deu"));
        EXPECT_FALSE(writer.SetChapters({0, 1500, 1000}));
        EXPECT_TRUE(writer.SetChapters({0, 1500, 1500, 30030}));
        EXPECT_TRUE(writer.Close());
    }
    EXPECT_EQ(ProbeChapters(file),
              (std::vector<std::string>{"1/90000,0,1500,Chapter 1", "1/90000,1500,3003,Chapter 3"}))
        << "chapter 2 lasts no time and chapter 4 starts behind the one-picture movie";
    EXPECT_EQ(mediachecks::StreamInfo(file, "a:0", "index:stream_tags=language")["TAG:language"], "fra");

    StderrCapture quiet;
    CMp4Writer withoutFile;
    withoutFile.Reset(CMp4Writer::OptimizePass::Never);
    withoutFile.Create(dir.File("no-such-folder/out.mp4"));
    EXPECT_FALSE(withoutFile.SetChapters({0}));
    EXPECT_FALSE(withoutFile.SetAudioLanguage("eng"));
    EXPECT_FALSE(withoutFile.Close());
}

}  // namespace
