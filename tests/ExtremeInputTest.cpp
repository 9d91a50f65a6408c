// The extremes of valid input, converted by QuillmarDOS: the smallest and oddest picture sizes,
// one picture and a fifth of a second, 1 and 240 pictures a second, a pixel 255 times as wide as
// high, sound from 8 to 192 kHz, in 7.1 and in eight unnamed channels and as 8-bit PCM, clocks
// that start below zero or pass the 33-bit wrap of MPEG time stamps, and streams of very
// different lengths. Each either converts into a file every stream of which decodes whole, with
// all its pictures and sound where the source has them, or is refused with status 1 and its
// reason. tools/extremes.sh runs the large and long ones (8K, 4K, ten minutes) with their memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "MediaChecks.h"
#include "TestSupport.h"

namespace {

using testsupport::Fixture;
using testsupport::ProcessResult;
using testsupport::TempDir;

struct ExtremeCase {
    const char* fixture;
    double frameSeconds;        // one picture of the source
    const char* aspect = "";    // the pixel shape the output must state, when the source has one
    const char* refusal = "";   // the reason line's start, for an input that is refused
};

// What the CLI reads of a file, in one ffprobe run that decodes every stream: per stream (the
// first video and the first audio stream) its start, pictures or audio frames, pixel shape and
// sample rate, and the span of the pictures' packets.
struct Readings {
    std::map<std::string, std::string> video;
    std::map<std::string, std::string> audio;
    double videoSpan = -1;
};

double Number(const std::map<std::string, std::string>& entries, const std::string& key)
{
    const auto value = entries.find(key);
    return value == entries.end() || value->second == "N/A" ? -1 : std::stod(value->second);
}

Readings Read(const std::string& file)
{
    const ProcessResult probed = testsupport::RunProcess(
        {"ffprobe", "-v", "error", "-count_frames", "-show_entries",
         "stream=index,codec_type,start_time,sample_rate,sample_aspect_ratio,nb_read_frames:packet=stream_index,"
         "pts_time,duration_time",
         "-of", "flat", file});
    // "streams.stream.1.codec_type="audio"", "packets.packet.7.pts_time="0.280000"", ...
    std::map<std::string, std::map<std::string, std::string>> streams, packets;
    std::istringstream lines(probed.output);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        const auto dot = line.rfind('.', equals);
        if (equals == std::string::npos || dot == std::string::npos)
            continue;
        std::string value = line.substr(equals + 1);
        value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
        const std::string item = line.substr(0, dot);
        const std::string key = line.substr(dot + 1, equals - dot - 1);
        if (item.rfind("streams.stream.", 0) == 0)
            streams[item.substr(15)][key] = value;
        else if (item.rfind("packets.packet.", 0) == 0)
            packets[item.substr(15)][key] = value;
    }
    Readings readings;
    for (const auto& [index, entries] : streams) {
        auto& slot = entries.at("codec_type") == "video" ? readings.video : readings.audio;
        if (slot.empty())
            slot = entries;
    }
    double first = 1e30, end = -1e30;
    for (const auto& [number, entries] : packets) {
        if (entries.at("stream_index") != readings.video["index"] || Number(entries, "duration_time") < 0)
            continue;
        first = std::min(first, Number(entries, "pts_time"));
        end = std::max(end, Number(entries, "pts_time") + Number(entries, "duration_time"));
    }
    readings.videoSpan = end > first ? end - first : -1;
    return readings;
}

// Seconds of sound the first audio stream decodes to.
double AudioSeconds(const std::string& file, const Readings& readings)
{
    const ProcessResult decoded = testsupport::RunProcess(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:a:0", "-ac", "1", "-f", "s16le", "-"});
    return static_cast<double>(decoded.output.size() / 2) / Number(readings.audio, "sample_rate");
}

void ExpectRefused(const ExtremeCase& c, const ProcessResult& result, const TempDir& dir)
{
    EXPECT_EQ(result.exitStatus, 1) << testsupport::TraceTail(result.errors);
    const auto trace = testsupport::TraceLines(result.errors);
    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(),
                            [&](const std::string& line) { return line.rfind(c.refusal, 0) == 0; }))
        << testsupport::TraceTail(result.errors);
    EXPECT_FALSE(testsupport::FileExists(dir.File("output.mp4")));
}

// Every picture and all the sound of the source, as the CLI decodes them, starting together at
// zero whatever clock the source had; the sound within one AAC frame of the output's rate, since
// it ends on a frame's edge.
void ExpectConverted(const ExtremeCase& c, const std::string& source, const ProcessResult& result,
                     const std::string& output)
{
    ASSERT_EQ(result.exitStatus, 0) << testsupport::TraceTail(result.errors);
    std::string messages;
    EXPECT_TRUE(mediachecks::DecodesCleanly(output, &messages)) << messages;
    const Readings in = Read(source);
    const Readings out = Read(output);
    ASSERT_FALSE(out.video.empty() || out.audio.empty());
    EXPECT_EQ(out.video.at("nb_read_frames"), in.video.at("nb_read_frames"));
    EXPECT_NEAR(out.videoSpan, in.videoSpan, c.frameSeconds + 0.001);
    EXPECT_NEAR(AudioSeconds(output, out), AudioSeconds(source, in),
                1024 / Number(out.audio, "sample_rate") + 0.001);
    // The source's tone is heard on every channel, however many it had.
    const std::vector<double> levels = mediachecks::ChannelRmsDb(output);
    EXPECT_FALSE(levels.empty());
    for (const double level : levels)
        EXPECT_GT(level, -40);
    EXPECT_NEAR(Number(out.video, "start_time"), 0, 0.001);
    EXPECT_NEAR(Number(out.audio, "start_time"), 0, 0.001);
    if (*c.aspect) {
        EXPECT_EQ(out.video.at("sample_aspect_ratio"), c.aspect);
    }
}

void ConvertEach(std::initializer_list<ExtremeCase> cases)
{
    for (const ExtremeCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string source = Fixture(c.fixture);
        TempDir dir;
        const ProcessResult result = testsupport::RunProcess({QUILLMAR_DOS_PATH, source}, dir.Path(), 120);
        ASSERT_FALSE(result.timedOut);
        ASSERT_EQ(result.signal, 0) << testsupport::TraceTail(result.errors);
        if (*c.refusal)
            ExpectRefused(c, result, dir);
        else
            ExpectConverted(c, source, result, dir.File("output.mp4"));
    }
}

TEST(ExtremeInput, PictureSizesAndRates)
{
    ConvertEach({
        {"extreme_2x2.mp4", 0.04},
        {"extreme_16x16.mp4", 0.04},
        {"extreme_33x17.mkv", 0.04},
        {"extreme_321x239.mkv", 0.04},
        {"extreme_one_picture.mp4", 0.04},
        {"extreme_0.2s.mp4", 0.04},
        {"extreme_1fps.mp4", 1},
        {"extreme_240fps.mp4", 1 / 240.0},
        {"extreme_sar_255.mkv", 0.04, "255:1"},
    });
}

TEST(ExtremeInput, SoundRatesLayoutsAndCodings)
{
    ConvertEach({
        {"extreme_8khz_mono.mkv", 0.04},
        {"extreme_96khz.mkv", 0.04},
        // AAC has no sampling frequency above 96 kHz.
        {"extreme_192khz.mkv", 0.04, "", "qlm: error: the AAC encoder cannot encode 192000 Hz"},
        {"extreme_7.1.mkv", 0.04},
        {"extreme_8_discrete.mkv", 0.04},
        {"extreme_u8_mono.avi", 0.04},
    });
}

TEST(ExtremeInput, ClocksAndLengths)
{
    ConvertEach({
        {"extreme_negative_start.mkv", 0.04},
        {"extreme_wrap_26h.ts", 1001 / 30000.0},
        {"extreme_wrap_26h.vob", 1001 / 30000.0},
        {"extreme_still_20s.mp4", 0.04},
        // A source whose streams differ in length keeps the difference.
        {"extreme_long_sound.mp4", 0.04},
        {"extreme_long_pictures.mp4", 0.04},
    });
}

// The sound fixtures are what their names say: FFmpeg's CLI could turn a channel layout into
// stereo unasked.
TEST(ExtremeInput, SoundFixturesHaveTheirLayouts)
{
    const std::pair<const char*, const char*> cases[] = {
        {"extreme_7.1.mkv", "flac,48000,8,7.1"},
        {"extreme_8_discrete.mkv", "pcm_s16le,48000,8,unknown"},
        {"extreme_8khz_mono.mkv", "pcm_s16le,8000,1,unknown"},
        {"extreme_192khz.mkv", "pcm_s16le,192000,2,unknown"},
        {"extreme_u8_mono.avi", "pcm_u8,22050,1,unknown"},
    };
    for (const auto& [name, expected] : cases) {
        const ProcessResult probed = testsupport::RunProcess(
            {"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
             "stream=codec_name,sample_rate,channels,channel_layout", "-of", "csv=p=0", Fixture(name)});
        EXPECT_EQ(probed.output, std::string(expected) + "\n") << name;
    }
}

// The clocks of the wrap fixtures do pass 2^33 ticks: read without FFmpeg's correction, the
// pictures' time stamps fall back once.
TEST(ExtremeInput, WrapFixturesWrap)
{
    for (const char* name : {"extreme_wrap_26h.ts", "extreme_wrap_26h.vob"}) {
        SCOPED_TRACE(name);
        const ProcessResult probed = testsupport::RunProcess({"ffprobe", "-v", "error", "-correct_ts_overflow", "0",
                                                              "-select_streams", "v:0", "-show_entries", "packet=pts",
                                                              "-of", "csv=p=0", Fixture(name)});
        std::istringstream lines(probed.output);
        long long highest = 0;
        bool wrapped = false;
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line == "N/A")
                continue;
            const long long pts = std::stoll(line);
            wrapped = wrapped || pts < highest - (1LL << 32);
            highest = std::max(highest, pts);
        }
        EXPECT_GT(highest, (1LL << 33) - 90000 * 2);
        EXPECT_TRUE(wrapped);
    }
}

}  // namespace
