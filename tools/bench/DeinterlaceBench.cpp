// Times the deinterlacer on one 720x480 YUV 4:2:0 picture: the implementation the dispatch
// picks, each one this processor can run, and libpostproc's "fd" mode, which it replaces. The
// figure is the median over the rounds, in milliseconds per picture, with the best round beside
// it since other work on the machine only ever slows a round down. Pin it to one core to get
// the single-core figure:
//
//   taskset -c 0 quillmar_deinterlace_bench [WIDTH HEIGHT]
//
// The picture is made up: smooth fields with a little noise, coherent like a decoded picture.
// The program fails when an implementation's bytes differ from libpostproc's on the lines where
// libpostproc's result depends only on the picture.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "dsp/Deinterlacer.h"
#include "ffmpeg/FfmpegHandles.h"

extern "C" {
#include <libpostproc/postprocess.h>
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 31;
constexpr int kPicturesPerRound = 50;

void FillMadeUp(AVFrame& picture, int width, int height)
{
    std::uint32_t seed = 1;
    for (int plane = 0; plane < 3; ++plane) {
        const int planeWidth = plane ? (width + 1) / 2 : width;
        const int planeHeight = plane ? (height + 1) / 2 : height;
        for (int y = 0; y < planeHeight; ++y)
            for (int x = 0; x < planeWidth; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int noise = static_cast<int>(seed >> 28) - 8;
                const double field = std::sin(0.013 * x + 0.021 * y + plane) + (y % 2 ? 0.2 : -0.2);
                const int value = static_cast<int>(128 + 100 * field) + noise;
                picture.data[plane][y * picture.linesize[plane] + x] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
            }
    }
}

struct Timing {
    double median, best;
};

Timing Time(const std::function<void()>& deinterlace)
{
    std::vector<double> rounds;
    deinterlace();
    for (int round = 0; round < kRounds; ++round) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kPicturesPerRound; ++i)
            deinterlace();
        rounds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kPicturesPerRound);
    }
    std::sort(rounds.begin(), rounds.end());
    return {rounds[rounds.size() / 2], rounds.front()};
}

// Lines whose libpostproc result reads nothing from outside the plane it is given, or reads
// only what it fills in with the plane's last line.
bool SameWhereDefined(const AVFrame& ours, const AVFrame& reference, int width, int height)
{
    for (int plane = 0; plane < 3; ++plane) {
        const int planeWidth = plane ? width / 2 : width;
        const int planeHeight = plane ? height / 2 : height;
        const int defined = planeHeight % 8 >= 6 ? planeHeight - 3 : planeHeight;
        for (int y = 0; y < defined; ++y)
            for (int x = 0; x < planeWidth; ++x)
                if (ours.data[plane][y * ours.linesize[plane] + x] !=
                    reference.data[plane][y * reference.linesize[plane] + x])
                    return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const int width = argc > 2 ? std::atoi(argv[1]) : 720;
    const int height = argc > 2 ? std::atoi(argv[2]) : 480;
    if (width < 16 || height < 16) {
        std::fprintf(stderr, "usage: quillmar_deinterlace_bench [WIDTH HEIGHT], at least 16x16\n");
        return 2;
    }
    const FramePtr source = AllocatePicture(AV_PIX_FMT_YUV420P, width, height);
    const FramePtr ours = AllocatePicture(AV_PIX_FMT_YUV420P, width, height);
    const FramePtr reference = AllocatePicture(AV_PIX_FMT_YUV420P, width, height);
    if (!source || !ours || !reference)
        return 1;
    FillMadeUp(*source, width, height);

    pp_mode* mode = pp_get_mode_by_name_and_quality("fd", PP_QUALITY_MAX);
    pp_context* context = pp_get_context(width, height, PP_FORMAT_420 | PP_CPU_CAPS_AUTO);
    if (!mode || !context)
        return 1;
    const std::uint8_t* sourcePlanes[3] = {source->data[0], source->data[1], source->data[2]};
    auto postproc = [&] {
        pp_postprocess(sourcePlanes, source->linesize, reference->data, reference->linesize, width, height, nullptr, 0,
                       mode, context, 0);
    };

    std::printf("%dx%d, ms per picture, median (best) of %d rounds of %d pictures\n", width, height, kRounds,
                kPicturesPerRound);
    const Timing library = Time(postproc);
    std::printf("  libpostproc fd  %.4f (%.4f)\n", library.median, library.best);

    CDeinterlacer deinterlacer;
    bool same = true;
    const struct {
        const char* name;
        VectorPath path;
    } paths[] = {{"portable", VectorPath::Portable}, {"sse2", VectorPath::Sse2}, {"avx2", VectorPath::Avx2}};
    for (const auto& path : paths) {
        if (!CDeinterlacer::PathAvailable(path.path))
            continue;
        const Timing timing = Time([&] { deinterlacer.RunOn(path.path, *source, *ours, width, height); });
        std::printf("  %-15s %.4f (%.4f)\n", path.name, timing.median, timing.best);
        same = same && SameWhereDefined(*ours, *reference, width, height);
    }
    const Timing dispatched = Time([&] { deinterlacer.Run(*source, *ours, width, height); });
    std::printf("  %-15s %.4f (%.4f)  %.1fx\n", "dispatched", dispatched.median, dispatched.best,
                library.median / dispatched.median);
    same = same && SameWhereDefined(*ours, *reference, width, height);

    pp_free_context(context);
    pp_free_mode(mode);
    if (!same) {
        std::fprintf(stderr, "the deinterlacer's bytes differ from libpostproc's\n");
        return 1;
    }
    return 0;
}
