// The colour pass: its first step against the YUV to RGB formulas in double precision for every
// coding; the whole pass against its three steps done one after the other (our YUV to RGB, the
// boost, RgbToYuv420), which proves the boost and the way back exact; every implementation this
// processor can run against the portable one at awkward sizes, in place and into other planes
// with guard bytes around them; and real decoded pictures against the libswscale chain the
// frame preparation used before.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "KernelVariants.h"
#include "TestSupport.h"
#include "decoder/MediaDecoder.h"
#include "dsp/RgbToYuv420.h"
#include "dsp/ColourBoost.h"
#include "dsp/ColourPass.h"

namespace {

using kernelvariants::Variant;
using testsupport::Fixture;
using testsupport::StderrCapture;

constexpr YuvMatrix kMatrices[] = {YuvMatrix::Bt601, YuvMatrix::Bt709, YuvMatrix::Smpte240, YuvMatrix::Fcc,
                                   YuvMatrix::Bt2020};

std::string NameOf(PictureColour colour)
{
    static const char* const names[] = {"Bt601", "Bt709", "Smpte240", "Fcc", "Bt2020"};
    return std::string(names[static_cast<int>(colour.matrix)]) + (colour.fullRange ? "Full" : "Limited");
}

std::vector<PictureColour> EveryColour()
{
    std::vector<PictureColour> colours;
    for (const YuvMatrix matrix : kMatrices)
        for (const bool fullRange : {false, true})
            colours.push_back({fullRange, matrix});
    return colours;
}

// Straight from the definition: Kr and Kb of the matrix; limited range stretches Y - 16 by
// 255/219 and Cb and Cr less 128 by 255/224.
struct ExactRgb {
    double fromY[256];
    double rFromCr[256], gFromCb[256], gFromCr[256], bFromCb[256];

    explicit ExactRgb(PictureColour colour)
    {
        const double weights[5][2] = {{0.299, 0.114}, {0.2126, 0.0722}, {0.212, 0.087}, {0.30, 0.11},
                                      {0.2627, 0.0593}};
        const double kr = weights[static_cast<int>(colour.matrix)][0];
        const double kb = weights[static_cast<int>(colour.matrix)][1];
        const double kg = 1 - kr - kb;
        for (int level = 0; level < 256; ++level) {
            fromY[level] = colour.fullRange ? level : (level - 16) * 255.0 / 219.0;
            const double chroma = colour.fullRange ? level - 128 : (level - 128) * 255.0 / 224.0;
            rFromCr[level] = 2 * (1 - kr) * chroma;
            bFromCb[level] = 2 * (1 - kb) * chroma;
            gFromCb[level] = -2 * (1 - kb) * kb / kg * chroma;
            gFromCr[level] = -2 * (1 - kr) * kr / kg * chroma;
        }
    }
};

double Clipped(double value)
{
    return std::clamp(value, 0.0, 255.0);
}

// Planes of a YUV 4:2:0 picture with rows longer than their samples.
struct YuvPicture {
    int width, height;
    std::array<std::vector<std::uint8_t>, 3> bytes;
    std::array<int, 3> strides;

    YuvPicture(int width, int height) : width(width), height(height)
    {
        for (int plane = 0; plane < 3; ++plane) {
            const int columns = plane ? (width + 1) / 2 : width;
            const int rows = plane ? (height + 1) / 2 : height;
            strides[plane] = columns + 3;
            // No byte after the last sample: reading past it is an overflow the address
            // sanitizer reports.
            bytes[plane].resize(static_cast<std::size_t>(strides[plane]) * (rows - 1) + columns);
        }
    }
    void Fill(std::mt19937& random)
    {
        for (auto& plane : bytes)
            for (std::uint8_t& byte : plane)
                byte = static_cast<std::uint8_t>(random());
    }
    std::array<const std::uint8_t*, 3> Data() const { return {bytes[0].data(), bytes[1].data(), bytes[2].data()}; }
    std::array<std::uint8_t*, 3> Data() { return {bytes[0].data(), bytes[1].data(), bytes[2].data()}; }
    int At(int plane, int x, int y) const { return bytes[plane][static_cast<std::size_t>(y) * strides[plane] + x]; }
};

// The first step alone, over every YUV triple of every coding: each 2x2 block has one Cb and Cr
// and four of the Y values, one picture per Cr.
TEST(ColourPassSteps, YuvToRgbIsWithinALevelOfTheFormulasForEveryTriple)
{
    constexpr int kWidth = 128;   // 64 blocks of four Y values each
    constexpr int kHeight = 512;  // a row pair per Cb
    for (const PictureColour colour : EveryColour()) {
        SCOPED_TRACE(NameOf(colour));
        const ExactRgb exact(colour);
        YuvPicture yuv(kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                yuv.bytes[0][static_cast<std::size_t>(y) * yuv.strides[0] + x] =
                    static_cast<std::uint8_t>(x / 2 * 4 + y % 2 * 2 + x % 2);
        for (int y = 0; y < kHeight / 2; ++y)
            std::fill_n(yuv.bytes[1].data() + static_cast<std::size_t>(y) * yuv.strides[1], kWidth / 2,
                        static_cast<std::uint8_t>(y));
        std::vector<std::uint8_t> rgb(3 * kWidth * kHeight);
        double worst = 0;
        for (int cr = 0; cr < 256; ++cr) {
            for (int y = 0; y < kHeight / 2; ++y)
                std::fill_n(yuv.bytes[2].data() + static_cast<std::size_t>(y) * yuv.strides[2], kWidth / 2,
                            static_cast<std::uint8_t>(cr));
            const auto data = std::as_const(yuv).Data();
            YuvToRgb24(data.data(), yuv.strides.data(), kWidth, kHeight, colour, rgb.data(), 3 * kWidth);
            const std::uint8_t* pixel = rgb.data();
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x, pixel += 3) {
                    const int luma = yuv.At(0, x, y);
                    const int cb = y / 2;
                    const double expected[3] = {Clipped(exact.fromY[luma] + exact.rFromCr[cr]),
                                                Clipped(exact.fromY[luma] + exact.gFromCb[cb] + exact.gFromCr[cr]),
                                                Clipped(exact.fromY[luma] + exact.bFromCb[cb])};
                    for (int channel = 0; channel < 3; ++channel) {
                        const double error = std::abs(pixel[channel] - expected[channel]);
                        worst = std::max(worst, error);
                        if (error > 1)
                            FAIL() << "YUV (" << luma << ',' << cb << ',' << cr << ") channel " << channel << ": "
                                   << int(pixel[channel]) << " for " << expected[channel];
                    }
                }
        }
        RecordProperty("worst_error_" + NameOf(colour), std::to_string(worst));
        // Rounded to nearest give or take the fixed point's few hundredths.
        EXPECT_LT(worst, 0.6);
    }
}

// The pass gives the bytes of its three steps done one after the other on a packed RGB picture;
// random samples reach every corner of the boost and of the clipping.
TEST(ColourPassSteps, FusedPassEqualsTheStepsOneAfterTheOther)
{
    std::mt19937 random(2024);
    for (const auto& [width, height] : {std::pair{720, 480}, std::pair{37, 9}}) {
        YuvPicture source(width, height);
        source.Fill(random);
        const auto data = std::as_const(source).Data();
        for (const PictureColour colour : EveryColour())
            for (const YuvMatrix output : {YuvMatrix::Bt601, YuvMatrix::Bt709})
                for (const bool boost : {false, true}) {
                    SCOPED_TRACE(NameOf(colour) + (output == YuvMatrix::Bt709 ? " to BT.709" : " to BT.601") +
                                 (boost ? " boosted" : "") + " " + std::to_string(width));
                    std::vector<std::uint8_t> rgb(3 * static_cast<std::size_t>(width) * height);
                    YuvToRgb24(data.data(), source.strides.data(), width, height, colour, rgb.data(), 3 * width);
                    if (boost)
                        BoostColourPixels(rgb.data(), rgb.size() / 3);
                    YuvPicture expected(width, height);
                    RgbToYuv420(rgb.data(), 3 * width, width, height, expected.Data().data(), expected.strides.data(),
                                output);

                    YuvPicture fused(width, height);
                    ConvertColours(data.data(), source.strides.data(), width, height, colour, output, boost,
                                   fused.Data().data(), fused.strides.data());
                    for (int plane = 0; plane < 3; ++plane)
                        ASSERT_EQ(fused.bytes[plane], expected.bytes[plane]) << "plane " << plane;
                }
    }
}

// A plane inside a larger buffer of random bytes: a margin before and after it, and a few more
// bytes after every row. Any byte outside the plane that changes was written by mistake.
class GuardedPlanes {
public:
    GuardedPlanes(int width, int height, unsigned seed)
    {
        std::mt19937 random(seed);
        for (int plane = 0; plane < 3; ++plane) {
            columns[plane] = plane ? (width + 1) / 2 : width;
            rows[plane] = plane ? (height + 1) / 2 : height;
            strides[plane] = columns[plane] + 5;
            bytes[plane].resize(2 * kMargin + static_cast<std::size_t>(strides[plane]) * rows[plane]);
            for (std::uint8_t& byte : bytes[plane])
                byte = static_cast<std::uint8_t>(random());
            data[plane] = bytes[plane].data() + kMargin;
        }
        original = bytes;
    }
    GuardedPlanes(const GuardedPlanes&) = delete;
    GuardedPlanes& operator=(const GuardedPlanes&) = delete;

    bool GuardsIntact(int plane) const
    {
        for (std::size_t i = 0; i < bytes[plane].size(); ++i) {
            const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(i) - kMargin;
            const bool inside =
                offset >= 0 && offset < strides[plane] * rows[plane] && offset % strides[plane] < columns[plane];
            if (!inside && bytes[plane][i] != original[plane][i])
                return false;
        }
        return true;
    }

    std::array<std::vector<std::uint8_t>, 3> bytes;
    std::array<std::uint8_t*, 3> data;
    std::array<int, 3> strides;

private:
    static constexpr int kMargin = 64;
    std::array<int, 3> columns, rows;
    std::array<std::vector<std::uint8_t>, 3> original;
};

// Every path with boost and without.
class ColourPass : public testing::TestWithParam<std::tuple<Variant, bool>> {
protected:
    void SetUp() override
    {
        if (Kind() != Variant::Dispatched && !ColourPassPathAvailable(Path()))
            GTEST_SKIP() << "this processor cannot run it";
    }

    Variant Kind() const { return std::get<0>(GetParam()); }
    bool Boost() const { return std::get<1>(GetParam()); }
    VectorPath Path() const { return kernelvariants::PathOf(Kind()); }

    void Convert(const std::uint8_t* const* source, const int* sourceStrides, int width, int height,
                 PictureColour colour, YuvMatrix output, std::uint8_t* const* target, const int* targetStrides) const
    {
        if (Kind() == Variant::Dispatched)
            ConvertColours(source, sourceStrides, width, height, colour, output, Boost(), target, targetStrides);
        else
            ConvertColoursOn(Path(), source, sourceStrides, width, height, colour, output, Boost(), target,
                             targetStrides);
    }
};

struct Size {
    int width, height;
};

// Sizes below, at and past each block width, odd and even, the smallest of all, and the video
// size: short rows, overlapping last blocks (whose samples, in place, the block before has
// already overwritten), odd last columns and rows.
constexpr Size kSizes[] = {{1, 1},  {2, 2},  {3, 3},  {1, 5},  {5, 2},  {15, 4},  {16, 1},  {17, 3},
                           {18, 2}, {31, 3}, {32, 2}, {33, 5}, {34, 6}, {47, 3},  {48, 2},  {63, 1},
                           {64, 5}, {65, 3}, {66, 4}, {97, 7}, {98, 9}, {130, 3}, {720, 480}};

// Into other planes: the bytes of the portable path, nothing written around the planes, the
// source unchanged. In place: the same bytes again, nothing written around the planes.
TEST_P(ColourPass, EverySizeAndCodingGivesThePortableBytesInPlaceOrNot)
{
    std::mt19937 random(77);
    for (const Size size : kSizes) {
        for (const PictureColour colour : EveryColour()) {
            const YuvMatrix output = colour.fullRange ? YuvMatrix::Bt709 : YuvMatrix::Bt601;
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " " + NameOf(colour));
            YuvPicture source(size.width, size.height);
            source.Fill(random);
            const std::array<std::vector<std::uint8_t>, 3> original = source.bytes;
            const auto data = std::as_const(source).Data();
            const unsigned seed = random();

            GuardedPlanes portable(size.width, size.height, seed);
            ConvertColoursOn(VectorPath::Portable, data.data(), source.strides.data(), size.width, size.height,
                             colour, output, Boost(), portable.data.data(), portable.strides.data());
            GuardedPlanes separate(size.width, size.height, seed);
            Convert(data.data(), source.strides.data(), size.width, size.height, colour, output,
                    separate.data.data(), separate.strides.data());
            ASSERT_EQ(source.bytes, original);

            // In place, on a copy of the source inside guarded planes.
            GuardedPlanes inPlace(size.width, size.height, seed);
            for (int plane = 0; plane < 3; ++plane)
                for (int y = 0; y < (plane ? (size.height + 1) / 2 : size.height); ++y)
                    std::copy_n(source.bytes[plane].data() + static_cast<std::size_t>(y) * source.strides[plane],
                                plane ? (size.width + 1) / 2 : size.width,
                                inPlace.data[plane] + static_cast<std::size_t>(y) * inPlace.strides[plane]);
            const std::array<const std::uint8_t*, 3> inPlaceSource = {inPlace.data[0], inPlace.data[1],
                                                                      inPlace.data[2]};
            Convert(inPlaceSource.data(), inPlace.strides.data(), size.width, size.height, colour, output,
                    inPlace.data.data(), inPlace.strides.data());

            for (int plane = 0; plane < 3; ++plane) {
                ASSERT_TRUE(separate.GuardsIntact(plane)) << "plane " << plane;
                ASSERT_TRUE(inPlace.GuardsIntact(plane)) << "plane " << plane << " in place";
                ASSERT_EQ(separate.bytes[plane], portable.bytes[plane]) << "plane " << plane;
                // The guards of both were made from the same seed, so whole buffers compare.
                ASSERT_EQ(inPlace.bytes[plane], portable.bytes[plane]) << "plane " << plane << " in place";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ColourPass, testing::Combine(kernelvariants::All(), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<Variant, bool>>& info) {
                             return kernelvariants::Name(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "Boosted" : "Plain");
                         });

struct Difference {
    int largest = 0;
    double sum = 0;
    long samples = 0;

    void Add(int a, int b)
    {
        largest = std::max(largest, std::abs(a - b));
        sum += std::abs(a - b);
        ++samples;
    }
    double Mean() const { return samples ? sum / static_cast<double>(samples) : 0; }
};

// Every picture of a conversion goes both ways: libswscale to RGB, the boost and RgbToYuv420
// (the frame preparation before the pass), and the pass. libswscale's RGB is up to a level off
// the formulas in places, further than ours on average, which is checked too; the boost can make
// more of a level: a pixel whose middle channel lies near another one can move a few levels when
// a level decides which end its offset counts from. Flat colour bars, where libswscale is off the
// same way in every pixel of a bar, differ by a level in most samples; a movie's pictures in few.
TEST(ColourPassOnPictures, WholeConversionsStayCloseToTheRgbRoundTrip)
{
    struct Case {
        const char* fixture;
        bool boost;
        int largest;
        double mean;
    };
    const Case cases[] = {
        {"ntsc_4x3.mpg", true, 6, 0.5},        {"bars_720x480.mpg", true, 6, 1.0},
        {"card_full_range.mp4", true, 6, 0.5}, {"card_bt709_sd.mp4", false, 2, 0.5},
        {"card_bt709_hd.mp4", true, 6, 0.5},   {"card_mjpeg.avi", false, 2, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string path = Fixture(c.fixture);
        CMediaDecoder decoder;
        StderrCapture capture;
        ASSERT_TRUE(decoder.OpenInput(path.c_str()) && decoder.OpenCodecs());
        const int width = decoder.VideoWidth();
        const int height = decoder.VideoHeight();
        decoder.SetOutputMatrix(OutputMatrixFor(width, height));
        YuvPicture before(width, height);
        YuvPicture after(width, height);
        Difference planes[3];
        int pictures = 0;
        std::vector<std::uint8_t> ours(3 * static_cast<std::size_t>(width) * height);
        double swscaleError = 0;
        double ourError = 0;
        while (!decoder.IsFinished()) {
            decoder.ReadAndDecode();
            if (!decoder.GotPicture())
                continue;
            ++pictures;
            AVFrame* picture = decoder.DecodedPicture();
            AVFrame* rgb = decoder.ToRgb(picture);
            ASSERT_NE(rgb, nullptr);
            YuvToRgb24(picture->data, picture->linesize, width, height, decoder.CurrentColour(), ours.data(),
                       3 * width);
            const ExactRgb exact(decoder.CurrentColour());
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const int luma = picture->data[0][y * picture->linesize[0] + x];
                    const int cb = picture->data[1][y / 2 * picture->linesize[1] + x / 2];
                    const int cr = picture->data[2][y / 2 * picture->linesize[2] + x / 2];
                    const double expected[3] = {Clipped(exact.fromY[luma] + exact.rFromCr[cr]),
                                                Clipped(exact.fromY[luma] + exact.gFromCb[cb] + exact.gFromCr[cr]),
                                                Clipped(exact.fromY[luma] + exact.bFromCb[cb])};
                    for (int channel = 0; channel < 3; ++channel) {
                        swscaleError += std::abs(rgb->data[0][y * rgb->linesize[0] + 3 * x + channel] - expected[channel]);
                        ourError += std::abs(ours[3 * (y * width + x) + channel] - expected[channel]);
                    }
                }
            for (int y = 0; c.boost && y < height; ++y)
                BoostColourPixels(rgb->data[0] + static_cast<std::ptrdiff_t>(y) * rgb->linesize[0],
                                  static_cast<std::size_t>(width));
            RgbToYuv420(rgb->data[0], rgb->linesize[0], width, height, before.Data().data(), before.strides.data(),
                        decoder.OutputMatrix());
            ConvertColours(picture->data, picture->linesize, width, height, decoder.CurrentColour(),
                           decoder.OutputMatrix(), c.boost, after.Data().data(), after.strides.data());
            for (int plane = 0; plane < 3; ++plane)
                for (int y = 0; y < (plane ? (height + 1) / 2 : height); ++y)
                    for (int x = 0; x < (plane ? (width + 1) / 2 : width); ++x)
                        planes[plane].Add(before.At(plane, x, y), after.At(plane, x, y));
        }
        ASSERT_GT(pictures, 0);
        // libswscale's own way to RGB is a level off the formulas in places, more than ours.
        const double channels = 3.0 * width * height * pictures;
        std::printf("%s: mean RGB error libswscale %.4f, ours %.4f\n", c.fixture, swscaleError / channels,
                    ourError / channels);
        EXPECT_LE(ourError, swscaleError);
        const char* names[3] = {"y", "cb", "cr"};
        for (int plane = 0; plane < 3; ++plane) {
            RecordProperty(std::string(c.fixture) + "_" + names[plane] + "_max", planes[plane].largest);
            RecordProperty(std::string(c.fixture) + "_" + names[plane] + "_mean", std::to_string(planes[plane].Mean()));
            std::printf("%s %s: max %d mean %.4f over %d pictures\n", c.fixture, names[plane], planes[plane].largest,
                        planes[plane].Mean(), pictures);
            EXPECT_LE(planes[plane].largest, c.largest) << names[plane];
            EXPECT_LT(planes[plane].Mean(), c.mean) << names[plane];
        }
    }
}

}  // namespace
