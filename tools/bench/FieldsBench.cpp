// Times the two kernels of the field stage at 854x480 and 1920x1080: the comb meter over three
// whole woven luma planes (what judging a picture's fields costs) and one motion-adaptive
// deinterlace of a whole 4:2:0 picture, on each path this processor can run and through the
// dispatch, with the field blend of CDeinterlacer beside them, and the stage's share: the
// dispatched meter over three weaves plus one dispatched deinterlace, against what the stage
// may spend (0.35 ms at 854x480, 2 ms at 1920x1080, one core). Figures are thread CPU time in
// milliseconds, the median and the best of the rounds, since other work on the machine only
// ever slows a round down. Run it on one core:
//
//   taskset -c 0 quillmar_fields_bench [ROUNDS]
//
// The pictures are made up: a textured scene panning 2 pixels a field, with a little noise,
// woven from fields of successive instants, so that most of each picture moves and combs. Both
// kernels are also timed on noise, their worst case: every vector of the meter has pixels that
// pass its first test, and the deinterlacer's spatial scores need 16-bit lanes nearly
// everywhere. The program fails when a path's counts or bytes differ from the portable code's.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BenchClock.h"
#include "dsp/CombMeter.h"
#include "dsp/Deinterlacer.h"
#include "dsp/MotionAdaptiveDeinterlacer.h"
#include "ffmpeg/FfmpegHandles.h"

namespace {

using bench::Time;
using bench::Timing;

constexpr int kThreshold = 9;

struct Size {
    int width, height;
    double budget;  // ms for three meterings and one deinterlace
};

struct Path {
    const char* name;
    VectorPath path;
};
constexpr Path kPaths[] = {{"portable", VectorPath::Portable}, {"sse2", VectorPath::Sse2}, {"avx2", VectorPath::Avx2}};

int PlaneWidth(int width, int plane)
{
    return plane ? (width + 1) / 2 : width;
}

int PlaneHeight(int height, int plane)
{
    return plane ? (height + 1) / 2 : height;
}

// The scene at `time` in fields, on the luma grid.
double Scene(int plane, double x, double y, double time)
{
    const double u = x + 2 * time;
    double value = 40 * std::sin(u / 53.0 + y / 71.0 + plane) + 25 * std::sin(u / 7.3 + plane) * std::cos(y / 11.0);
    if (std::fmod(u + 0.4 * y, 240.0) < 90)
        value += 50;
    return 128 + (plane ? value / 3 : value);
}

// Picture n holds the top field at instant 2n and the bottom field at 2n + 1.
void FillWoven(AVFrame& picture, int width, int height, int n, bool noise)
{
    std::uint32_t seed = 1 + static_cast<std::uint32_t>(n) * 7919u;
    for (int plane = 0; plane < 3; ++plane) {
        const double scale = plane ? 2.0 : 1.0;
        for (int y = 0; y < PlaneHeight(height, plane); ++y)
            for (int x = 0; x < PlaneWidth(width, plane); ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int value = noise ? static_cast<int>(seed >> 24)
                                        : static_cast<int>(Scene(plane, x * scale, y * scale, 2 * n + y % 2)) +
                                              static_cast<int>(seed >> 29) - 4;
                picture.data[plane][y * picture.linesize[plane] + x] =
                    static_cast<std::uint8_t>(std::clamp(value, 0, 255));
            }
    }
}

// Every line of a luma plane, the rows beyond it clamped to its first or last line.
long MeterPlane(VectorPath path, const AVFrame& picture, int width, int height, std::vector<std::uint16_t>& blocks)
{
    std::fill(blocks.begin(), blocks.end(), 0);
    long total = 0;
    for (int y = 0; y < height; ++y) {
        CombLines lines{};
        for (int row = 0; row < 5; ++row)
            lines.rows[row] = picture.data[0] + std::clamp(y - 2 + row, 0, height - 1) * picture.linesize[0];
        total += CCombMeter::CountLineOn(path, lines, width, kThreshold, blocks.data());
    }
    return total;
}

bool SamePlanes(const AVFrame& a, const AVFrame& b, int width, int height)
{
    for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < PlaneHeight(height, plane); ++y)
            if (!std::equal(a.data[plane] + y * a.linesize[plane],
                            a.data[plane] + y * a.linesize[plane] + PlaneWidth(width, plane),
                            b.data[plane] + y * b.linesize[plane]))
                return false;
    return true;
}

void Print(const char* what, Timing timing)
{
    std::printf("  %-34s %8.4f %8.4f\n", what, timing.median, timing.best);
}

bool Bench(Size size, int rounds)
{
    const int width = size.width, height = size.height;
    FramePtr pictures[3], noise[3];
    for (int n = 0; n < 3; ++n) {
        pictures[n] = AllocatePicture(AV_PIX_FMT_YUV420P, width, height);
        noise[n] = AllocatePicture(AV_PIX_FMT_YUV420P, width, height);
        if (!pictures[n] || !noise[n])
            return false;
        FillWoven(*pictures[n], width, height, n, false);
        FillWoven(*noise[n], width, height, n, true);
    }
    const FramePtr out = AllocatePicture(AV_PIX_FMT_YUV420P, width, height);
    const FramePtr reference = AllocatePicture(AV_PIX_FMT_YUV420P, width, height);
    if (!out || !reference)
        return false;
    std::vector<std::uint16_t> blocks(static_cast<std::size_t>((width + 15) / 16));

    std::printf("%dx%d, ms, median and best of %d rounds\n", width, height, rounds);
    bool same = true;
    long referenceCounts[2] = {};
    for (int content = 0; content < 2; ++content)
        for (int n = 0; n < 3; ++n)
            referenceCounts[content] +=
                MeterPlane(VectorPath::Portable, content ? *noise[n] : *pictures[n], width, height, blocks);
    std::printf("  (combed pixels in the three weaves at threshold %d: pan %ld, noise %ld of %ld)\n", kThreshold,
                referenceCounts[0], referenceCounts[1], 3L * width * height);

    auto meterThree = [&](VectorPath path, FramePtr(&weaves)[3]) {
        long total = 0;
        for (int n = 0; n < 3; ++n)
            total += MeterPlane(path, *weaves[n], width, height, blocks);
        return total;
    };
    for (int content = 0; content < 2; ++content)
        for (const Path& path : kPaths) {
            if (!CCombMeter::PathAvailable(path.path))
                continue;
            long counted = 0;
            const Timing timing = Time(rounds, [&] { counted = meterThree(path.path, content ? noise : pictures); });
            same = same && counted == referenceCounts[content];
            char name[64];
            std::snprintf(name, sizeof name, "comb meter x3, %s, %s", content ? "noise" : "pan", path.name);
            Print(name, timing);
        }

    for (int content = 0; content < 2; ++content) {
        FramePtr(&three)[3] = content ? noise : pictures;
        CMotionAdaptiveDeinterlacer::RunOn(VectorPath::Portable, *three[0], *three[1], *three[2], *reference, width,
                                           height, true);
        for (const Path& path : kPaths) {
            if (!CMotionAdaptiveDeinterlacer::PathAvailable(path.path))
                continue;
            const Timing timing = Time(rounds, [&] {
                CMotionAdaptiveDeinterlacer::RunOn(path.path, *three[0], *three[1], *three[2], *out, width, height,
                                                   true);
            });
            same = same && SamePlanes(*out, *reference, width, height);
            char name[64];
            std::snprintf(name, sizeof name, "motion-adaptive, %s, %s", content ? "noise" : "pan", path.name);
            Print(name, timing);
        }
    }

    CDeinterlacer blend;
    Print("field blend (CDeinterlacer)", Time(rounds, [&] { blend.Run(*pictures[1], *out, width, height); }));

    // The stage's share, timed as it would run: three meterings and a deinterlace in a row.
    const Timing stage = Time(rounds, [&] {
        for (int n = 0; n < 3; ++n) {
            for (int y = 0; y < height; ++y) {
                CombLines lines{};
                for (int row = 0; row < 5; ++row)
                    lines.rows[row] =
                        pictures[n]->data[0] + std::clamp(y - 2 + row, 0, height - 1) * pictures[n]->linesize[0];
                CCombMeter::CountLine(lines, width, kThreshold, blocks.data());
            }
        }
        CMotionAdaptiveDeinterlacer::Run(*pictures[0], *pictures[1], *pictures[2], *out, width, height, true);
    });
    char name[64];
    std::snprintf(name, sizeof name, "stage (dispatched), budget %.2f", size.budget);
    Print(name, stage);
    std::printf("  stage within budget: %s\n", stage.median <= size.budget ? "yes" : "NO");
    return same;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 101;
    bool same = true;
    for (const Size size : {Size{854, 480, 0.35}, Size{1920, 1080, 2.0}})
        same = Bench(size, rounds) && same;
    if (!same) {
        std::fprintf(stderr, "a path's results differ from the portable code's\n");
        return 1;
    }
    return 0;
}
