// Encodes generated stereo audio through CAacEncoder as the transcode loop feeds it (one decoded
// MPEG audio frame of 1152 samples per channel per Push, EncodePending while a whole frame
// waits, Flush until it ends) and reports the speed as a multiple of real time, to hold against
// FAAC's command-line tool on the same length of audio.
//
//   quillmar_aac_bench [SECONDS [KBPS]]
//
// SECONDS of 48 kHz stereo, 600 by default, at KBPS kbit/s for both channels, 128 by default.
// Making the signal is not timed. FAAC's trace goes to standard error; the summary goes to
// standard output.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "encoders/AacEncoder.h"
#include "testing/EncoderMaterial.h"

namespace {

constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;
constexpr int kBlockSamples = 1152 * kChannels;
constexpr int kSignalSeconds = 10;

// Ten seconds that keep the psychoacoustic model and the rate control busy, played in a loop:
// a chord that changes every half second, a slow sweep, and noise.
std::vector<std::int16_t> MakeSignal()
{
    std::vector<std::int16_t> samples(static_cast<std::size_t>(kSignalSeconds) * kSampleRate * kChannels);
    std::uint32_t noise = 1;
    for (int i = 0; i < kSignalSeconds * kSampleRate; ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        const double root = 110.0 * (1 + (i / (kSampleRate / 2)) % 5);
        const double sweep = 200 + 7800 * t / kSignalSeconds;
        for (int c = 0; c < kChannels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const double value = 6000 * std::sin(2 * M_PI * root * t) + 4000 * std::sin(2 * M_PI * root * 1.5 * t + c) +
                                 3000 * std::sin(2 * M_PI * sweep * t) + (static_cast<double>(noise >> 21) - 1024);
            samples[static_cast<std::size_t>(i) * kChannels + c] = static_cast<std::int16_t>(value);
        }
    }
    return samples;
}

struct Totals {
    long long frames = 0;
    long long bytes = 0;
    long long ticks = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    const long long seconds = argc > 1 ? std::atoll(argv[1]) : 600;
    const int kbps = argc > 2 ? std::atoi(argv[2]) : 128;
    if (seconds <= 0 || kbps <= 0) {
        std::fputs("usage: quillmar_aac_bench [SECONDS [KBPS]]\n", stderr);
        return 2;
    }
    const std::vector<std::int16_t> signal = MakeSignal();
    CAacEncoder encoder;
    encoder.Configure(AudioSettings{kSampleRate, kChannels, kbps, 1});
    if (!encoder.Open())
        return 1;

    const long long total = seconds * kSampleRate * kChannels;
    Totals totals;
    const auto take = [&] {
        if (encoder.OutputSize() == 0)
            return;
        ++totals.frames;
        totals.bytes += encoder.OutputSize();
        totals.ticks += encoder.OutputSamples() / encoder.Channels();
    };
    const auto start = std::chrono::steady_clock::now();
    std::size_t at = 0;
    for (long long pushed = 0; pushed < total;) {
        // Blocks do not straddle the end of the signal's loop.
        const long long room = static_cast<long long>(signal.size() - at);
        const long long block = std::min({static_cast<long long>(kBlockSamples), total - pushed, room});
        const auto count = static_cast<std::int32_t>(block);
        testsupport::PushAsTheLoopDoes(encoder, signal.data() + at, count, take);
        pushed += count;
        at = (at + static_cast<std::size_t>(count)) % signal.size();
    }
    testsupport::DrainAsTheLoopDoes(encoder, take);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Every frame has been counted; closing FAAC cannot change the figures.
    (void)encoder.Close();

    // The frames' durations cover the priming in front of the input too; the edit list skips it.
    const long long priming = encoder.PrimingSamples();
    std::printf("audio seconds %lld\nframes %lld\nbytes %lld\nkbit/s %.1f\nticks %lld (input %lld + priming %lld)\n"
                "seconds %.3f\ntimes real time %.1f\n",
                seconds, totals.frames, totals.bytes, totals.bytes * 8.0 / static_cast<double>(seconds) / 1000,
                totals.ticks, total / kChannels, priming, elapsed,
                elapsed > 0 ? static_cast<double>(seconds) / elapsed : 0.0);
    return totals.ticks == total / kChannels + priming ? 0 : 1;
}
