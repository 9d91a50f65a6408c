// Times the colour pass against the three steps it replaces (libswscale to RGB24 as the decoder
// sets it up, the boost, RgbToYuv420), on made-up pictures at the usual sizes: each
// implementation of the pass this processor can run, the chosen one unboosted (pictures that
// only change coding) and in place, then each old step alone and their sum.
// Figures are thread CPU time in milliseconds per picture, the best and the median of the
// rounds, since other work on the machine only ever slows a round down.
//
//   quillmar_colour_pass_bench [ROUNDS]
//
// The program fails when an implementation's bytes differ from the portable one's.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "dsp/RgbToYuv420.h"
#include "dsp/ColourBoost.h"
#include "dsp/ColourPass.h"
#include "BenchClock.h"

namespace {

struct Planes {
    int width, height;
    std::array<std::vector<std::uint8_t>, 3> bytes;
    std::array<int, 3> strides;

    Planes(int width, int height) : width(width), height(height)
    {
        for (int plane = 0; plane < 3; ++plane) {
            // Rows padded to 64 bytes, as FFmpeg allocates them.
            strides[plane] = ((plane ? (width + 1) / 2 : width) + 63) & ~63;
            bytes[plane].resize(static_cast<std::size_t>(strides[plane]) * (plane ? (height + 1) / 2 : height));
        }
    }
    std::array<std::uint8_t*, 3> Data() { return {bytes[0].data(), bytes[1].data(), bytes[2].data()}; }
    std::array<const std::uint8_t*, 3> ConstData() const
    {
        return {bytes[0].data(), bytes[1].data(), bytes[2].data()};
    }
};

// Smooth colour fields with a little noise, coherent like a decoded picture, in the range's
// levels.
Planes MadeUpPicture(int width, int height, bool fullRange)
{
    Planes picture(width, height);
    std::uint32_t seed = 1;
    const auto level = [&](double field, int low, int high) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = static_cast<int>(seed >> 29) - 4;
        const int value = static_cast<int>(low + (high - low) * (0.5 + 0.45 * field)) + noise;
        return static_cast<std::uint8_t>(std::clamp(value, low, high));
    };
    const int lumaLow = fullRange ? 0 : 16, lumaHigh = fullRange ? 255 : 235;
    const int chromaLow = fullRange ? 0 : 16, chromaHigh = fullRange ? 255 : 240;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.bytes[0][y * picture.strides[0] + x] =
                level(std::sin(0.013 * x + 0.021 * y), lumaLow, lumaHigh);
    for (int plane = 1; plane < 3; ++plane)
        for (int y = 0; y < (height + 1) / 2; ++y)
            for (int x = 0; x < (width + 1) / 2; ++x)
                picture.bytes[plane][y * picture.strides[plane] + x] =
                    level(std::sin(0.034 * x - 0.022 * y + 2.0 * plane), chromaLow, chromaHigh);
    return picture;
}

using bench::Time;
using bench::Timing;

void Report(const char* name, const Timing& timing)
{
    std::printf("  %-22s %7.3f ms  (median %7.3f)\n", name, timing.best, timing.median);
}

// One size and coding; false when a path's bytes differ from the portable one's.
bool Bench(int width, int height, PictureColour colour, int rounds)
{
    const YuvMatrix output = OutputMatrixFor(width, height);
    std::printf("%dx%d, %s range %s, boosted, to BT.%s:\n", width, height, colour.fullRange ? "full" : "limited",
                colour.matrix == YuvMatrix::Bt709 ? "BT.709" : "BT.601", output == YuvMatrix::Bt709 ? "709" : "601");
    const Planes source = MadeUpPicture(width, height, colour.fullRange);
    const auto sourceData = source.ConstData();

    Planes portable(width, height);
    ConvertColoursOn(VectorPath::Portable, sourceData.data(), source.strides.data(), width, height, colour, output,
                     true, portable.Data().data(), portable.strides.data());
    bool allMatch = true;
    const struct {
        const char* name;
        VectorPath path;
    } paths[] = {{"pass avx512", VectorPath::Avx512},
                 {"pass avx2", VectorPath::Avx2},
                 {"pass sse2", VectorPath::Sse2},
                 {"pass portable", VectorPath::Portable}};
    for (const auto& path : paths) {
        if (!ColourPassPathAvailable(path.path))
            continue;
        Planes target(width, height);
        Report(path.name, Time(rounds, [&] {
                   ConvertColoursOn(path.path, sourceData.data(), source.strides.data(), width, height, colour,
                                    output, true, target.Data().data(), target.strides.data());
               }));
        if (target.bytes != portable.bytes) {
            std::printf("  (%s: bytes differ from the portable path's)\n", path.name);
            allMatch = false;
        }
    }
    Planes plain(width, height);
    Report("pass, not boosted", Time(rounds, [&] {
               ConvertColours(sourceData.data(), source.strides.data(), width, height, colour, output, false,
                              plain.Data().data(), plain.strides.data());
           }));
    Planes inPlace = source;
    Report("pass dispatched, in place", Time(
                                            rounds,
                                            [&] {
                                                const auto data = inPlace.Data();
                                                const std::array<const std::uint8_t*, 3> read = {data[0], data[1],
                                                                                                 data[2]};
                                                ConvertColours(read.data(), inPlace.strides.data(), width, height,
                                                               colour, output, true, data.data(),
                                                               inPlace.strides.data());
                                            },
                                            [&] { inPlace.bytes = source.bytes; }));

    // The old way, set up as the decoder sets up its converter.
    SwsContext* toRgb = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_RGB24,
                                       SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!toRgb)
        return false;
    sws_setColorspaceDetails(toRgb, sws_getCoefficients(SwscaleColourSpace(colour.matrix)), colour.fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    const int rgbStride = (3 * width + 63) & ~63;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(rgbStride) * height);
    std::uint8_t* rgbPlanes[4] = {rgb.data(), nullptr, nullptr, nullptr};
    const int rgbStrides[4] = {rgbStride, 0, 0, 0};
    const int sourceStrides[4] = {source.strides[0], source.strides[1], source.strides[2], 0};
    const std::uint8_t* const sourcePlanes[4] = {sourceData[0], sourceData[1], sourceData[2], nullptr};
    const auto convert = [&] { sws_scale(toRgb, sourcePlanes, sourceStrides, 0, height, rgbPlanes, rgbStrides); };
    const auto boost = [&] {
        for (int y = 0; y < height; ++y)
            BoostColourPixels(rgb.data() + static_cast<std::ptrdiff_t>(y) * rgbStride, static_cast<std::size_t>(width));
    };
    Planes back(width, height);
    const auto fromRgb = [&] {
        RgbToYuv420(rgb.data(), rgbStride, width, height, back.Data().data(), back.strides.data(), output);
    };
    Report("old: libswscale to RGB", Time(rounds, convert));
    Report("old: boost", Time(rounds, boost, convert));   // a fresh RGB picture for each round
    Report("old: RgbToYuv420", Time(rounds, fromRgb));
    Report("old: all three", Time(rounds, [&] {
               convert();
               boost();
               fromRgb();
           }));
    sws_freeContext(toRgb);
    return allMatch;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 301;
    if (rounds <= 0) {
        std::fputs("usage: quillmar_colour_pass_bench [ROUNDS]\n", stderr);
        return 2;
    }
    bool allMatch = true;
    const PictureColour limited601{false, YuvMatrix::Bt601};
    for (const auto& [width, height] : {std::pair{720, 480}, std::pair{1280, 720}, std::pair{1920, 1080}})
        allMatch = Bench(width, height, limited601, rounds) && allMatch;
    allMatch = Bench(1920, 1080, PictureColour{true, YuvMatrix::Bt709}, rounds) && allMatch;
    return allMatch ? 0 : 1;
}
