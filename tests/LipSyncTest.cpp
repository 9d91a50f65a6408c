// Lip sync of what QuillmarDOS writes, measured as two players play it: the ffmpeg CLI, whose
// MP4 reader applies edit lists, and GStreamer, on the running time a sink synchronises to. Each
// source has a white picture and a beep that start at the same instant about once a second
// (tools/make-sync-clip.sh); tools/sync-offset.sh and tools/sync-offset-gst.py give the offsets,
// sound minus picture. The audio track's edit list is read with our box reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

#include "Mp4Boxes.h"
#include "SyncReadings.h"
#include "TestSupport.h"

namespace {

using testsupport::ProcessResult;
using testsupport::RunProcess;
using testsupport::TempDir;
using syncreadings::ExpectInStep;
using syncreadings::ReadWithFfmpeg;
using syncreadings::ReadWithGStreamer;
using syncreadings::Reading;

const std::string kTools = QUILLMAR_SOURCE_DIR "/tools/";

// Four markers, at about 0.5, 1.5, 2.5 and 3.5 s.
constexpr const char* kClipSeconds = "4";

// What FAAC puts in front of the sound, which the edit list skips.
constexpr std::int64_t kAacPriming = 1024;

// Converts `source` with QuillmarDOS in `dir`; the output's path, empty when the conversion
// failed (the failure is reported).
std::string Convert(const TempDir& dir, const std::string& source)
{
    const ProcessResult converted = RunProcess({QUILLMAR_DOS_PATH, source}, dir.Path(), 120);
    EXPECT_EQ(converted.exitStatus, 0) << testsupport::TraceTail(converted.errors);
    return converted.exitStatus == 0 ? dir.File("output.mp4") : std::string();
}

struct Clip {
    const char* kind;       // make-sync-clip.sh's name
    const char* extension;
};

void PrintTo(const Clip& clip, std::ostream* out)
{
    *out << clip.kind;
}

std::string CaseName(const testing::TestParamInfo<Clip>& info)
{
    std::string name = info.param.kind;
    for (char& c : name)
        if (c == '-')
            c = '_';
    return name;
}

class LipSync : public testing::TestWithParam<Clip> {};

TEST_P(LipSync, SoundAndPicturesStayTogetherInBothPlayers)
{
    const Clip& clip = GetParam();
    TempDir dir;
    const std::string source = dir.File(std::string("source.") + clip.extension);
    const ProcessResult made = RunProcess({"bash", kTools + "make-sync-clip.sh", clip.kind, source, kClipSeconds});
    ASSERT_EQ(made.exitStatus, 0) << made.errors;

    // The source must read 0 with both readers, or the figures below mean nothing.
    const Reading sourceByFfmpeg = ReadWithFfmpeg(source);
    const Reading sourceByGStreamer = ReadWithGStreamer(source);
    ASSERT_TRUE(sourceByFfmpeg.valid) << sourceByFfmpeg;
    ASSERT_TRUE(sourceByGStreamer.valid) << sourceByGStreamer;
    ASSERT_GE(sourceByFfmpeg.markers, 3) << sourceByFfmpeg;
    // Matroska keeps time stamps to the millisecond, hence the leeway.
    ASSERT_LE(std::abs(sourceByFfmpeg.worst), 1.5) << sourceByFfmpeg;
    ASSERT_LE(std::abs(sourceByGStreamer.worst), 1.5) << sourceByGStreamer;

    const std::string output = Convert(dir, source);
    ASSERT_FALSE(output.empty());
    const Reading byFfmpeg = ReadWithFfmpeg(output);
    const Reading byGStreamer = ReadWithGStreamer(output);
    ExpectInStep(byFfmpeg, byGStreamer, sourceByFfmpeg.markers);
    // Two players that disagree about one file mean the file is ambiguous.
    EXPECT_LE(std::abs(byFfmpeg.median - byGStreamer.median), 2.0) << byFfmpeg << byGStreamer;
    EXPECT_LE(std::abs(byFfmpeg.worst - byGStreamer.worst), 2.0) << byFfmpeg << byGStreamer;

    // One edit that starts the sound after the encoder's priming, no longer than the samples
    // that follow it.
    const auto movie = mp4boxes::ReadMovie(output);
    ASSERT_TRUE(movie.has_value());
    const mp4boxes::Track* sound = movie->Find("soun");
    ASSERT_NE(sound, nullptr);
    ASSERT_EQ(sound->edits.size(), 1u);
    EXPECT_EQ(sound->edits[0].mediaTime, kAacPriming);
    const double editSeconds = static_cast<double>(sound->edits[0].segmentDuration) / movie->timeScale;
    const double soundSeconds = static_cast<double>(static_cast<std::int64_t>(sound->mediaDuration) - kAacPriming) /
                                sound->mediaTimeScale;
    EXPECT_GT(editSeconds, 0.0);
    EXPECT_LE(editSeconds, soundSeconds + 1.0 / movie->timeScale);
}

// Recordings joined byte for byte, as a careless cut joins them: the clock jumps an hour forward
// at the first seam and back at the second, and each part's sound runs a few milliseconds longer
// than its pictures. The source as a whole has no time line to read; every part on its own
// reads 0, and so must every part of the converted file.
TEST(LipSyncAcrossSeams, JoinedRecordingsStayTogetherInBothPlayers)
{
    TempDir dir;
    const std::string part = dir.File("part.mpg");
    const ProcessResult made = RunProcess({"bash", kTools + "make-sync-clip.sh", "ntsc-mp2", part, "3"});
    ASSERT_EQ(made.exitStatus, 0) << made.errors;
    std::string joined;
    for (const char* offset : {"0", "3600", "20"}) {
        const std::string shifted = dir.File(std::string("part") + offset + ".mpg");
        const ProcessResult remuxed = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", part, "-c", "copy",
                                                  "-output_ts_offset", offset, "-f", "vob", shifted});
        ASSERT_EQ(remuxed.exitStatus, 0) << remuxed.errors;
        joined += testsupport::ReadWholeFile(shifted);
    }
    const std::string source = dir.File("joined.mpg");
    testsupport::WriteFile(source, joined);

    const std::string output = Convert(dir, source);
    ASSERT_FALSE(output.empty());
    ExpectInStep(ReadWithFfmpeg(output), ReadWithGStreamer(output), 9);
}

INSTANTIATE_TEST_SUITE_P(Sources, LipSync,
                         testing::Values(Clip{"ntsc-mp2", "mpg"}, Clip{"pal-mp2", "mpg"}, Clip{"film-ac3", "mpg"},
                                         Clip{"h264-aac44-mkv", "mkv"}, Clip{"opus-mkv", "mkv"},
                                         Clip{"audio-late", "mpg"}, Clip{"audio-early", "mpg"}),
                         CaseName);

}  // namespace
