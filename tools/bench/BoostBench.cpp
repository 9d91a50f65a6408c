// Times the colour boost on one RGB24 picture: the implementation the dispatch picks, each one
// this processor can run, and a plain transcription of the recipe for comparison. Each round
// boosts a fresh copy of the picture, so every round sees the same content; the figure is the
// median over the rounds, in milliseconds per picture, with the best round beside it since
// other work on the machine only ever slows a round down.
//
//   quillmar_boost_bench [RGB_FILE WIDTH HEIGHT]
//
// Without a file the picture is a made-up 720x480 one: smooth colour fields with a little noise,
// coherent like a decoded picture. The program fails when an implementation's bytes differ
// from the plain version's.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dsp/ColourBoost.h"
#include "testing/ColourBoostReference.h"
#include "testing/MadeUpPictures.h"

namespace {

using Clock = std::chrono::steady_clock;
using Picture = std::vector<std::uint8_t>;

Picture MadeUpPicture(int width, int height)
{
    Picture picture(3 * static_cast<std::size_t>(width) * height);
    testsupport::FillMadeUpRgb(picture.data(), 3 * width, width, height);
    return picture;
}

struct Timing {
    double milliseconds;
    double best;
    Picture result;
};

template <typename Boost>
Timing Time(const Picture& picture, int rounds, Boost boost)
{
    const std::size_t pixelCount = picture.size() / 3;
    Picture work(picture.size());
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        std::memcpy(work.data(), picture.data(), picture.size());
        const auto start = Clock::now();
        boost(work.data(), pixelCount);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.front(), work};
}

}  // namespace

int main(int argc, char** argv)
{
    int width = 720;
    int height = 480;
    Picture picture;
    if (argc == 4) {
        width = std::atoi(argv[2]);
        height = std::atoi(argv[3]);
        if (width <= 0 || height <= 0) {
            std::fputs("quillmar_boost_bench: bad picture size\n", stderr);
            return 2;
        }
        picture.resize(3 * static_cast<std::size_t>(width) * height);
        std::FILE* in = std::fopen(argv[1], "rb");
        const bool read = in && std::fread(picture.data(), 1, picture.size(), in) == picture.size();
        if (in)
            std::fclose(in);
        if (!read) {
            std::fprintf(stderr, "quillmar_boost_bench: cannot read a %dx%d RGB24 picture from %s\n", width, height,
                         argv[1]);
            return 1;
        }
    } else if (argc == 1) {
        picture = MadeUpPicture(width, height);
    } else {
        std::fputs("usage: quillmar_boost_bench [RGB_FILE WIDTH HEIGHT]\n", stderr);
        return 2;
    }

    const Timing plain = Time(picture, 21, testsupport::ReferenceBoostPixels);
    bool allMatch = true;
    const auto report = [&](const char* name, const Timing& timing) {
        const bool matches = timing.result == plain.result;
        allMatch = allMatch && matches;
        std::printf("%s: %.3f ms per %dx%d picture (best %.3f)%s\n", name, timing.milliseconds, width, height,
                    timing.best, matches ? "" : "  (bytes differ from the plain version)");
    };

    report("boost", Time(picture, 301, BoostColourPixels));
    // The frame preparation goes row by row when the decoder pads its rows.
    report("  row by row", Time(picture, 301, [width](std::uint8_t* rgb, std::size_t pixelCount) {
               const auto rowPixels = static_cast<std::size_t>(width);
               for (std::size_t done = 0; done < pixelCount; done += rowPixels)
                   BoostColourPixels(rgb + 3 * done, rowPixels);
           }));
    const struct {
        const char* name;
        VectorPath path;
    } paths[] = {{"  avx512", VectorPath::Avx512},
                 {"  avx2", VectorPath::Avx2},
                 {"  sse2", VectorPath::Sse2},
                 {"  portable", VectorPath::Portable}};
    for (const auto& path : paths) {
        if (BoostPathAvailable(path.path))
            report(path.name, Time(picture, 101, [&path](std::uint8_t* rgb, std::size_t pixelCount) {
                       BoostColourPixelsOn(path.path, rgb, pixelCount);
                   }));
    }
    report("plain", plain);
    return allMatch ? 0 : 1;
}
