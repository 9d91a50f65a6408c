// The AAC adapter on generated audio: the frame input and the FIFO's bookkeeping, FAAC's delay
// and the drain at the end, the frame durations, the decoder configuration, opening and
// closing. The frames are wrapped in ADTS headers here and read back by ffprobe and decoded by
// the ffmpeg CLI, so the checks on the sound do not rest on our own code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "TestSupport.h"
#include "encoders/AacEncoder.h"
#include "ffmpeg/FfmpegHandles.h"
#include "testing/EncoderMaterial.h"

namespace {

using testsupport::DrainAsTheLoopDoes;
using testsupport::PushAsTheLoopDoes;
using testsupport::RunProcess;
using testsupport::StderrCapture;
using testsupport::TempDir;
using testsupport::TraceLines;

// FAAC 1.30, measured: the first three encode calls return nothing, the frame for an input
// comes out three calls later, one more frame than input frames comes out in all, and the
// decoded stream starts with one frame of priming.
constexpr int kFaacStartupCalls = 3;
constexpr int kPrimingSamples = 1024;
constexpr int kSamplesPerFrame = 1024;

AudioSettings Settings(int sampleRate, int channels, int kbps = 128)
{
    return AudioSettings{sampleRate, channels, kbps, 1};
}

// A 1 kHz tone, `length` samples per channel, interleaved; each further channel at half the
// level of the one before, so that a swap or a mix shows. It stops dead at the end.
std::vector<std::int16_t> Tone(int sampleRate, int channels, int length, double frequency = 1000)
{
    std::vector<std::int16_t> samples(static_cast<std::size_t>(length) * channels);
    for (int i = 0; i < length; ++i)
        for (int c = 0; c < channels; ++c)
            samples[static_cast<std::size_t>(i) * channels + c] = static_cast<std::int16_t>(
                std::lround((16000 >> c) * std::sin(2 * M_PI * frequency * i / sampleRate)));
    return samples;
}

// Something for the rate control to chew on: several tones and noise.
std::vector<std::int16_t> BusySignal(int sampleRate, int channels, int length)
{
    std::vector<std::int16_t> samples(static_cast<std::size_t>(length) * channels);
    std::uint32_t noise = 12345;
    for (int i = 0; i < length; ++i)
        for (int c = 0; c < channels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const double t = static_cast<double>(i) / sampleRate;
            const double value = 5000 * std::sin(2 * M_PI * 220 * t) +
                                 3000 * std::sin(2 * M_PI * (1750 + 500 * c) * t) +
                                 2000 * std::sin(2 * M_PI * 6100 * t) + static_cast<double>(noise >> 20) * 2 - 4096;
            samples[static_cast<std::size_t>(i) * channels + c] = static_cast<std::int16_t>(value);
        }
    return samples;
}

struct Frame {
    std::vector<std::uint8_t> bytes;
    std::int32_t samples = 0;   // OutputSamples when it came out
};

struct Encoded {
    bool opened = false;
    std::vector<Frame> frames;          // in the order the loop writes them
    int emptyStepsAtStart = 0;          // encode steps before the first frame came out
    int framesFromFlush = 0;
    std::int64_t ticks = 0;             // sum of the written frames' durations
    std::vector<std::string> trace;
};

// Drives the encoder as the transcode loop does. Every step that leaves bytes in Output is one
// written sample lasting OutputSamples / Channels ticks.
Encoded Encode(const AudioSettings& settings, const std::vector<std::int16_t>& samples, std::size_t block)
{
    Encoded result;
    StderrCapture capture;
    {
        CAacEncoder encoder;
        encoder.Configure(settings);
        result.opened = encoder.Open();
        auto take = [&](bool fromFlush) {
            if (encoder.OutputSize() == 0) {
                if (result.frames.empty())
                    ++result.emptyStepsAtStart;
                return;
            }
            result.frames.push_back({{encoder.Output(), encoder.Output() + encoder.OutputSize()},
                                     encoder.OutputSamples()});
            result.ticks += encoder.OutputSamples() / encoder.Channels();
            result.framesFromFlush += fromFlush;
        };
        for (std::size_t at = 0; result.opened && at < samples.size(); at += block) {
            const auto count = static_cast<std::int32_t>(std::min(block, samples.size() - at));
            EXPECT_TRUE(PushAsTheLoopDoes(encoder, samples.data() + at, count, [&] { take(false); }));
        }
        if (result.opened) {
            EXPECT_TRUE(DrainAsTheLoopDoes(encoder, [&] { take(true); })) << "Flush never ends";
        }
        EXPECT_FALSE(encoder.Flush()) << "a drained encoder hands out nothing more";
        EXPECT_TRUE(encoder.Close());
    }
    result.trace = TraceLines(capture.Stop());
    return result;
}

int SampleRateIndex(int sampleRate)
{
    const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    for (int i = 0; i < 12; ++i)
        if (rates[i] == sampleRate)
            return i;
    return 15;
}

// Each raw frame behind a 7-byte ADTS header (MPEG-4, AAC-LC, no CRC).
std::string AdtsStream(const Encoded& encoded, int sampleRate, int channels)
{
    std::string stream;
    for (const Frame& frame : encoded.frames) {
        const std::size_t length = frame.bytes.size() + 7;
        const unsigned char header[7] = {
            0xFF, 0xF1,
            static_cast<unsigned char>((1 << 6) | (SampleRateIndex(sampleRate) << 2) | (channels >> 2)),
            static_cast<unsigned char>(((channels & 3) << 6) | (length >> 11)),
            static_cast<unsigned char>((length >> 3) & 0xFF),
            static_cast<unsigned char>(((length & 7) << 5) | 0x1F),
            0xFC};
        stream.append(reinterpret_cast<const char*>(header), 7);
        stream.append(frame.bytes.begin(), frame.bytes.end());
    }
    return stream;
}

std::string WriteAdts(const TempDir& directory, const Encoded& encoded, int sampleRate, int channels)
{
    const std::string path = directory.File("tone.aac");
    testsupport::WriteFile(path, AdtsStream(encoded, sampleRate, channels));
    return path;
}

// The stream decoded by the ffmpeg CLI to interleaved 16-bit samples. With `keepPriming` the
// decoder also hands out what it would drop at the start, so every frame gives 1024 samples.
std::vector<std::int16_t> Decode(const std::string& path, bool keepPriming)
{
    std::vector<std::string> arguments{"ffmpeg", "-v", "error"};
    if (keepPriming)
        arguments.insert(arguments.end(), {"-flags2", "+skip_manual"});
    arguments.insert(arguments.end(), {"-i", path, "-f", "s16le", "-"});
    const auto result = RunProcess(arguments);
    EXPECT_EQ(result.exitStatus, 0) << result.errors;
    std::vector<std::int16_t> samples(result.output.size() / 2);
    std::memcpy(samples.data(), result.output.data(), samples.size() * 2);
    return samples;
}

std::string Probe(const std::string& path)
{
    const auto result = RunProcess({"ffprobe", "-v", "error", "-show_entries",
                                    "stream=codec_name,profile,sample_rate,channels", "-of", "default=nw=1", path});
    EXPECT_EQ(result.exitStatus, 0) << result.errors;
    return result.output;
}

// One channel of interleaved samples.
struct Channel {
    const std::vector<std::int16_t>& samples;
    int channels;
    int index;

    int Length() const { return static_cast<int>(samples.size()) / channels; }
    int At(int i) const { return samples[static_cast<std::size_t>(i) * channels + index]; }

    int FirstAbove(int level) const
    {
        for (int i = 0; i < Length(); ++i)
            if (std::abs(At(i)) > level)
                return i;
        return -1;
    }
    int LastAbove(int level) const
    {
        for (int i = Length() - 1; i >= 0; --i)
            if (std::abs(At(i)) > level)
                return i;
        return -1;
    }
    int ZeroCrossings(int from, int to) const
    {
        int crossings = 0;
        for (int i = std::max(from, 1); i < std::min(to, Length()); ++i)
            crossings += (At(i - 1) < 0) != (At(i) < 0);
        return crossings;
    }
    double Rms(int from, int to) const
    {
        double squares = 0;
        for (int i = from; i < to; ++i)
            squares += static_cast<double>(At(i)) * At(i);
        return to > from ? std::sqrt(squares / (to - from)) : 0;
    }
};

int InputFrames(std::size_t samples, int channels)
{
    const std::size_t frameInput = static_cast<std::size_t>(kSamplesPerFrame) * channels;
    return static_cast<int>((samples + frameInput - 1) / frameInput);
}

TEST(AacEncoder, FrameInputIsOneThousandTwentyFourSamplesPerChannel)
{
    struct Case {
        int sampleRate;
        int channels;
        int kbps;
        int frameInput;
    };
    const Case cases[] = {{48000, 2, 128, 2048}, {44100, 1, 64, 1024}, {22050, 2, 96, 2048}, {8000, 1, 16, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, " << c.channels << " channels");
        StderrCapture capture;
        CAacEncoder encoder;
        EXPECT_TRUE(encoder.Configure(Settings(c.sampleRate, c.channels, c.kbps)));
        ASSERT_TRUE(encoder.Open());
        EXPECT_EQ(encoder.Channels(), c.channels);
        EXPECT_EQ(encoder.SampleRate(), c.sampleRate);
        const auto samples = Tone(c.sampleRate, c.channels, 1024);

        EXPECT_FALSE(encoder.Push(samples.data(), c.frameInput - 1));
        EXPECT_EQ(encoder.OutputSize(), 0);
        EXPECT_EQ(encoder.OutputSamples(), 0);
        EXPECT_TRUE(encoder.NeedsInput());

        EXPECT_TRUE(encoder.Push(samples.data() + c.frameInput - 1, 1));
        EXPECT_EQ(encoder.OutputSamples(), c.frameInput);
        EXPECT_EQ(encoder.OutputSamples() / encoder.Channels(), kSamplesPerFrame);
        EXPECT_TRUE(encoder.NeedsInput());
        EXPECT_TRUE(encoder.Close());
    }
}

// One decoded MPEG audio frame (1152 stereo samples) per push, as from a DVD.
TEST(AacEncoder, PushesOfMpegAudioFramesEncodeOneFrameEachAndLeaveTheRestWaiting)
{
    StderrCapture capture;
    CAacEncoder encoder;
    encoder.Configure(Settings(48000, 2, 128));
    ASSERT_TRUE(encoder.Open());
    const auto samples = Tone(48000, 2, 1152 * 40);
    const std::int16_t* next = samples.data();

    std::vector<std::int32_t> sizes;   // OutputSize of every encode step
    EXPECT_TRUE(encoder.Push(next, 2304));
    next += 2304;
    sizes.push_back(encoder.OutputSize());
    EXPECT_EQ(encoder.OutputSamples(), 2048);
    EXPECT_EQ(encoder.OutputSamples() / encoder.Channels(), 1024);
    EXPECT_EQ(encoder.OutputSize(), 0) << "FAAC holds its first frames back";
    EXPECT_TRUE(encoder.NeedsInput());
    // 256 samples wait: 1791 more do not make a frame, one more does.
    EXPECT_FALSE(encoder.Push(next, 1791));
    next += 1791;
    EXPECT_TRUE(encoder.Push(next, 1));
    next += 1;
    sizes.push_back(encoder.OutputSize());
    EXPECT_TRUE(encoder.NeedsInput());

    // From an empty FIFO: 16 pushes of 2304 make 18 frames, two of them left for EncodePending.
    int pendingSteps = 0;
    for (int push = 0; push < 16; ++push, next += 2304) {
        if (encoder.Push(next, 2304)) {
            sizes.push_back(encoder.OutputSize());
            EXPECT_EQ(encoder.OutputSamples(), 2048);
        }
        while (!encoder.NeedsInput()) {
            EXPECT_TRUE(encoder.EncodePending());
            EXPECT_EQ(encoder.OutputSamples(), 2048);
            sizes.push_back(encoder.OutputSize());
            ++pendingSteps;
        }
    }
    EXPECT_EQ(pendingSteps, 2);
    ASSERT_EQ(sizes.size(), 20u);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (i < kFaacStartupCalls)
            EXPECT_EQ(sizes[i], 0) << "step " << i;
        else
            EXPECT_GT(sizes[i], 0) << "step " << i;
    }
    // Nothing left waiting but FAAC's own frames: EncodePending finds no frame.
    EXPECT_TRUE(encoder.EncodePending());
    EXPECT_EQ(encoder.OutputSize(), 0);
    EXPECT_EQ(encoder.OutputSamples(), 0);
    EXPECT_TRUE(encoder.Close());
}

// Every frame is written, the last ones from Flush. The decoded stream is the priming, then the
// input: each frame lasts the 1024 samples it decodes to, the extra one at the end what is left
// of the input behind the priming, so the durations add up to the priming plus the input.
TEST(AacEncoder, FlushDrainsFaacAndTheDurationsAddUpToTheInput)
{
    struct Case {
        const char* name;
        int sampleRate;
        int channels;
        int length;             // samples per channel
        std::size_t block;      // samples per push, all channels
    };
    const Case cases[] = {
        {"remainder of 700 samples", 48000, 2, 1024 * 47 + 350, 2304},
        {"whole frames only", 48000, 2, 1024 * 30, 2304},
        {"mono, no remainder pushes", 44100, 1, 1024 * 20 + 68, 1024},
        {"less than FAAC holds back", 48000, 2, 1500, 2304},
        {"less than one frame", 44100, 1, 500, 4096},
        {"exactly one frame", 48000, 2, 1024, 2304},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto samples = Tone(c.sampleRate, c.channels, c.length);
        const Encoded encoded = Encode(Settings(c.sampleRate, c.channels), samples, c.block);
        ASSERT_TRUE(encoded.opened);
        const int inputFrames = InputFrames(samples.size(), c.channels);

        EXPECT_EQ(encoded.ticks, c.length + CAacEncoder::kPrimingSamples);
        ASSERT_EQ(static_cast<int>(encoded.frames.size()), inputFrames + 1);
        EXPECT_EQ(encoded.emptyStepsAtStart, std::min(kFaacStartupCalls, c.length / kSamplesPerFrame));
        const int framesBeforeFlush = std::max(0, c.length / kSamplesPerFrame - kFaacStartupCalls);
        EXPECT_EQ(encoded.framesFromFlush, inputFrames + 1 - framesBeforeFlush);

        std::vector<std::int32_t> expected(static_cast<std::size_t>(inputFrames), kSamplesPerFrame * c.channels);
        const int rest = c.length + CAacEncoder::kPrimingSamples - inputFrames * kSamplesPerFrame;
        expected.push_back(rest * c.channels);
        std::vector<std::int32_t> actual;
        for (const Frame& frame : encoded.frames)
            actual.push_back(frame.samples);
        EXPECT_EQ(actual, expected);
    }
}

// FAAC names itself in its first frame, which FFmpeg's decoder would take as a cue to drop the
// priming on its own, on top of the file's edit list: the name is there, but not in the form
// that cue looks for, and in no other frame, for either channel count.
TEST(AacEncoder, FirstFrameDoesNotCueADecoderToSkipThePriming)
{
    for (const int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const Encoded encoded = Encode(Settings(48000, channels), Tone(48000, channels, 1024 * 10), 2048);
        ASSERT_TRUE(encoded.opened);
        ASSERT_FALSE(encoded.frames.empty());
        const auto holds = [](const Frame& frame, const std::string& text) {
            return std::search(frame.bytes.begin(), frame.bytes.end(), text.begin(), text.end()) != frame.bytes.end();
        };
        EXPECT_TRUE(holds(encoded.frames[0], "LIBFAAC 1.30"));
        for (const Frame& frame : encoded.frames)
            EXPECT_FALSE(holds(frame, "libfaac"));
    }
}

// Flush does not rely on the caller's draining: frames still waiting in the FIFO come out one per
// call. Without any input there is nothing to hand out, not even FAAC's frame of silence.
TEST(AacEncoder, FlushTakesWaitingFramesAndNothingWithoutInput)
{
    struct Case {
        const char* name;
        std::int32_t pushed;    // stereo samples in one Push, EncodePending never called
        int frames;
    };
    const Case cases[] = {{"no input", 0, 0}, {"two frames and a remainder waiting", 5000, 3 + 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StderrCapture capture;
        CAacEncoder encoder;
        encoder.Configure(Settings(48000, 2, 128));
        ASSERT_TRUE(encoder.Open());
        const auto samples = Tone(48000, 2, 2500);
        encoder.Push(samples.data(), c.pushed);
        std::int64_t ticks = 0;
        int frames = 0;
        for (int calls = 0; calls < 100 && encoder.Flush(); ++calls, ++frames) {
            EXPECT_GT(encoder.OutputSize(), 0);
            ticks += encoder.OutputSamples() / encoder.Channels();
        }
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(ticks, c.pushed ? c.pushed / 2 + CAacEncoder::kPrimingSamples : 0);
        EXPECT_EQ(encoder.OutputSize(), 0);
        EXPECT_EQ(encoder.OutputSamples(), 0);
        EXPECT_TRUE(encoder.Close());
    }
}

// The sound itself, decoded by ffmpeg: a tone that stops dead at the end of the input must come
// back at 1 kHz, at the right level in each channel, and right up to its last sample.
TEST(AacEncoder, DecodedToneIsCompleteAtOneKilohertz)
{
    struct Case {
        const char* name;
        int sampleRate;
        int channels;
        int kbps;
        int length;
        std::size_t block;
    };
    const Case cases[] = {
        {"stereo 48 kHz in MPEG audio frames", 48000, 2, 128, 1024 * 47 + 350, 2304},
        {"mono 44.1 kHz in blocks larger than the FIFO", 44100, 1, 64, 44100, 40000},
        {"stereo shorter than FAAC's delay", 48000, 2, 128, 1500, 2304},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto samples = Tone(c.sampleRate, c.channels, c.length);
        const Encoded encoded = Encode(Settings(c.sampleRate, c.channels, c.kbps), samples, c.block);
        ASSERT_TRUE(encoded.opened);
        TempDir directory;
        const std::string path = WriteAdts(directory, encoded, c.sampleRate, c.channels);

        const std::string probed = Probe(path);
        EXPECT_NE(probed.find("codec_name=aac"), std::string::npos) << probed;
        EXPECT_NE(probed.find("profile=LC"), std::string::npos) << probed;
        EXPECT_NE(probed.find("sample_rate=" + std::to_string(c.sampleRate)), std::string::npos) << probed;
        EXPECT_NE(probed.find("channels=" + std::to_string(c.channels)), std::string::npos) << probed;

        // Every frame decodes to 1024 samples, the first 1024 of them priming.
        const auto whole = Decode(path, true);
        ASSERT_EQ(whole.size(), encoded.frames.size() * kSamplesPerFrame * c.channels);
        // Nothing in a bare stream tells a decoder to drop the priming (in the file, the edit
        // list does), so it keeps it: FFmpeg's cue in FAAC's first frame is not there.
        EXPECT_EQ(Decode(path, false).size(), whole.size());
        EXPECT_GE(static_cast<int>(whole.size()) / c.channels - kPrimingSamples, c.length);

        for (int index = 0; index < c.channels; ++index) {
            SCOPED_TRACE(testing::Message() << "channel " << index);
            const Channel input{samples, c.channels, index};
            const Channel output{whole, c.channels, index};
            const int level = (16000 >> index) / 2;
            EXPECT_NEAR(output.FirstAbove(level) - input.FirstAbove(level), kPrimingSamples, 2);
            // The end of the tone is there: its last loud sample, and its level over the last
            // 10 ms.
            EXPECT_GE(output.LastAbove(level) - input.LastAbove(level), kPrimingSamples - 1);
            const int tail = c.sampleRate / 100;
            EXPECT_NEAR(output.Rms(kPrimingSamples + c.length - tail, kPrimingSamples + c.length),
                        input.Rms(c.length - tail, c.length), input.Rms(c.length - tail, c.length) * 0.15);

            const int margin = std::min(1024, c.length / 5);
            const int from = margin;
            const int to = c.length - margin;
            const double expectedCrossings = 2.0 * 1000 * (to - from) / c.sampleRate;
            EXPECT_NEAR(input.ZeroCrossings(from, to), expectedCrossings, 2);
            EXPECT_NEAR(output.ZeroCrossings(kPrimingSamples + from, kPrimingSamples + to), expectedCrossings, 2);
            EXPECT_NEAR(output.Rms(kPrimingSamples + from, kPrimingSamples + to), input.Rms(from, to),
                        input.Rms(from, to) * 0.1);
        }
    }
}

// bitRate is per channel: a stream that got the total per channel comes out twice as big. FAAC
// 1.30's rate control runs some 20% over the target on this signal.
TEST(AacEncoder, BitRateIsForAllChannelsTogether)
{
    struct Case {
        int sampleRate;
        int channels;
        int kbps;
    };
    const Case cases[] = {{48000, 2, 128}, {48000, 2, 192}, {44100, 1, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels at " << c.kbps << " kbit/s");
        const int length = c.sampleRate * 4;
        const Encoded encoded = Encode(Settings(c.sampleRate, c.channels, c.kbps),
                                       BusySignal(c.sampleRate, c.channels, length), 2304);
        ASSERT_TRUE(encoded.opened);
        std::size_t bytes = 0;
        for (const Frame& frame : encoded.frames)
            bytes += frame.bytes.size();
        const double kbps = bytes * 8.0 / (static_cast<double>(length) / c.sampleRate) / 1000;
        EXPECT_GT(kbps, c.kbps * 0.9);
        EXPECT_LT(kbps, c.kbps * 1.35);
    }
}

// Blocks far beyond the FIFO's first size (a long FLAC frame decodes to 64 KiB and more) are
// taken whole, one frame encoded per call, the rest left to EncodePending.
TEST(AacEncoder, PushLargerThanTheFifoLosesNothing)
{
    StderrCapture capture;
    CAacEncoder encoder;
    encoder.Configure(Settings(48000, 2, 128));
    ASSERT_TRUE(encoder.Open());
    const std::size_t fifoSamples = CAacEncoder::kSampleFifoBytes / 2;
    const auto samples = Tone(48000, 2, 60000);
    std::int64_t ticks = 0;
    int frames = 0;
    int steps = 0;
    auto take = [&] {
        ++steps;
        if (encoder.OutputSize() > 0) {
            ++frames;
            ticks += encoder.OutputSamples() / encoder.Channels();
        }
    };
    // 40000, 40000 and then 40000 again: each time more than the FIFO held at first.
    for (std::size_t at = 0; at < samples.size(); at += 40000) {
        const auto count = static_cast<std::int32_t>(std::min<std::size_t>(40000, samples.size() - at));
        ASSERT_GT(static_cast<std::size_t>(count), fifoSamples - 2048);
        const int stepsBefore = steps;
        EXPECT_TRUE(encoder.Push(samples.data() + at, count));
        EXPECT_EQ(encoder.OutputSamples(), 2048) << "one frame per Push";
        take();
        EXPECT_FALSE(encoder.NeedsInput());
        while (!encoder.NeedsInput()) {
            encoder.EncodePending();
            take();
        }
        EXPECT_GE(steps - stepsBefore, count / 2048);
    }
    EXPECT_EQ(steps, static_cast<int>(samples.size() / 2048));
    while (encoder.Flush()) {
        ++frames;
        ticks += encoder.OutputSamples() / encoder.Channels();
    }
    EXPECT_EQ(ticks, 60000 + CAacEncoder::kPrimingSamples);
    EXPECT_EQ(frames, InputFrames(samples.size(), 2) + 1);
    EXPECT_TRUE(encoder.Close());
}

// What cannot be taken leaves the FIFO as it was.
TEST(AacEncoder, UnusablePushesChangeNothing)
{
    StderrCapture capture;
    CAacEncoder encoder;
    encoder.Configure(Settings(48000, 2, 128));
    ASSERT_TRUE(encoder.Open());
    const auto samples = Tone(48000, 2, 1024);
    const std::vector<std::int16_t> absurd(std::size_t{1} << 25);

    ASSERT_FALSE(encoder.Push(samples.data(), 2000));
    EXPECT_FALSE(encoder.Push(nullptr, 48));
    EXPECT_FALSE(encoder.Push(samples.data(), -48));
    EXPECT_FALSE(encoder.Push(samples.data(), 0));
    EXPECT_FALSE(encoder.Push(absurd.data(), static_cast<std::int32_t>(absurd.size())));
    EXPECT_EQ(encoder.OutputSize(), 0);
    EXPECT_EQ(encoder.OutputSamples(), 0);
    EXPECT_TRUE(encoder.NeedsInput());
    // The 2000 samples from before still wait: 48 more make the frame.
    EXPECT_FALSE(encoder.Push(samples.data() + 2000, 47));
    EXPECT_TRUE(encoder.Push(samples.data() + 2047, 1));
    std::int64_t ticks = 0;
    while (encoder.Flush())
        ticks += encoder.OutputSamples() / encoder.Channels();
    EXPECT_EQ(ticks, 1024 + CAacEncoder::kPrimingSamples);
    EXPECT_TRUE(encoder.Close());
}

TEST(AacEncoder, DecoderConfigIsTheAudioSpecificConfig)
{
    struct Case {
        int sampleRate;
        int channels;
        std::vector<unsigned char> bytes;
    };
    const Case cases[] = {
        {48000, 2, {0x11, 0x90}},
        {44100, 1, {0x12, 0x08}},
        {32000, 2, {0x12, 0x90}},
        {8000, 1, {0x15, 0x88}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, " << c.channels << " channels");
        StderrCapture capture;
        CAacEncoder encoder;
        encoder.Configure(Settings(c.sampleRate, c.channels));
        unsigned char* bytes = reinterpret_cast<unsigned char*>(1);
        unsigned long size = 99;
        EXPECT_EQ(encoder.GetDecoderConfig(&bytes, &size), -1) << "not open yet";
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(size, 0u);

        ASSERT_TRUE(encoder.Open());
        // Asked twice, as a writer reopening its track would; each answer is whole, and the
        // adapter frees both (LeakSanitizer watches).
        for (int time = 0; time < 2; ++time) {
            ASSERT_EQ(encoder.GetDecoderConfig(&bytes, &size), 0);
            ASSERT_NE(bytes, nullptr);
            EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + size), c.bytes);
        }
        EXPECT_TRUE(encoder.Close());
        // The bytes outlive Close: the writer may still copy them.
        EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + size), c.bytes);
    }
}

TEST(AacEncoder, OpenAndCloseAreTracedOnceAndCloseTwiceIsRefused)
{
    StderrCapture capture;
    {
        CAacEncoder encoder;
        encoder.Configure(Settings(48000, 2, 128));
        EXPECT_TRUE(encoder.Open());
        EXPECT_FALSE(encoder.Open()) << "already open";
        EXPECT_TRUE(encoder.Close());
        EXPECT_FALSE(encoder.Close());
        EXPECT_FALSE(encoder.Push(Tone(48000, 2, 1024).data(), 2048));
        EXPECT_TRUE(encoder.NeedsInput());
        EXPECT_FALSE(encoder.Flush());
    }
    {
        // Given up half-way: destroyed while open, with frames inside FAAC.
        CAacEncoder encoder;
        encoder.Configure(Settings(44100, 1, 64));
        EXPECT_TRUE(encoder.Open());
        const auto samples = Tone(44100, 1, 4096);
        encoder.Push(samples.data(), 4096);
    }
    const std::vector<std::string> expected{"faac: codec opened",  "faac: codec closed", "faac: object deleted",
                                            "faac: codec opened", "faac: object deleted"};
    EXPECT_EQ(TraceLines(capture.Stop()), expected);
}

TEST(AacEncoder, OpenRefusesWhatAacCannotCarry)
{
    struct Case {
        const char* name;
        int sampleRate;
        int channels;
        bool configure;
    };
    const Case cases[] = {
        {"not configured", 0, 0, false},
        {"no channels", 48000, 0, true},
        {"negative channels", 48000, -2, true},
        {"three channels", 48000, 3, true},
        {"no rate", 0, 2, true},
        {"7 Hz", 7, 2, true},
        {"1 MHz", 1000000, 2, true},
        {"a rate without an AAC index", 47999, 2, true},
        {"7350 Hz, which FAAC signals as 8000", 7350, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StderrCapture capture;
        {
            CAacEncoder encoder;
            if (c.configure) {
                EXPECT_TRUE(encoder.Configure(Settings(c.sampleRate, c.channels)));
            }
            EXPECT_FALSE(encoder.Open());
            const auto samples = Tone(48000, 2, 4096);
            EXPECT_FALSE(encoder.Push(samples.data(), 8192));
            EXPECT_TRUE(encoder.NeedsInput());
            EXPECT_TRUE(encoder.EncodePending());
            EXPECT_EQ(encoder.OutputSize(), 0);
            EXPECT_FALSE(encoder.Flush());
            unsigned char* bytes = nullptr;
            unsigned long size = 0;
            EXPECT_EQ(encoder.GetDecoderConfig(&bytes, &size), -1);
            EXPECT_FALSE(encoder.ApplyDefaults());
            EXPECT_FALSE(encoder.Close());
        }
        EXPECT_EQ(TraceLines(capture.Stop()), std::vector<std::string>{"faac: object deleted"});
    }
}

// Opening again after Close starts a fresh stream: the first round's waiting samples and the
// frames FAAC held are gone, FAAC's delay and the durations start over.
TEST(AacEncoder, ReopenedEncoderStartsAfresh)
{
    StderrCapture capture;
    CAacEncoder encoder;
    encoder.Configure(Settings(48000, 2, 128));
    const auto samples = Tone(48000, 2, 1024 * 6 + 100);
    ASSERT_TRUE(encoder.Open());
    for (int push = 0; push < 3; ++push)
        encoder.Push(samples.data(), 3000);
    EXPECT_TRUE(encoder.Close());

    ASSERT_TRUE(encoder.Open());
    std::int64_t ticks = 0;
    int emptySteps = 0;
    for (std::size_t at = 0; at < samples.size(); at += 2048) {
        const auto count = static_cast<std::int32_t>(std::min<std::size_t>(2048, samples.size() - at));
        if (!encoder.Push(samples.data() + at, count))
            continue;
        if (encoder.OutputSize() == 0)
            ++emptySteps;
        else
            ticks += encoder.OutputSamples() / encoder.Channels();
    }
    while (encoder.Flush())
        ticks += encoder.OutputSamples() / encoder.Channels();
    EXPECT_EQ(emptySteps, kFaacStartupCalls);
    EXPECT_EQ(ticks, 1024 * 6 + 100 + CAacEncoder::kPrimingSamples);
    EXPECT_TRUE(encoder.Close());
}

}  // namespace

// Clicks, noise bursts and a falling chirp: sudden onsets are what make FAAC reach for its
// temporal noise shaping.
std::vector<std::int16_t> Transients(int sampleRate, int channels, int length)
{
    std::vector<std::int16_t> samples(static_cast<std::size_t>(length) * channels);
    std::uint32_t noise = 777;
    const int burst = std::max(sampleRate / 8, 1);
    for (int i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        const int intoBurst = i % burst;
        noise = noise * 1664525u + 1013904223u;
        const double decay = std::exp(-40.0 * intoBurst / sampleRate);
        const double click = intoBurst < 4 ? 24000.0 : 0.0;
        const double hiss = decay * (static_cast<double>(noise >> 16) - 32768.0) * 0.5;
        const double chirp = 4000 * std::sin(2 * M_PI * (sampleRate / 4.0) * (1 - t / 2) * t);
        for (int c = 0; c < channels; ++c)
            samples[static_cast<std::size_t>(i) * channels + c] =
                static_cast<std::int16_t>(std::clamp(click + hiss + chirp * (c + 1) / channels, -32768.0, 32767.0));
    }
    return samples;
}

// A 440 Hz tone that jumps to 1760 Hz for 40 ms twice a second, as the ffmpeg CLI's sine
// source with beep_factor=4 makes it: at 8 kHz mono that gave FAAC's order-20 TNS filters.
std::vector<std::int16_t> Beeps(int sampleRate, int channels, int length)
{
    std::vector<std::int16_t> samples(static_cast<std::size_t>(length) * channels);
    double phase = 0;
    for (int i = 0; i < length; ++i) {
        const bool beeping = i % (sampleRate / 2) < sampleRate / 25;
        phase += 2 * M_PI * (beeping ? 1760 : 440) / sampleRate;
        for (int c = 0; c < channels; ++c)
            samples[static_cast<std::size_t>(i) * channels + c] = static_cast<std::int16_t>(16000 * std::sin(phase));
    }
    return samples;
}

// Raw frames through FFmpeg's AAC decoder, told to fail on any damage as -xerror does, with
// the AudioSpecificConfig the MP4 writer stores. Returns the frames it refused.
int FramesFfmpegRefuses(const Encoded& encoded, int sampleRate, int channels)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    CodecContextPtr context(avcodec_alloc_context3(codec));
    const unsigned config = (2u << 11) | (static_cast<unsigned>(SampleRateIndex(sampleRate)) << 7) |
                            (static_cast<unsigned>(channels) << 3);
    context->extradata = static_cast<std::uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
    context->extradata[0] = static_cast<std::uint8_t>(config >> 8);
    context->extradata[1] = static_cast<std::uint8_t>(config & 0xFF);
    context->extradata_size = 2;
    context->err_recognition = AV_EF_EXPLODE;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return static_cast<int>(encoded.frames.size());
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    int refused = 0;
    for (const Frame& encodedFrame : encoded.frames) {
        av_new_packet(packet.get(), static_cast<int>(encodedFrame.bytes.size()));
        std::memcpy(packet->data, encodedFrame.bytes.data(), encodedFrame.bytes.size());
        refused += avcodec_send_packet(context.get(), packet.get()) < 0;
        av_packet_unref(packet.get());
        while (avcodec_receive_frame(context.get(), frame.get()) >= 0)
            av_frame_unref(frame.get());
    }
    return refused;
}

// Every rate and channel count the adapter takes gives frames FFmpeg's decoder accepts, at a
// low bit rate and at a presets' one.
TEST(AacEncoder, EveryRateAndChannelCountDecodesWithoutAnError)
{
    const int rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000};
    for (const int rate : rates)
        for (const int channels : {1, 2}) {
            const std::string name = std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels";
            const Encoded transients = Encode(Settings(rate, channels, 48), Transients(rate, channels, rate), 4096);
            ASSERT_TRUE(transients.opened) << name;
            EXPECT_EQ(FramesFfmpegRefuses(transients, rate, channels), 0) << name << ", transients at 48 kbit/s";
            const Encoded beeps = Encode(Settings(rate, channels, 128), Beeps(rate, channels, rate), 4096);
            ASSERT_TRUE(beeps.opened) << name;
            EXPECT_EQ(FramesFfmpegRefuses(beeps, rate, channels), 0) << name << ", beeps at 128 kbit/s";
        }
}
