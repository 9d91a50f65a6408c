// The bicubic resizer: every implementation this processor can run against the portable one,
// byte for byte, at awkward sizes with guard bytes around every target plane and sources that
// end exactly where their last row does; flat pictures staying flat; and the output against
// libswscale's SWS_BICUBIC, which it replaces, on pictures made by the ffmpeg CLI and on a zone
// plate.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "KernelVariants.h"
#include "TestSupport.h"
#include "ffmpeg/FfmpegHandles.h"
#include "dsp/PictureResizer.h"

namespace {

using kernelvariants::Variant;
using testsupport::ReadWholeFile;
using testsupport::RunProcess;
using testsupport::TempDir;

struct Size {
    int width, height;
};

Size PlaneSize(Size picture, int plane)
{
    return plane ? Size{(picture.width + 1) / 2, (picture.height + 1) / 2} : picture;
}

std::string Name(Size from, Size to)
{
    return std::to_string(from.width) + "x" + std::to_string(from.height) + " -> " + std::to_string(to.width) + "x" +
           std::to_string(to.height);
}

// Each plane in an allocation of its own, rows exactly as long as the plane is wide and nothing
// after the last: the address sanitizer reports any read beyond it.
struct SourcePicture {
    Size size;
    std::array<std::vector<std::uint8_t>, 3> planes;
    std::array<const std::uint8_t*, 3> data{};
    std::array<int, 3> strides{};

    explicit SourcePicture(Size size) : size(size)
    {
        for (int plane = 0; plane < 3; ++plane) {
            const Size planeSize = PlaneSize(size, plane);
            planes[plane].assign(static_cast<std::size_t>(planeSize.width) * planeSize.height, 0);
            data[plane] = planes[plane].data();
            strides[plane] = planeSize.width;
        }
    }
    std::uint8_t& At(int plane, int x, int y) { return planes[plane][y * strides[plane] + x]; }
};

// The target planes inside buffers of random bytes, with a margin before and after and a few
// bytes more after every row. A changed byte outside the planes was written by mistake.
class GuardedTarget {
public:
    GuardedTarget(Size size, unsigned seed)
    {
        std::mt19937 random(seed);
        for (int plane = 0; plane < 3; ++plane) {
            sizes[plane] = PlaneSize(size, plane);
            strides[plane] = sizes[plane].width + 3;
            buffers[plane].resize(2 * kMargin + static_cast<std::size_t>(strides[plane]) * sizes[plane].height);
            for (std::uint8_t& byte : buffers[plane])
                byte = static_cast<std::uint8_t>(random());
            data[plane] = buffers[plane].data() + kMargin;
        }
        original = buffers;
    }

    bool GuardsIntact() const
    {
        for (int plane = 0; plane < 3; ++plane)
            for (std::size_t i = 0; i < buffers[plane].size(); ++i) {
                const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(i) - kMargin;
                const bool inside = offset >= 0 && offset < std::ptrdiff_t{strides[plane]} * sizes[plane].height &&
                                    offset % strides[plane] < sizes[plane].width;
                if (!inside && buffers[plane][i] != original[plane][i])
                    return false;
            }
        return true;
    }
    int At(int plane, int x, int y) const { return data[plane][y * strides[plane] + x]; }

    static constexpr int kMargin = 64;
    std::array<Size, 3> sizes{};
    std::array<int, 3> strides{};
    std::array<std::vector<std::uint8_t>, 3> buffers;
    std::array<std::vector<std::uint8_t>, 3> original;
    std::array<std::uint8_t*, 3> data{};
};

// Tiny pictures, odd sizes, a ratio that leaves the chroma size as it is, up one way and down
// the other, the preset sizes and a large shrink.
const std::vector<std::pair<Size, Size>>& SizePairs()
{
    static const std::vector<std::pair<Size, Size>> pairs = {
        {{1, 1}, {7, 5}},        {{7, 5}, {1, 1}},          {{2, 3}, {5, 2}},         {{3, 2}, {4, 7}},
        {{5, 7}, {6, 3}},        {{7, 5}, {13, 11}},        {{6, 4}, {6, 4}},         {{33, 17}, {21, 40}},
        {{17, 3}, {200, 3}},     {{3, 40}, {3, 9}},         {{64, 8}, {9, 2}},        {{100, 100}, {37, 301}},
        {{853, 479}, {854, 480}}, {{1279, 719}, {1280, 720}}, {{720, 480}, {854, 480}}, {{720, 480}, {720, 540}},
        {{960, 720}, {1280, 720}}, {{1920, 1080}, {720, 480}}, {{352, 240}, {1920, 1080}},
    };
    return pairs;
}

class PictureResizerPaths : public testing::TestWithParam<Variant> {
protected:
    void SetUp() override
    {
        if (GetParam() != Variant::Dispatched && !CPictureResizer::PathAvailable(kernelvariants::PathOf(GetParam())))
            GTEST_SKIP() << "this processor cannot run it";
    }

    void Run(CPictureResizer& resizer, const SourcePicture& source, GuardedTarget& target) const
    {
        if (GetParam() == Variant::Dispatched)
            resizer.Resize(source.data.data(), source.strides.data(), target.data.data(), target.strides.data());
        else
            resizer.ResizeOn(kernelvariants::PathOf(GetParam()), source.data.data(), source.strides.data(),
                             target.data.data(), target.strides.data());
    }
};

// Noise, every pixel unlike its neighbours, drives the cubic's overshoot into both clamps;
// with a few rows and columns at 0 and 255 the extremes are certain.
TEST_P(PictureResizerPaths, GiveThePortableBytesAndStayInsideThePlanes)
{
    std::mt19937 random(7);
    for (const auto& [from, to] : SizePairs()) {
        SCOPED_TRACE(Name(from, to));
        SourcePicture source(from);
        for (int plane = 0; plane < 3; ++plane) {
            const Size size = PlaneSize(from, plane);
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x)
                    source.At(plane, x, y) =
                        x % 11 == 3 ? 255 : (y % 13 == 5 ? 0 : static_cast<std::uint8_t>(random()));
        }
        CPictureResizer resizer;
        ASSERT_TRUE(resizer.Setup(from.width, from.height, to.width, to.height));
        GuardedTarget expected(to, 1);
        resizer.ResizeOn(VectorPath::Portable, source.data.data(), source.strides.data(), expected.data.data(),
                         expected.strides.data());
        ASSERT_TRUE(expected.GuardsIntact());

        GuardedTarget seen(to, 1);
        Run(resizer, source, seen);
        ASSERT_TRUE(seen.GuardsIntact());
        for (int plane = 0; plane < 3; ++plane)
            ASSERT_EQ(seen.buffers[plane], expected.buffers[plane]) << "plane " << plane;
    }
}

// The coefficients of every output sample sum to exactly one, the edges included.
TEST_P(PictureResizerPaths, FlatPicturesStayFlat)
{
    for (const auto& [from, to] : SizePairs()) {
        SCOPED_TRACE(Name(from, to));
        CPictureResizer resizer;
        ASSERT_TRUE(resizer.Setup(from.width, from.height, to.width, to.height));
        for (const int level : {0, 1, 128, 254, 255}) {
            SourcePicture source(from);
            for (auto& plane : source.planes)
                std::fill(plane.begin(), plane.end(), static_cast<std::uint8_t>(level));
            GuardedTarget target(to, 2);
            Run(resizer, source, target);
            for (int plane = 0; plane < 3; ++plane)
                for (int y = 0; y < target.sizes[plane].height; ++y)
                    for (int x = 0; x < target.sizes[plane].width; ++x)
                        ASSERT_EQ(target.At(plane, x, y), level) << "plane " << plane << " at " << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, PictureResizerPaths, kernelvariants::All(), kernelvariants::TestName);

TEST(PictureResizer, RefusesEmptyAndHugeSizesAndThenWritesNothing)
{
    CPictureResizer resizer;
    EXPECT_FALSE(resizer.IsSetUp());
    ASSERT_TRUE(resizer.Setup(720, 480, 854, 480));
    for (const auto& [from, to] : std::vector<std::pair<Size, Size>>{
             {{0, 480}, {854, 480}}, {{720, 480}, {854, 0}}, {{-2, 480}, {854, 480}}, {{720, 480}, {100000, 480}}}) {
        SCOPED_TRACE(Name(from, to));
        EXPECT_FALSE(resizer.Setup(from.width, from.height, to.width, to.height));
        EXPECT_FALSE(resizer.IsSetUp());
    }
    SourcePicture source({4, 4});
    GuardedTarget target({4, 4}, 3);
    resizer.Resize(source.data.data(), source.strides.data(), target.data.data(), target.strides.data());
    EXPECT_EQ(target.buffers, target.original);
}

// The resizer and libswscale's SWS_BICUBIC on the same picture, plane by plane.
struct Agreement {
    std::array<double, 3> meanDifference{};
    std::array<double, 3> psnr{};
};

Agreement CompareWithSwscale(const SourcePicture& source, Size to)
{
    const Size from = source.size;
    CPictureResizer resizer;
    EXPECT_TRUE(resizer.Setup(from.width, from.height, to.width, to.height));
    GuardedTarget ours(to, 4);
    resizer.Resize(source.data.data(), source.strides.data(), ours.data.data(), ours.strides.data());

    const FramePtr theirs = AllocatePicture(AV_PIX_FMT_YUV420P, to.width, to.height);
    const ScalerPtr scaler(sws_getContext(from.width, from.height, AV_PIX_FMT_YUV420P, to.width, to.height,
                                          AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    Agreement agreement;
    if (!theirs || !scaler) {
        ADD_FAILURE() << "no swscale context";
        return agreement;
    }
    sws_scale(scaler.get(), source.data.data(), source.strides.data(), 0, from.height, theirs->data,
              theirs->linesize);
    for (int plane = 0; plane < 3; ++plane) {
        const Size size = PlaneSize(to, plane);
        double absolute = 0, squares = 0;
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                const int difference = ours.At(plane, x, y) - theirs->data[plane][y * theirs->linesize[plane] + x];
                absolute += std::abs(difference);
                squares += difference * difference;
            }
        const double samples = static_cast<double>(size.width) * size.height;
        agreement.meanDifference[plane] = absolute / samples;
        agreement.psnr[plane] = squares == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * samples / squares);
    }
    return agreement;
}

// A frame of one of FFmpeg's test sources as raw planes, made with the ffmpeg CLI. The CLI makes
// 4:2:0 pictures of even sizes only: an odd size is cut from the next even one.
bool MakeTestPicture(const TempDir& directory, const std::string& generator, SourcePicture& picture)
{
    const Size even{(picture.size.width + 1) & ~1, (picture.size.height + 1) & ~1};
    const std::string size = std::to_string(even.width) + "x" + std::to_string(even.height);
    const std::string path = directory.File(generator + size + ".yuv");
    const auto made = RunProcess({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  generator + "=size=" + size, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                                  "yuv420p", path});
    const std::string raw = ReadWholeFile(path);
    if (made.exitStatus != 0 || raw.size() != static_cast<std::size_t>(even.width) * even.height * 3 / 2)
        return false;
    const char* plane = raw.data();
    for (int index = 0; index < 3; ++index) {
        const Size from = PlaneSize(even, index);
        const Size to = PlaneSize(picture.size, index);
        for (int y = 0; y < to.height; ++y)
            std::copy_n(plane + static_cast<std::ptrdiff_t>(y) * from.width, to.width, &picture.At(index, 0, y));
        plane += static_cast<std::ptrdiff_t>(from.width) * from.height;
    }
    return true;
}

// The preset sizes, odd sizes rounded up, an HD upscale and a large shrink: within a level on
// average and 45 dB at the least, in practice far closer.
TEST(PictureResizer, AgreesWithSwscaleOnTestPictures)
{
    TempDir directory;
    const std::pair<Size, Size> pairs[] = {{{720, 480}, {854, 480}},   {{720, 480}, {720, 540}},
                                           {{1279, 719}, {1280, 720}}, {{960, 720}, {1280, 720}},
                                           {{1920, 1080}, {854, 480}}};
    for (const auto& [from, to] : pairs) {
        for (const std::string generator : {"testsrc2", "smptehdbars", "mandelbrot"}) {
            SCOPED_TRACE(generator + " " + Name(from, to));
            SourcePicture source(from);
            ASSERT_TRUE(MakeTestPicture(directory, generator, source));
            const Agreement agreement = CompareWithSwscale(source, to);
            // Beyond the bound the output must keep to, 55 dB catches a filter of another
            // shape or samples a fraction off, which would still pass it (ours gives 61 dB or more).
            for (int plane = 0; plane < 3; ++plane) {
                EXPECT_LE(agreement.meanDifference[plane], 1.0) << "plane " << plane;
                EXPECT_GE(agreement.psnr[plane], 55) << "plane " << plane;
            }
            std::printf("%s %s: mean difference %.4f %.4f %.4f, PSNR %.1f %.1f %.1f dB\n", generator.c_str(),
                        Name(from, to).c_str(), agreement.meanDifference[0], agreement.meanDifference[1],
                        agreement.meanDifference[2], agreement.psnr[0], agreement.psnr[1], agreement.psnr[2]);
        }
    }
}

// A radial chirp whose frequency rises to the Nyquist limit at the corners: every frequency at
// every angle, and aliasing wherever a filter lets too much through when shrinking.
TEST(PictureResizer, AgreesWithSwscaleOnAZonePlate)
{
    const std::pair<Size, Size> pairs[] = {
        {{720, 480}, {854, 480}}, {{720, 480}, {720, 540}}, {{640, 480}, {1280, 960}}, {{1920, 1080}, {854, 480}}};
    for (const auto& [from, to] : pairs) {
        SCOPED_TRACE(Name(from, to));
        SourcePicture source(from);
        for (int plane = 0; plane < 3; ++plane) {
            const Size size = PlaneSize(from, plane);
            const double cx = size.width / 2.0, cy = size.height / 2.0;
            const double rate = M_PI / (2 * std::hypot(cx, cy));   // phase' = pi at the corners
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x) {
                    const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                    source.At(plane, x, y) = static_cast<std::uint8_t>(std::lround(128 + 110 * std::cos(rate * r2)));
                }
        }
        const Agreement agreement = CompareWithSwscale(source, to);
        // Ours gives 57 dB or more; a broken filter, or one that aliases differently when
        // shrinking, falls far below.
        for (int plane = 0; plane < 3; ++plane)
            EXPECT_GT(agreement.psnr[plane], 50) << "plane " << plane;
        std::printf("zone plate %s: mean difference %.4f %.4f %.4f, PSNR %.1f %.1f %.1f dB\n", Name(from, to).c_str(),
                    agreement.meanDifference[0], agreement.meanDifference[1], agreement.meanDifference[2],
                    agreement.psnr[0], agreement.psnr[1], agreement.psnr[2]);
    }
}

}  // namespace
