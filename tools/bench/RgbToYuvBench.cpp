// Times the way back from RGB24 to planar YUV 4:2:0 on one 720x480 picture: the implementation
// the dispatch picks, each one this processor can run, and swscale with SWS_BICUBIC as the frame
// preparation used it before. The figure is the median over the rounds, in milliseconds per
// picture, with the best round beside it since other work on the machine only ever slows a
// round down. Run it on one core (taskset -c 0) for figures that compare.
//
//   quillmar_rgb_to_yuv_bench [ROUNDS [bt709]]
//
// With bt709 ours converts with the BT.709 matrix (HD output); swscale stays on BT.601, so its
// differences then say nothing.
//
// The picture is made up: smooth colour fields with a little noise, coherent like a decoded
// picture. It also prints how far ours lies from swscale's output, plane by plane.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ffmpeg/FfmpegHandles.h"
#include "dsp/RgbToYuv420.h"
#include "testing/MadeUpPictures.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 720;
constexpr int kHeight = 480;
constexpr int kPicturesPerRound = 50;

struct Timing {
    double median, best;
};

template <typename Convert>
Timing Time(int rounds, Convert convert)
{
    std::vector<double> perPicture;
    convert();  // warms caches and any lazy set-up
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        for (int i = 0; i < kPicturesPerRound; ++i)
            convert();
        const std::chrono::duration<double, std::milli> elapsed = Clock::now() - start;
        perPicture.push_back(elapsed.count() / kPicturesPerRound);
    }
    std::sort(perPicture.begin(), perPicture.end());
    return {perPicture[perPicture.size() / 2], perPicture.front()};
}

int LargestDifference(const AVFrame& a, const AVFrame& b, int plane)
{
    const int width = plane ? kWidth / 2 : kWidth;
    const int height = plane ? kHeight / 2 : kHeight;
    int largest = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            largest = std::max(largest, std::abs(a.data[plane][y * a.linesize[plane] + x] -
                                                 b.data[plane][y * b.linesize[plane] + x]));
    return largest;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const YuvMatrix matrix = argc > 2 && std::string(argv[2]) == "bt709" ? YuvMatrix::Bt709 : YuvMatrix::Bt601;
    const FramePtr rgb = AllocatePicture(AV_PIX_FMT_RGB24, kWidth, kHeight);
    const FramePtr ours = AllocatePicture(AV_PIX_FMT_YUV420P, kWidth, kHeight);
    const FramePtr theirs = AllocatePicture(AV_PIX_FMT_YUV420P, kWidth, kHeight);
    const ScalerPtr scaler(sws_getContext(kWidth, kHeight, AV_PIX_FMT_RGB24, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                          SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!rgb || !ours || !theirs || !scaler) {
        std::fprintf(stderr, "could not allocate the pictures or the scaler\n");
        return 1;
    }
    testsupport::FillMadeUpRgb(rgb->data[0], rgb->linesize[0], kWidth, kHeight);

    std::printf("ms per %dx%d picture, median (best) of %d rounds of %d\n", kWidth, kHeight, rounds,
                kPicturesPerRound);
    auto print = [](const char* name, Timing timing) {
        std::printf("  %-12s %.4f (%.4f)\n", name, timing.median, timing.best);
    };
    print("swscale", Time(rounds, [&] {
              sws_scale(scaler.get(), rgb->data, rgb->linesize, 0, kHeight, theirs->data, theirs->linesize);
          }));
    print("dispatched", Time(rounds, [&] {
              RgbToYuv420(rgb->data[0], rgb->linesize[0], kWidth, kHeight, ours->data, ours->linesize, matrix);
          }));
    struct Path {
        const char* name;
        VectorPath path;
    };
    for (const Path path : {Path{"portable", VectorPath::Portable}, Path{"sse2", VectorPath::Sse2},
                            Path{"avx2", VectorPath::Avx2}}) {
        if (!RgbToYuvPathAvailable(path.path))
            continue;
        print(path.name, Time(rounds, [&] {
                  RgbToYuv420On(path.path, rgb->data[0], rgb->linesize[0], kWidth, kHeight, ours->data,
                                ours->linesize, matrix);
              }));
    }

    std::printf("largest difference from swscale: Y %d, Cb %d, Cr %d\n", LargestDifference(*ours, *theirs, 0),
                LargestDifference(*ours, *theirs, 1), LargestDifference(*ours, *theirs, 2));
    return 0;
}
