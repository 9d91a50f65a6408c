// Times the bicubic resize of one planar YUV 4:2:0 picture at the sizes the presets and joined
// inputs make: the implementation the dispatch picks, each one this processor can run, and
// libswscale's SWS_BICUBIC as the frame preparation used it before. Each picture is timed alone
// in the thread's CPU time; the figures are the minimum and the median in milliseconds per
// picture. Run it on one core (taskset -c 0) for figures that compare.
//
//   quillmar_resize_bench [REPETITIONS]
//
// The picture is made up: smooth fields with a little noise, coherent like a decoded picture.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ffmpeg/FfmpegHandles.h"
#include "dsp/PictureResizer.h"
#include "BenchClock.h"

namespace {

struct Size {
    int width, height;
};

using bench::Time;
using bench::Timing;

void FillMadeUpPicture(AVFrame& picture)
{
    std::uint32_t seed = 1;
    for (int plane = 0; plane < 3; ++plane) {
        const int width = plane ? (picture.width + 1) / 2 : picture.width;
        const int height = plane ? (picture.height + 1) / 2 : picture.height;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int noise = static_cast<int>(seed >> 29) - 4;
                const double field = std::sin(0.013 * x + 0.021 * y + 2.0 * plane);
                picture.data[plane][y * picture.linesize[plane] + x] =
                    static_cast<std::uint8_t>(std::clamp(static_cast<int>(128 + 110 * field) + noise, 0, 255));
            }
    }
}

// The target as the encoder's input picture has it: packed planes, each row ending where the
// next begins.
struct PackedPicture {
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t*, 3> planes{};
    std::array<int, 3> strides{};

    explicit PackedPicture(Size size)
    {
        const int chromaWidth = (size.width + 1) / 2;
        const std::size_t luma = static_cast<std::size_t>(size.width) * size.height;
        const std::size_t chroma = static_cast<std::size_t>(chromaWidth) * ((size.height + 1) / 2);
        bytes.resize(luma + 2 * chroma);
        planes = {bytes.data(), bytes.data() + luma, bytes.data() + luma + chroma};
        strides = {size.width, chromaWidth, chromaWidth};
    }
};

bool Bench(Size from, Size to, int repetitions)
{
    const FramePtr source = AllocatePicture(AV_PIX_FMT_YUV420P, from.width, from.height);
    const FramePtr theirs = AllocatePicture(AV_PIX_FMT_YUV420P, to.width, to.height);
    const ScalerPtr scaler(sws_getContext(from.width, from.height, AV_PIX_FMT_YUV420P, to.width, to.height,
                                          AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    CPictureResizer resizer;
    if (!source || !theirs || !scaler || !resizer.Setup(from.width, from.height, to.width, to.height))
        return false;
    FillMadeUpPicture(*source);
    PackedPicture ours(to);

    std::printf("%dx%d -> %dx%d, ms per picture, minimum / median of %d\n", from.width, from.height, to.width,
                to.height, repetitions);
    auto print = [](const char* name, Timing timing) {
        std::printf("  %-12s %.4f / %.4f\n", name, timing.best, timing.median);
    };
    print("swscale", Time(repetitions, [&] {
              sws_scale(scaler.get(), source->data, source->linesize, 0, from.height, theirs->data, theirs->linesize);
          }));
    print("dispatched", Time(repetitions, [&] {
              resizer.Resize(source->data, source->linesize, ours.planes.data(), ours.strides.data());
          }));
    struct Path {
        const char* name;
        VectorPath path;
    };
    for (const Path path :
         {Path{"portable", VectorPath::Portable}, Path{"sse2", VectorPath::Sse2}, Path{"avx2", VectorPath::Avx2}}) {
        if (!CPictureResizer::PathAvailable(path.path))
            continue;
        print(path.name, Time(repetitions, [&] {
                  resizer.ResizeOn(path.path, source->data, source->linesize, ours.planes.data(), ours.strides.data());
              }));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const std::pair<Size, Size> pairs[] = {{{720, 480}, {854, 480}},
                                           {{720, 480}, {720, 540}},
                                           {{960, 720}, {1280, 720}},
                                           {{1440, 1080}, {1920, 1080}},
                                           {{1920, 1080}, {854, 480}}};
    for (const auto& [from, to] : pairs) {
        if (!Bench(from, to, repetitions)) {
            std::fprintf(stderr, "could not set up %dx%d -> %dx%d\n", from.width, from.height, to.width, to.height);
            return 1;
        }
    }
    return 0;
}
