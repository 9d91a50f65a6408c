#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

Args Video(const std::string& size, const std::string& rate)
{
    return {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + rate};
}

Args Audio(const std::string& layout, int sampleRate)
{
    return {"-f", "lavfi", "-i", "anullsrc=channel_layout=" + layout + ":sample_rate=" + std::to_string(sampleRate)};
}

// testsrc2 rounds its size down to even numbers; testsrc keeps it.
Args OddVideo(const std::string& size)
{
    return {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25"};
}

Args Join(std::initializer_list<Args> parts)
{
    Args all;
    for (const Args& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Args Tone()
{
    return {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-ac", "2"};
}

constexpr const char* kCuesFile = "fixtures/cues.srt";
constexpr const char* kCues = "1\n00:00:00,100 --> 00:00:00,400\nOne\n\n2\n00:00:00,500 --> 00:00:00,900\nTwo\n";

constexpr const char* kOutput = "{output}";

// Fixtures made by a script of ours rather than by one ffmpeg command; kOutput stands for the
// file to write.
const std::map<std::string, Args>& ScriptRecipes()
{
    static const std::string pulldown = QUILLMAR_SOURCE_DIR "/tools/make-pulldown-sample.sh";
    static const std::map<std::string, Args> recipes{
        {"pulldown_film.mpg", {"bash", pulldown, kOutput, "4"}},
        {"pulldown_film_12s.mpg", {"bash", pulldown, kOutput, "12"}},
    };
    return recipes;
}

// Fixtures made from another fixture by replacing every occurrence of some bytes.
struct BytePatch {
    std::string base;
    std::string find;
    std::string replace;
};

const std::map<std::string, BytePatch>& PatchRecipes()
{
    using namespace std::string_literals;
    static const std::map<std::string, BytePatch> recipes{
        // The AudioSpecificConfig of AAC-LC, 48 kHz, stereo (and its SBR signalling) zeroed:
        // object type 0, which no decoder opens.
        {"aac_bad_config.mp4", {"aac_ok.mp4", "\x05\x80\x80\x80\x05\x11\x90\x56\xe5\x00"s,
                                "\x05\x80\x80\x80\x05\x00\x00\x00\x00\x00"s}},
        // Motion JPEG relabelled with a codec tag no decoder knows.
        {"unknown_codec.avi", {"card_mjpeg.avi", "MJPG", "QQQQ"}},
    };
    return recipes;
}

// The subtitle cues some recipes read, written once and renamed into place like the fixtures.
void WriteCues()
{
    if (fs::exists(kCuesFile))
        return;
    const std::string partial = std::string(kCuesFile) + ".part" + std::to_string(getpid());
    WriteFile(partial, kCues);
    fs::rename(partial, kCuesFile);
}

const Args kMpeg2 = {"-c:v", "mpeg2video", "-b:v", "2M", "-g", "15", "-bf", "2", "-pix_fmt", "yuv420p"};
const Args kTwoSeconds = {"-t", "2"};
const Args kH264Aac = {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"};
// Odd picture sizes, which H.264 in 4:2:0 cannot carry.
const Args kLossless = {"-c:v", "ffv1", "-pix_fmt", "yuv420p", "-c:a", "flac"};

// An argument naming another fixture, which is made first: "{fixture:name}".
std::string FixtureArgument(const std::string& name)
{
    return "{fixture:" + name + "}";
}

// A colour card: six patches side by side, pure red, green and blue, mid grey, white and dark
// grey, each `patch` pixels (WxH) large, made in RGB and converted to YUV by libswscale with the
// given matrix ("bt601", "bt709") and range ("tv", "pc"), then turned into `format`.
Args ColourCard(const std::string& patch, const std::string& matrix, const std::string& range,
                const std::string& format, const std::string& rate = "25")
{
    std::string graph;
    const char* colours[] = {"0xFF0000", "0x00FF00", "0x0000FF", "0x808080", "0xFFFFFF", "0x202020"};
    for (int i = 0; i < 6; ++i)
        graph += std::string("color=c=") + colours[i] + ":size=" + patch + ":rate=" + rate + ",format=rgb24[p" +
                 std::to_string(i) + "];";
    graph += "[p0][p1][p2][p3][p4][p5]hstack=6,scale=out_color_matrix=" + matrix + ":out_range=" + range +
             ",format=" + format + "[v]";
    const std::string tag = matrix == "bt709" ? "bt709" : "smpte170m";
    return {"-filter_complex", graph, "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-map", "[v]",
            "-map", "0:a", "-ac", "2", "-colorspace", tag, "-color_range", range};
}

// Six channels with a tone in one of them (0 front left ... 2 centre, 3 LFE) and silence in the others.
Args ToneInOneOfSix(int channel)
{
    std::string expression;
    for (int i = 0; i < 6; ++i)
        expression += std::string(i ? "|" : "") + (i == channel ? "0.5*sin(2*PI*440*t)" : "0");
    return {"-f", "lavfi", "-i", "aevalsrc=" + expression + ":channel_layout=5.1:sample_rate=48000"};
}
const Args kOneSecond = {"-t", "1"};

// How each fixture is made: the ffmpeg arguments between the global options and the output.
const std::map<std::string, Args>& FixtureRecipes()
{
    static const std::map<std::string, Args> recipes{
        {"ntsc_16x9.mpg", Join({Video("720x480", "30000/1001"), Audio("stereo", 48000), kOneSecond, kMpeg2,
                                {"-aspect", "16:9", "-flags", "+ilme+ildct", "-c:a", "mp2", "-f", "vob"}})},
        {"ntsc_4x3.mpg", Join({Video("720x480", "30000/1001"), Audio("stereo", 48000), kOneSecond, kMpeg2,
                               {"-aspect", "4:3", "-c:a", "mp2", "-f", "vob"}})},
        {"pal_4x3.mpg", Join({Video("720x576", "25"), Audio("stereo", 48000), kOneSecond, kMpeg2,
                              {"-aspect", "4:3", "-c:a", "mp2", "-f", "vob"}})},
        {"stereo_then_51.ts", Join({Video("320x240", "30000/1001"), Audio("stereo", 48000), Audio("5.1", 48000),
                                    kOneSecond, kMpeg2,
                                    {"-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:a:0", "mp2", "-c:a:1", "ac3"}})},
        {"two_stereo.ts", Join({Video("320x240", "30000/1001"), Audio("stereo", 48000), Audio("stereo", 44100),
                                kOneSecond, kMpeg2, {"-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:a", "mp2"}})},
        {"only_51.ts", Join({Video("320x240", "30000/1001"), Audio("5.1", 48000), kOneSecond, kMpeg2,
                             {"-c:a", "ac3"}})},
        {"audio_only.mpg", Join({Audio("stereo", 48000), kOneSecond, {"-c:a", "mp2", "-f", "mpeg"}})},
        {"mono_only.mpg", Join({Audio("mono", 44100), kOneSecond, {"-c:a", "mp2", "-f", "mpeg"}})},
        {"video_only.mpg", Join({Video("320x240", "30000/1001"), kOneSecond, kMpeg2, {"-f", "vob"}})},
        {"h264_bframes.ts", Join({Video("320x240", "30000/1001"), Audio("stereo", 48000), kOneSecond,
                                  {"-c:v", "libx264", "-bf", "3", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "mp2"}})},
        {"bars_720x480.mpg", Join({{"-f", "lavfi", "-i", "smptebars=size=720x480:rate=30000/1001"},
                                   Audio("stereo", 48000), {"-t", "0.2", "-c:v", "mpeg2video", "-q:v", "2",
                                                            "-pix_fmt", "yuv420p", "-c:a", "mp2", "-f", "vob"}})},
        {"mpeg2_422.mpg", Join({Video("352x288", "25"), Audio("stereo", 48000), {"-t", "0.4"},
                                {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-c:a", "mp2", "-f", "vob"}})},
        {"film_23976.mpg", Join({Video("720x480", "24000/1001"), Tone(), {"-t", "2"}, kMpeg2,
                                 {"-aspect", "16:9", "-c:a", "mp2", "-f", "vob"}})},
        {"ntsc_ms.mkv", Join({Video("720x480", "30000/1001"), Tone(), {"-t", "2"}, kMpeg2, {"-c:a", "ac3"}})},
        {"pal_6s.mpg", Join({Video("720x576", "25"), Tone(), {"-t", "6"}, kMpeg2,
                             {"-flags", "+ilme+ildct", "-c:a", "mp2", "-f", "vob"}})},
        // Noise, which no encoder can shrink: a few megabytes of output in well under a second, so
        // that the writer's buffer goes to the disk many times during the encode.
        {"noise_3s.mpg", Join({{"-f", "lavfi", "-i", "nullsrc=size=352x240:rate=30000/1001,geq=lum='random(1)*255':cb=128:cr=128"},
                               Tone(), {"-t", "3", "-c:v", "mpeg2video", "-b:v", "4M", "-g", "15", "-bf", "2",
                                        "-pix_fmt", "yuv420p", "-c:a", "mp2", "-f", "vob"}})},
        // Pictures large enough that x264 runs out of a limited address space part way.
        {"hd_1080.mpg", Join({Video("1920x1080", "25"), Tone(), {"-t", "2"},
                              {"-c:v", "mpeg2video", "-b:v", "8M", "-g", "12", "-c:a", "mp2", "-f", "mpeg"}})},
        {"uhd_2160.mpg", Join({Video("3840x2160", "25"), Tone(), {"-t", "0.6"},
                               {"-c:v", "mpeg2video", "-b:v", "20M", "-g", "12", "-c:a", "mp2", "-f", "mpeg"}})},
        // Small and quick to convert, for tests that convert it many times.
        {"small_4s.mpg", Join({Video("352x240", "30000/1001"), Tone(), {"-t", "4"}, kMpeg2,
                               {"-c:a", "mp2", "-f", "vob"}})},
        // Subtitle cues, which the transport stream carries as a data stream.
        {"with_data.ts", Join({Video("320x240", "30000/1001"), Tone(), {"-i", kCuesFile}, kOneSecond, kMpeg2,
                               {"-map", "0:v", "-map", "1:a", "-map", "2:s", "-c:a", "mp2", "-c:s", "copy"}})},
        // FLAC frames of 16384 samples: one packet decodes to 64 KiB of 16-bit stereo.
        {"flac_long_frames.mka", Join({Tone(), kOneSecond, {"-c:a", "flac", "-frame_size", "16384"}})},
        // Every picture carries its number in a grey band at the top (16 + 3 x (7n mod 60)), so
        // that decoded pictures can be matched to source pictures after lossy coding.
        {"signed_frames.mpg",
         {"-filter_complex",
          "nullsrc=size=720x32:rate=30000/1001,geq=lum='16+3*mod(7*N,60)':cb=128:cr=128,format=yuv420p[band];"
          "testsrc2=size=720x448:rate=30000/1001,format=yuv420p[picture];[band][picture]vstack[v]",
          "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-map", "[v]", "-map", "0:a", "-ac", "2",
          "-t", "3", "-c:v", "mpeg2video", "-q:v", "3", "-g", "15", "-bf", "2", "-c:a", "mp2", "-f", "vob"}},
        // A sample rate AAC has no index for.
        {"rate_11000.mka", Join({{"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=11000"},
                                 Video("320x240", "30000/1001"), kOneSecond, {"-c:a", "flac", "-c:v", "mpeg2video"}})},
        {"two_video.ts", Join({Video("320x240", "30000/1001"), Video("352x288", "30000/1001"), Audio("stereo", 48000),
                               kOneSecond, kMpeg2, {"-map", "0:v", "-map", "1:v", "-map", "2:a", "-c:a", "mp2"}})},
        // What phones, cameras, screen recorders and downloads bring: H.264 with B-frames and
        // AAC in MP4 at every common rate.
        {"rate_15.mp4", Join({Video("320x240", "15"), Tone(), kTwoSeconds, kH264Aac})},
        {"rate_23.976.mp4", Join({Video("320x240", "24000/1001"), Tone(), kTwoSeconds, kH264Aac})},
        {"rate_24.mp4", Join({Video("320x240", "24"), Tone(), kTwoSeconds, kH264Aac})},
        {"rate_25.mp4", Join({Video("320x240", "25"), Tone(), kTwoSeconds, kH264Aac})},
        {"rate_29.97.mp4", Join({Video("320x240", "30000/1001"), Tone(), kTwoSeconds, kH264Aac})},
        {"rate_30.mp4", Join({Video("320x240", "30"), Tone(), kTwoSeconds, kH264Aac})},
        {"rate_50.mp4", Join({Video("320x240", "50"), Tone(), kTwoSeconds, kH264Aac})},
        {"rate_59.94.mp4", Join({Video("320x240", "60000/1001"), Tone(), kTwoSeconds, kH264Aac})},
        {"rate_60.mp4", Join({Video("320x240", "60"), Tone(), kTwoSeconds, kH264Aac})},
        // Variable rate as screen recorders write it: 30 pictures a second for a second, then
        // one picture every 0.1 s; in MP4 without B-frames, and in Matroska with them and Opus.
        {"variable_rate.mp4", Join({Video("320x240", "30"), Tone(), {"-t", "3", "-vf", "select='lt(t,1)+not(mod(n,3))'",
                                                                     "-fps_mode", "vfr", "-bf", "0"}, kH264Aac})},
        {"variable_rate.mkv", Join({Video("320x240", "30"), Tone(), {"-t", "3", "-vf", "select='lt(t,1)+not(mod(n,3))'",
                                                                     "-fps_mode", "vfr", "-c:v", "libx264", "-c:a",
                                                                     "libopus"}})},
        // DV from a camcorder: interlaced bottom field first, 4:1:1, PCM sound.
        {"dv_ntsc.avi", Join({ColourCard("120x480", "bt601", "tv", "yuv411p", "30000/1001"), kTwoSeconds,
                              {"-target", "ntsc-dv"}})},
        // Colour cards in the codings sources use.
        {"card_bt601.mp4", Join({ColourCard("120x480", "bt601", "tv", "yuv420p"), kOneSecond, kH264Aac})},
        {"card_bt709_hd.mp4", Join({ColourCard("214x720", "bt709", "tv", "yuv420p"), kOneSecond, kH264Aac,
                                    {"-color_primaries", "bt709", "-color_trc", "bt709"}})},
        {"card_bt709_sd.mp4", Join({ColourCard("120x480", "bt709", "tv", "yuv420p"), kOneSecond, kH264Aac})},
        {"card_full_range.mp4", Join({ColourCard("120x480", "bt601", "pc", "yuv420p"), kOneSecond, kH264Aac})},
        {"card_mjpeg.avi", Join({ColourCard("108x480", "bt601", "pc", "yuvj422p"), kOneSecond,
                                 {"-c:v", "mjpeg", "-q:v", "2", "-c:a", "pcm_s16le"}})},
        {"card_h264_10bit.mp4", Join({ColourCard("214x720", "bt709", "tv", "yuv420p10le"), kOneSecond,
                                      {"-c:v", "libx264", "-c:a", "aac"}})},
        {"card_hevc_10bit.mp4", Join({ColourCard("120x480", "bt601", "tv", "yuv420p10le"), kOneSecond,
                                      {"-c:v", "libx265", "-x265-params", "log-level=error", "-tag:v", "hvc1",
                                       "-c:a", "aac"}})},
        {"card_422.mp4", Join({ColourCard("120x480", "bt601", "tv", "yuv422p"), kOneSecond,
                               {"-c:v", "libx264", "-c:a", "aac"}})},
        {"card_444.mp4", Join({ColourCard("120x480", "bt601", "tv", "yuv444p"), kOneSecond,
                               {"-c:v", "libx264", "-c:a", "aac"}})},
        // A phone's clip: the pictures are stored lying down and a display matrix turns them.
        {"landscape.mp4", Join({Video("320x176", "30"), Tone(), kOneSecond, kH264Aac})},
        {"turned_90.mp4", {"-i", FixtureArgument("landscape.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=90"}},
        {"turned_180.mp4", {"-i", FixtureArgument("landscape.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=180"}},
        {"turned_270.mp4", {"-i", FixtureArgument("landscape.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=270"}},
        // A DVD's sound when it has only 5.1.
        {"surround_centre.mkv", Join({Video("320x240", "30000/1001"), ToneInOneOfSix(2), kOneSecond,
                                      {"-c:v", "libx264", "-c:a", "ac3", "-b:a", "384k"}})},
        {"surround_lfe.mkv", Join({Video("320x240", "30000/1001"), ToneInOneOfSix(3), kOneSecond,
                                   {"-c:v", "libx264", "-c:a", "ac3", "-b:a", "384k"}})},
        // Sound that cannot be decoded: an AAC stream whose configuration is broken (made from
        // aac_ok.mp4 below), and AC-3 frames that are noise from the first byte.
        {"aac_ok.mp4", Join({Video("320x240", "25"), Tone(), kOneSecond, kH264Aac})},
        {"ac3_noise.mkv", Join({Video("320x240", "25"), Tone(), kOneSecond,
                                {"-c:v", "libx264", "-c:a", "ac3", "-bsf:a", "noise=1"}})},
        // The extremes of valid input (tools/extremes.sh has the large and long ones): tiny and
        // odd picture sizes, one picture, a fifth of a second, 1 and 240 pictures a second.
        {"extreme_2x2.mp4", Join({Video("2x2", "25"), Tone(), kOneSecond, kH264Aac})},
        {"extreme_16x16.mp4", Join({Video("16x16", "25"), Tone(), kOneSecond, kH264Aac})},
        {"extreme_33x17.mkv", Join({OddVideo("33x17"), Tone(), kOneSecond, kLossless})},
        {"extreme_321x239.mkv", Join({OddVideo("321x239"), Tone(), kOneSecond, kLossless})},
        {"extreme_one_picture.mp4", Join({{"-t", "0.04"}, Video("160x120", "25"), {"-t", "0.04"}, Tone(), kH264Aac})},
        {"extreme_0.2s.mp4", Join({Video("160x120", "25"), Tone(), {"-t", "0.2"}, kH264Aac})},
        {"extreme_1fps.mp4", Join({Video("160x120", "1"), Tone(), {"-t", "4"}, kH264Aac})},
        {"extreme_240fps.mp4", Join({Video("160x120", "240"), Tone(), {"-t", "0.5"}, kH264Aac})},
        // A pixel 255 times as wide as high, on a picture tall enough for FFmpeg to take it.
        {"extreme_sar_255.mkv", Join({Video("320x256", "25"), Tone(), kOneSecond, kH264Aac,
                                      {"-vf", "setsar=sar=255/1:max=255"}})},
        // Sound at the rates and in the layouts and codings AAC meets least.
        {"extreme_8khz_mono.mkv", Join({Video("160x120", "25"), {"-f", "lavfi", "-i", "sine=sample_rate=8000", "-ac", "1"},
                                        kOneSecond, {"-c:v", "libx264", "-c:a", "pcm_s16le"}})},
        {"extreme_96khz.mkv", Join({Video("160x120", "25"), {"-f", "lavfi", "-i", "sine=sample_rate=96000", "-ac", "2"},
                                    kOneSecond, {"-c:v", "libx264", "-c:a", "pcm_s16le"}})},
        {"extreme_192khz.mkv", Join({Video("160x120", "25"), {"-f", "lavfi", "-i", "sine=sample_rate=192000", "-ac", "2"},
                                     kOneSecond, {"-c:v", "libx264", "-c:a", "pcm_s16le"}})},
        {"extreme_7.1.mkv", Join({Video("160x120", "25"), {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000"},
                                  kOneSecond,
                                  {"-af", "pan=7.1|FL=c0|FR=c0|FC=c0|LFE=c0|BL=c0|BR=c0|SL=c0|SR=c0", "-c:v",
                                   "libx264", "-c:a", "flac"}})},
        // Eight channels that name no speakers.
        {"extreme_8_discrete.mkv", Join({Video("160x120", "25"),
                                         {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000"}, kOneSecond,
                                         {"-af", "pan=8c|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0", "-c:v",
                                          "libx264", "-c:a", "pcm_s16le"}})},
        {"extreme_u8_mono.avi", Join({Video("160x120", "25"), {"-f", "lavfi", "-i", "sine=sample_rate=22050", "-ac", "1"},
                                      kOneSecond, {"-c:v", "mpeg4", "-c:a", "pcm_u8"}})},
        // Clocks: both streams from half a second before zero; MPEG time stamps that pass 2^33
        // (26.5 hours) half a second in, as a transport and as a program stream.
        {"extreme_negative_start.mkv", Join({Video("160x120", "25"), Tone(), kOneSecond,
                                             {"-c:v", "mpeg4", "-c:a", "mp3", "-output_ts_offset", "-0.5",
                                              "-avoid_negative_ts", "disabled"}})},
        {"extreme_wrap_26h.ts", Join({Video("320x240", "30000/1001"), Tone(), kTwoSeconds, kMpeg2,
                                      {"-c:a", "mp2", "-output_ts_offset", "95441.8", "-muxdelay", "0.7"}})},
        {"extreme_wrap_26h.vob", Join({Video("320x240", "30000/1001"), Tone(), kTwoSeconds, kMpeg2,
                                       {"-c:a", "mp2", "-output_ts_offset", "95443.2", "-muxdelay", "0.7", "-f", "vob"}})},
        // One picture shown for the whole of its 20 s of sound, longer than any picture between
        // two others may last.
        {"extreme_still_20s.mp4", Join({{"-t", "20"}, Video("160x120", "1/20"), {"-t", "20"}, Tone(), kH264Aac})},
        // Streams of very different lengths.
        {"extreme_long_sound.mp4", Join({{"-t", "0.5"}, Video("160x120", "25"), {"-t", "3"}, Tone(), kH264Aac})},
        {"extreme_long_pictures.mp4", Join({{"-t", "3"}, Video("160x120", "25"), {"-t", "0.5"}, Tone(), kH264Aac})},
    };
    return recipes;
}

}  // namespace

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

namespace {

// Arguments naming another fixture become its path, made on the way.
void ResolveFixtureArguments(Args& arguments)
{
    const std::string prefix = "{fixture:";
    for (std::string& argument : arguments)
        if (argument.rfind(prefix, 0) == 0 && argument.back() == '}')
            argument = Fixture(argument.substr(prefix.size(), argument.size() - prefix.size() - 1));
}

void MakePatched(const BytePatch& patch, const std::string& output)
{
    std::string bytes = ReadWholeFile(Fixture(patch.base));
    std::size_t replaced = 0;
    for (std::size_t at = bytes.find(patch.find); at != std::string::npos; at = bytes.find(patch.find, at + 1)) {
        bytes.replace(at, patch.find.size(), patch.replace);
        ++replaced;
    }
    if (replaced == 0)
        throw std::runtime_error("the bytes to patch are not in " + patch.base);
    WriteFile(output, bytes);
}

}  // namespace

std::string Fixture(const std::string& name)
{
    const auto recipe = FixtureRecipes().find(name);
    const auto script = ScriptRecipes().find(name);
    const auto patch = PatchRecipes().find(name);
    if (recipe == FixtureRecipes().end() && script == ScriptRecipes().end() && patch == PatchRecipes().end())
        throw std::invalid_argument("no fixture named " + name);

    fs::create_directories("fixtures");
    const std::string path = fs::absolute("fixtures/" + name).string();
    if (fs::exists(path))
        return path;

    // Tests run in parallel processes: each makes its own copy and renames it into place.
    const std::string partial = path + ".part" + std::to_string(getpid()) + fs::path(name).extension().string();
    if (patch != PatchRecipes().end()) {
        MakePatched(patch->second, partial);
        fs::rename(partial, path);
        return path;
    }
    Args arguments;
    if (script != ScriptRecipes().end()) {
        arguments = script->second;
        std::replace(arguments.begin(), arguments.end(), std::string(kOutput), partial);
    } else {
        WriteCues();
        arguments = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
        arguments.insert(arguments.end(), recipe->second.begin(), recipe->second.end());
        ResolveFixtureArguments(arguments);
        arguments.push_back(partial);
    }
    const ProcessResult made = RunProcess(arguments);
    if (made.exitStatus != 0)
        throw std::runtime_error("ffmpeg could not make " + name + ": " + made.errors);
    fs::rename(partial, path);
    return path;
}

const std::string& DvdSample()
{
    static const std::string path = [] {
        const std::string tools = QUILLMAR_SOURCE_DIR "/tools/";
        std::string scripts;
        for (const char* script : {"make-dvd-sample.sh", "make-sync-clip.sh"})
            scripts += ReadWholeFile(tools + script);
        std::ostringstream name;
        name << "fixtures/dvd-sample-" << std::hex << std::hash<std::string>{}(scripts);
        const std::string done = fs::absolute(name.str()).string();
        if (fs::exists(done))
            return done;
        // Tests run in parallel processes: each makes its own, and the first one in place stays.
        const std::string partial = done + ".part" + std::to_string(getpid());
        const ProcessResult made = RunProcess({"bash", tools + "make-dvd-sample.sh", partial}, ".", 300);
        if (made.exitStatus != 0)
            throw std::runtime_error("make-dvd-sample.sh failed: " + made.errors);
        std::error_code renamed;
        fs::rename(partial, done, renamed);
        if (renamed)
            fs::remove_all(partial);
        return done;
    }();
    return path;
}

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "quillmar-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary directory");
    path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

namespace {

// In the child, before exec: only async-signal-safe calls.
bool ApplyLimits(const ProcessLimits& limits)
{
    if (limits.fileSizeBytes > 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit size{static_cast<rlim_t>(limits.fileSizeBytes), static_cast<rlim_t>(limits.fileSizeBytes)};
        if (setrlimit(RLIMIT_FSIZE, &size) != 0)
            return false;
    }
    if (limits.addressSpaceBytes > 0) {
        const rlimit space{static_cast<rlim_t>(limits.addressSpaceBytes), static_cast<rlim_t>(limits.addressSpaceBytes)};
        if (setrlimit(RLIMIT_AS, &space) != 0)
            return false;
    }
    if (limits.unprivileged && geteuid() == 0) {
        constexpr uid_t kNobody = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
            return false;
    }
    return true;
}

}  // namespace

pid_t StartProcess(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                   const std::string& outputPath, const std::string& errorsPath, const ProcessLimits& limits)
{
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(workingDirectory.c_str()) != 0 || !ApplyLimits(limits))
            _exit(126);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

ProcessResult WaitForProcess(pid_t child, int timeoutSeconds)
{
    ProcessResult result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

ProcessResult RunProcess(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                         int timeoutSeconds, const ProcessLimits& limits)
{
    TempDir streams;
    const std::string outPath = streams.File("stdout");
    const std::string errPath = streams.File("stderr");
    ProcessResult result =
        WaitForProcess(StartProcess(arguments, workingDirectory, outPath, errPath, limits), timeoutSeconds);
    result.output = ReadWholeFile(outPath);
    result.errors = ReadWholeFile(errPath);
    return result;
}

int LastPictureTaken(const std::string& trace)
{
    const std::string marker = "sys: video processing ";
    const auto at = trace.rfind(marker);
    return at == std::string::npos ? 0 : std::atoi(trace.c_str() + at + marker.size());
}

std::string TraceTail(const std::string& trace)
{
    constexpr std::size_t kTailBytes = 3000;
    return trace.substr(trace.size() > kTailBytes ? trace.size() - kTailBytes : 0);
}

SignalledRun RunAndSignal(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                          const std::string& trigger, const std::vector<int>& stopSignals, int timeoutSeconds)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || dup2(pipeEnds[1], 2) < 0 || chdir(workingDirectory.c_str()) != 0)
            _exit(126);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    SignalledRun run;
    char buffer[65536];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        pollfd readable{pipeEnds[0], POLLIN, 0};
        if (poll(&readable, 1, 1000) < 0 || std::chrono::steady_clock::now() > deadline)
            break;
        const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0)
            continue;
        // Only the new text and the trigger's length before it can complete the trigger.
        const std::size_t from = run.trace.size() > trigger.size() ? run.trace.size() - trigger.size() : 0;
        run.trace.append(buffer, static_cast<std::size_t>(got));
        if (!run.triggered && run.trace.find(trigger, from) != std::string::npos) {
            for (std::size_t i = 0; i < stopSignals.size(); ++i) {
                if (i > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                kill(child, stopSignals[i]);
            }
            run.triggered = true;
        }
    }
    close(pipeEnds[0]);
    kill(child, SIGKILL);   // only when it overran the deadline; harmless once it has ended
    int status = 0;
    waitpid(child, &status, 0);
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return run;
}

StderrCapture::StderrCapture()
{
    static int counter = 0;
    capturePath = (fs::temp_directory_path() /
                   ("quillmar-stderr-" + std::to_string(getpid()) + "-" + std::to_string(counter++))).string();
    std::fflush(stderr);
    savedDescriptor = dup(2);
    const int capture = open(capturePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (savedDescriptor < 0 || capture < 0)
        throw std::runtime_error("cannot capture standard error");
    dup2(capture, 2);
    close(capture);
}

StderrCapture::~StderrCapture()
{
    Stop();
}

std::string StderrCapture::Stop()
{
    if (savedDescriptor < 0)
        return {};
    std::fflush(stderr);
    dup2(savedDescriptor, 2);
    close(savedDescriptor);
    savedDescriptor = -1;
    std::string captured = ReadWholeFile(capturePath);
    std::remove(capturePath.c_str());
    return captured;
}

std::vector<std::string> TraceLines(const std::string& trace)
{
    std::vector<std::string> lines;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        // FFmpeg's own log lines: the format summary block and "[component @ address]" messages.
        const bool ffmpegLog = line.rfind("Input #", 0) == 0 || (!line.empty() && (line[0] == ' ' || line[0] == '['));
        if (!ffmpegLog)
            lines.push_back(line);
    }
    return lines;
}

void WriteFile(const std::string& path, const std::string& contents)
{
    std::ofstream(path, std::ios::binary) << contents;
}

bool FileExists(const std::string& path)
{
    return fs::exists(path);
}

}  // namespace testsupport
