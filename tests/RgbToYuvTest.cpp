// The RGB24 to YUV 4:2:0 conversion against the BT.601 limited-range formulas computed in double
// precision, for every implementation this processor can run and for the one the dispatch
// picks: every possible colour, random pictures of awkward sizes with guard bytes around every
// plane, and a picture made by the ffmpeg CLI taken through swscale and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "KernelVariants.h"
#include "TestSupport.h"
#include "ffmpeg/FfmpegHandles.h"
#include "dsp/RgbToYuv420.h"

namespace {

using testsupport::ReadWholeFile;
using testsupport::RunProcess;
using testsupport::TempDir;

// Rounding to nearest would stay within 0.5 of the exact value; the fixed point may miss that
// by a few hundredths, and anything beyond is a fault even when it is still within a level.
constexpr double kMaxError = 0.55;

struct Exact {
    double y, cb, cr;
};

// Straight from the definition: the BT.601 or BT.709 luma weights and colour difference scales,
// with luma stretched onto 219 levels above 16 and the colour differences onto 224 levels
// around 128.
Exact Reference(double r, double g, double b, YuvMatrix matrix)
{
    const double kr = matrix == YuvMatrix::Bt709 ? 0.2126 : 0.299;
    const double kb = matrix == YuvMatrix::Bt709 ? 0.0722 : 0.114;
    const double luma = kr * r + (1 - kr - kb) * g + kb * b;
    return {16 + 219.0 / 255.0 * luma, 128 + 224.0 / 255.0 * (b - luma) / (2 * (1 - kb)),
            128 + 224.0 / 255.0 * (r - luma) / (2 * (1 - kr))};
}

using kernelvariants::Variant;

// A plane inside a larger buffer of random bytes: a margin before and after it, and a few more
// bytes after every row. Any byte outside the plane that changes was written by mistake.
class GuardedPlane {
public:
    GuardedPlane(int width, int rows, std::mt19937& random)
        : width(width), rows(rows), stride(width + 5), bytes(2 * kMargin + stride * rows)
    {
        for (std::uint8_t& byte : bytes)
            byte = static_cast<std::uint8_t>(random());
        original = bytes;
    }

    std::uint8_t* Origin() { return bytes.data() + kMargin; }
    int Stride() const { return stride; }
    int At(int x, int y) const { return bytes[kMargin + y * stride + x]; }

    bool GuardsIntact() const
    {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(i) - kMargin;
            const bool inside = offset >= 0 && offset < stride * rows && offset % stride < width;
            if (!inside && bytes[i] != original[i])
                return false;
        }
        return true;
    }

    bool operator==(const GuardedPlane& other) const { return bytes == other.bytes; }

private:
    static constexpr int kMargin = 64;
    int width, rows, stride;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> original;
};

// A picture to convert, with its line stride longer than its pixels, but no byte after the last
// pixel of the last row: reading past it is an overflow the address sanitizer reports.
struct RgbPicture {
    int width, height, stride;
    std::vector<std::uint8_t> bytes;

    RgbPicture(int width, int height) : width(width), height(height), stride(3 * width + 7)
    {
        bytes.resize(static_cast<std::size_t>(stride) * (height - 1) + 3 * width);
    }
    std::uint8_t* Pixel(int x, int y) { return bytes.data() + static_cast<std::size_t>(y) * stride + 3 * x; }
};

struct GuardedYuv {
    std::array<GuardedPlane, 3> planes;
    std::array<std::uint8_t*, 3> data;
    std::array<int, 3> lineSizes;

    // The same seed gives the same bytes around and inside the planes.
    GuardedYuv(int width, int height, unsigned seed) : GuardedYuv(width, height, std::mt19937(seed)) {}
    GuardedYuv(const GuardedYuv&) = delete;
    GuardedYuv& operator=(const GuardedYuv&) = delete;

private:
    GuardedYuv(int width, int height, std::mt19937&& random)
        : planes{GuardedPlane(width, height, random), GuardedPlane((width + 1) / 2, (height + 1) / 2, random),
                 GuardedPlane((width + 1) / 2, (height + 1) / 2, random)}
    {
        for (int plane = 0; plane < 3; ++plane) {
            data[plane] = planes[plane].Origin();
            lineSizes[plane] = planes[plane].Stride();
        }
    }
};

// Every path with each matrix the output uses.
class RgbToYuv : public testing::TestWithParam<std::tuple<Variant, YuvMatrix>> {
protected:
    void SetUp() override
    {
        if (Kind() != Variant::Dispatched && !RgbToYuvPathAvailable(Path()))
            GTEST_SKIP() << "this processor cannot run it";
    }

    Variant Kind() const { return std::get<0>(GetParam()); }
    YuvMatrix Matrix() const { return std::get<1>(GetParam()); }
    VectorPath Path() const { return kernelvariants::PathOf(Kind()); }

    void Convert(RgbPicture& rgb, std::uint8_t* const* planes, const int* lineSizes) const
    {
        if (Kind() == Variant::Dispatched)
            RgbToYuv420(rgb.bytes.data(), rgb.stride, rgb.width, rgb.height, planes, lineSizes, Matrix());
        else
            RgbToYuv420On(Path(), rgb.bytes.data(), rgb.stride, rgb.width, rgb.height, planes, lineSizes, Matrix());
    }
};

// Each of the 2^24 colours fills a 2x2 block, so that the four luma samples and the chroma
// sample of the block all come from that one colour. The colours go through in strips of rows
// as wide as the vector paths take them, so that every lane of every block sees all of them.
TEST_P(RgbToYuv, EveryColourOfAFlatBlockIsRoundedToNearest)
{
    constexpr int kColoursPerRow = 4096;
    constexpr int kRowPairs = 32;
    constexpr int kStrips = (1 << 24) / (kColoursPerRow * kRowPairs);
    RgbPicture rgb(2 * kColoursPerRow, 2 * kRowPairs);
    std::vector<std::uint8_t> planeBytes[3] = {std::vector<std::uint8_t>(rgb.width * rgb.height),
                                               std::vector<std::uint8_t>(kColoursPerRow * kRowPairs),
                                               std::vector<std::uint8_t>(kColoursPerRow * kRowPairs)};
    std::uint8_t* const planes[3] = {planeBytes[0].data(), planeBytes[1].data(), planeBytes[2].data()};
    const int lineSizes[3] = {rgb.width, kColoursPerRow, kColoursPerRow};

    // Every reference is a sum of one term per channel. Plain arrays and plain arithmetic keep
    // the 2^24 checks quick in unoptimised builds.
    const double offsetsOf[3] = {16, 128, 128};
    double fromR[3][256], fromG[3][256], fromB[3][256];
    for (int level = 0; level < 256; ++level) {
        const Exact r = Reference(level, 0, 0, Matrix()), g = Reference(0, level, 0, Matrix()),
                    b = Reference(0, 0, level, Matrix());
        const double terms[3][3] = {{r.y, r.cb, r.cr}, {g.y, g.cb, g.cr}, {b.y, b.cb, b.cr}};
        for (int component = 0; component < 3; ++component) {
            fromR[component][level] = terms[0][component] - offsetsOf[component];
            fromG[component][level] = terms[1][component] - offsetsOf[component];
            fromB[component][level] = terms[2][component] - offsetsOf[component];
        }
    }

    double worst[3] = {};
    for (int strip = 0; strip < kStrips; ++strip) {
        const int firstColour = strip * kColoursPerRow * kRowPairs;
        for (int row = 0; row < kRowPairs; ++row) {
            std::uint8_t* pixel = rgb.Pixel(0, 2 * row);
            for (int column = 0; column < kColoursPerRow; ++column, pixel += 6) {
                const int colour = firstColour + row * kColoursPerRow + column;
                pixel[0] = pixel[3] = static_cast<std::uint8_t>(colour >> 16);
                pixel[1] = pixel[4] = static_cast<std::uint8_t>(colour >> 8);
                pixel[2] = pixel[5] = static_cast<std::uint8_t>(colour);
            }
            std::copy_n(rgb.Pixel(0, 2 * row), 3 * rgb.width, rgb.Pixel(0, 2 * row + 1));
        }
        Convert(rgb, planes, lineSizes);

        for (int row = 0; row < kRowPairs; ++row) {
            const std::uint8_t* luma0 = planes[0] + 2 * row * lineSizes[0];
            const std::uint8_t* luma1 = luma0 + lineSizes[0];
            const std::uint8_t* chroma[2] = {planes[1] + row * lineSizes[1], planes[2] + row * lineSizes[2]};
            for (int column = 0; column < kColoursPerRow; ++column) {
                const int colour = firstColour + row * kColoursPerRow + column;
                const int r = colour >> 16, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
                const int luma = luma0[2 * column];
                if (luma0[2 * column + 1] != luma || luma1[2 * column] != luma || luma1[2 * column + 1] != luma)
                    FAIL() << "colour (" << r << ',' << g << ',' << b << ") gives different luma in one block";
                const int seen[3] = {luma, chroma[0][column], chroma[1][column]};
                for (int component = 0; component < 3; ++component) {
                    const double exact = offsetsOf[component] + fromR[component][r] + fromG[component][g] +
                                         fromB[component][b];
                    const double error = seen[component] > exact ? seen[component] - exact : exact - seen[component];
                    if (error > worst[component])
                        worst[component] = error;
                    if (error > kMaxError)
                        FAIL() << "colour (" << r << ',' << g << ',' << b << ") component " << component << ": "
                               << seen[component] << " for " << exact;
                }
            }
        }
    }
    RecordProperty("worst_luma_error", std::to_string(worst[0]));
    RecordProperty("worst_cb_error", std::to_string(worst[1]));
    RecordProperty("worst_cr_error", std::to_string(worst[2]));
}

struct Size {
    int width, height;
};

// Sizes below, at and past each block width, odd and even, the smallest of all, and the video
// size: the vector paths meet short rows, overlapping last blocks and odd last columns and rows.
constexpr Size kSizes[] = {{1, 1}, {2, 2}, {3, 3}, {5, 2}, {15, 4}, {16, 1}, {31, 3}, {32, 2},
                           {33, 17}, {50, 6}, {64, 5}, {97, 7}, {720, 480}};

// Random pixels, so that every block has four different colours: each luma sample against its
// pixel, each chroma sample against the mean colour of the pixels of its block that exist, and
// every byte around the planes as it was. Every path gives the bytes of the portable one.
TEST_P(RgbToYuv, RandomPicturesOfEverySizeMatchTheFormulasAndStayInTheirPlanes)
{
    std::mt19937 random(1234);
    for (const Size size : kSizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        RgbPicture rgb(size.width, size.height);
        for (std::uint8_t& byte : rgb.bytes)
            byte = static_cast<std::uint8_t>(random());
        const unsigned seed = random();
        GuardedYuv yuv(size.width, size.height, seed);
        GuardedYuv portable(size.width, size.height, seed);
        Convert(rgb, yuv.data.data(), yuv.lineSizes.data());
        RgbToYuv420On(VectorPath::Portable, rgb.bytes.data(), rgb.stride, rgb.width, rgb.height,
                      portable.data.data(), portable.lineSizes.data(), Matrix());

        for (int plane = 0; plane < 3; ++plane) {
            EXPECT_TRUE(yuv.planes[plane].GuardsIntact()) << "plane " << plane;
            EXPECT_TRUE(yuv.planes[plane] == portable.planes[plane]) << "plane " << plane;
        }

        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                const std::uint8_t* pixel = rgb.Pixel(x, y);
                const double exact = Reference(pixel[0], pixel[1], pixel[2], Matrix()).y;
                ASSERT_LE(std::abs(yuv.planes[0].At(x, y) - exact), kMaxError) << x << "," << y;
            }
        for (int y = 0; y < (size.height + 1) / 2; ++y)
            for (int x = 0; x < (size.width + 1) / 2; ++x) {
                double sum[3] = {};
                int count = 0;
                for (int row = 2 * y; row < std::min(2 * y + 2, size.height); ++row)
                    for (int column = 2 * x; column < std::min(2 * x + 2, size.width); ++column, ++count)
                        for (int channel = 0; channel < 3; ++channel)
                            sum[channel] += rgb.Pixel(column, row)[channel];
                const Exact exact = Reference(sum[0] / count, sum[1] / count, sum[2] / count, Matrix());
                ASSERT_LE(std::abs(yuv.planes[1].At(x, y) - exact.cb), kMaxError) << x << "," << y;
                ASSERT_LE(std::abs(yuv.planes[2].At(x, y) - exact.cr), kMaxError) << x << "," << y;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, RgbToYuv, testing::Combine(kernelvariants::All(), testing::Values(YuvMatrix::Bt601, YuvMatrix::Bt709)),
                         [](const testing::TestParamInfo<std::tuple<Variant, YuvMatrix>>& info) {
                             return kernelvariants::Name(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == YuvMatrix::Bt709 ? "Bt709" : "Bt601");
                         });

constexpr int kWidth = 720;
constexpr int kHeight = 480;

double Psnr(const AVFrame& a, const AVFrame& b, int plane, int width, int height)
{
    double squares = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double difference =
                a.data[plane][y * a.linesize[plane] + x] - b.data[plane][y * b.linesize[plane] + x];
            squares += difference * difference;
        }
    const double mean = squares / (static_cast<double>(width) * height);
    return mean == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mean);
}

int LargestLumaDifference(const AVFrame& a, const AVFrame& b)
{
    int largest = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            largest = std::max(largest, std::abs(a.data[0][y * a.linesize[0] + x] - b.data[0][y * b.linesize[0] + x]));
    return largest;
}

FramePtr FromRgbWithSwscale(const AVFrame& rgb)
{
    FramePtr yuv = AllocatePicture(AV_PIX_FMT_YUV420P, kWidth, kHeight);
    const ScalerPtr scaler(sws_getContext(kWidth, kHeight, AV_PIX_FMT_RGB24, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                          SWS_BICUBIC, nullptr, nullptr, nullptr));
    sws_scale(scaler.get(), rgb.data, rgb.linesize, 0, kHeight, yuv->data, yuv->linesize);
    return yuv;
}

// A test picture from the ffmpeg CLI as raw planes goes to RGB with swscale, the way the frame
// preparation does, and comes back through ours: luma survives the round trip nearly intact.
// Along the way ours and swscale's own way back agree on luma within a level.
TEST(RgbToYuvRoundTrip, RealPictureThroughSwscaleAndBack)
{
    TempDir directory;
    const std::string path = directory.File("testsrc2.yuv");
    const auto made = RunProcess({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                  "testsrc2=size=720x480", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                                  path});
    ASSERT_EQ(made.exitStatus, 0) << made.errors;
    const std::string raw = ReadWholeFile(path);
    ASSERT_EQ(raw.size(), std::size_t{kWidth * kHeight * 3 / 2});

    const FramePtr original = AllocatePicture(AV_PIX_FMT_YUV420P, kWidth, kHeight);
    ASSERT_NE(original, nullptr);
    const char* next = raw.data();
    for (int plane = 0; plane < 3; ++plane) {
        const int width = plane ? kWidth / 2 : kWidth;
        for (int y = 0; y < (plane ? kHeight / 2 : kHeight); ++y, next += width)
            std::copy(next, next + width, original->data[plane] + y * original->linesize[plane]);
    }

    const FramePtr rgb = AllocatePicture(AV_PIX_FMT_RGB24, kWidth, kHeight);
    const ScalerPtr toRgb(sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight, AV_PIX_FMT_RGB24,
                                         SWS_BICUBIC, nullptr, nullptr, nullptr));
    ASSERT_TRUE(rgb && toRgb);
    sws_scale(toRgb.get(), original->data, original->linesize, 0, kHeight, rgb->data, rgb->linesize);

    const FramePtr back = AllocatePicture(AV_PIX_FMT_YUV420P, kWidth, kHeight);
    ASSERT_NE(back, nullptr);
    RgbToYuv420(rgb->data[0], rgb->linesize[0], kWidth, kHeight, back->data, back->linesize);
    const double lumaPsnr = Psnr(*back, *original, 0, kWidth, kHeight);
    EXPECT_GE(lumaPsnr, 45);
    // Chroma went through swscale's upsampling and our box filter, which soften colour edges a
    // little; swscale's own way back loses more there (under 44 dB for Cr).
    EXPECT_GE(Psnr(*back, *original, 1, kWidth / 2, kHeight / 2), 45);
    EXPECT_GE(Psnr(*back, *original, 2, kWidth / 2, kHeight / 2), 45);
    RecordProperty("luma_psnr", std::to_string(lumaPsnr));

    EXPECT_LE(LargestLumaDifference(*back, *FromRgbWithSwscale(*rgb)), 1);

    // Noise, every pixel unlike its neighbours, in case swscale filtered luma at all.
    std::mt19937 random(99);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < 3 * kWidth; ++x)
            rgb->data[0][y * rgb->linesize[0] + x] = static_cast<std::uint8_t>(random());
    RgbToYuv420(rgb->data[0], rgb->linesize[0], kWidth, kHeight, back->data, back->linesize);
    EXPECT_LE(LargestLumaDifference(*back, *FromRgbWithSwscale(*rgb)), 1);
}

}  // namespace
