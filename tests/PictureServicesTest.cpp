// Picture services: the deinterlacer, resizing, the RGB round trip, and the pictures the
// decoder hands out (always planar 4:2:0 at the stream's size, and never damaged by the frame
// preparation writing into them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "dsp/Deinterlacer.h"
#include "decoder/MediaDecoder.h"

namespace {

using testsupport::Fixture;
using testsupport::StderrCapture;

FramePtr Picture(int width, int height, int (*luma)(int x, int y))
{
    FramePtr picture = AllocatePicture(AV_PIX_FMT_YUV420P, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture->data[0][y * picture->linesize[0] + x] = static_cast<std::uint8_t>(luma(x, y));
    for (int plane = 1; plane < 3; ++plane)
        for (int y = 0; y < height / 2; ++y)
            for (int x = 0; x < width / 2; ++x)
                picture->data[plane][y * picture->linesize[plane] + x] = static_cast<std::uint8_t>(128 + x % 7);
    return picture;
}

int Luma(const AVFrame& picture, int x, int y)
{
    return picture.data[0][y * picture.linesize[0] + x];
}

// The even lines are kept and each odd line is filtered across both fields with
// (-1 4 2 4 -1) / 8: a comb of two fields changes, a picture without vertical detail beyond a
// straight ramp stays as it was, and odd sizes are handled without reading or writing past the
// planes.
TEST(PictureServices, DeinterlacerFiltersEveryLineWithTheClassicKernel)
{
    struct Case {
        int width, height;
    };
    for (const Case size : {Case{64, 48}, Case{70, 34}, Case{33, 17}}) {
        SCOPED_TRACE(size.width);
        CDeinterlacer deinterlacer;
        const FramePtr output = AllocatePicture(AV_PIX_FMT_YUV420P, size.width, size.height);

        const FramePtr pattern = Picture(size.width, size.height, [](int x, int y) { return (x * 37 + y * y * 11) % 200 + 20; });
        ASSERT_TRUE(deinterlacer.Run(*pattern, *output, size.width, size.height));
        for (int y = 2; y + 2 < size.height - size.height % 8; ++y) {
            for (int x = 0; x < size.width; ++x) {
                const int sum = -Luma(*pattern, x, y - 2) + 4 * Luma(*pattern, x, y - 1) + 2 * Luma(*pattern, x, y) +
                                4 * Luma(*pattern, x, y + 1) - Luma(*pattern, x, y + 2);
                const int expected = std::clamp((sum + 4) >> 3, 0, 255);
                ASSERT_EQ(Luma(*output, x, y), y % 2 ? expected : Luma(*pattern, x, y)) << x << "," << y;
            }
        }

        const FramePtr comb = Picture(size.width, size.height, [](int, int y) { return y % 2 ? 235 : 16; });
        ASSERT_TRUE(deinterlacer.Run(*comb, *output, size.width, size.height));
        EXPECT_NE(Luma(*output, 3, 5), Luma(*comb, 3, 5));

        const FramePtr ramp = Picture(size.width, size.height, [](int x, int y) { return 30 + x + 2 * y; });
        ASSERT_TRUE(deinterlacer.Run(*ramp, *output, size.width, size.height));
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                ASSERT_NEAR(Luma(*output, x, y), Luma(*ramp, x, y), 1) << x << "," << y;
    }
}

// Opens a fixture and pumps it up to its first picture.
struct FirstPicture {
    CMediaDecoder decoder;
    AVFrame* picture = nullptr;

    explicit FirstPicture(const std::string& fixture)
    {
        StderrCapture capture;
        const std::string path = Fixture(fixture);
        if (!decoder.OpenInput(path.c_str()) || !decoder.OpenCodecs())
            return;
        while (!decoder.IsFinished() && !picture) {
            decoder.ReadAndDecode();
            if (decoder.GotPicture())
                picture = decoder.DecodedPicture();
        }
    }
};

double Psnr(const AVFrame& a, const AVFrame& b, int width, int height)
{
    double squares = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double difference = Luma(a, x, y) - Luma(b, x, y);
            squares += difference * difference;
        }
    const double mean = squares / (static_cast<double>(width) * height);
    return mean == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mean);
}

TEST(PictureServices, InterlacedPicturesAreFlaggedAndDeinterlacedIntoTheOutputPicture)
{
    FirstPicture interlaced("ntsc_16x9.mpg");
    ASSERT_NE(interlaced.picture, nullptr);
    EXPECT_TRUE(interlaced.decoder.IsInterlacedFrame());
    const AVFrame* output = interlaced.decoder.DeinterlacedPicture();
    ASSERT_NE(output, nullptr);
    EXPECT_NE(output, interlaced.picture);
    EXPECT_EQ(output->width, 720);
    EXPECT_EQ(output->height, 480);
    // A filtered picture, close to the source but not the same.
    const double psnr = Psnr(*output, *interlaced.picture, 720, 480);
    EXPECT_GT(psnr, 20);
    EXPECT_LT(psnr, 99);

    FirstPicture progressive("ntsc_4x3.mpg");
    ASSERT_NE(progressive.picture, nullptr);
    EXPECT_FALSE(progressive.decoder.IsInterlacedFrame());
}

TEST(PictureServices, ResizingToWidescreenAndBackKeepsThePicture)
{
    FirstPicture source("ntsc_4x3.mpg");
    ASSERT_NE(source.picture, nullptr);
    ASSERT_EQ(source.decoder.SetupResize(854, 480), 0);
    const AVFrame* wide = source.decoder.ResizePicture(source.picture);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->width, 854);
    EXPECT_EQ(wide->height, 480);

    // Back with a scaler of the test's own.
    const FramePtr back = AllocatePicture(AV_PIX_FMT_YUV420P, 720, 480);
    const ScalerPtr scaler(sws_getContext(854, 480, AV_PIX_FMT_YUV420P, 720, 480, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                                          nullptr, nullptr, nullptr));
    sws_scale(scaler.get(), wide->data, wide->linesize, 0, 480, back->data, back->linesize);
    EXPECT_GT(Psnr(*back, *source.picture, 720, 480), 30);

    EXPECT_EQ(source.decoder.SetupResize(0, 480), -1);
    EXPECT_EQ(source.decoder.ResizePicture(source.picture), nullptr);
}

// Straight into packed planes, as the encoder's input picture has them, the same bytes as into
// the decoder's own picture, and not a byte beyond the planes; a size other than the one set up
// is refused with nothing written.
TEST(PictureServices, ResizingIntoPackedPlanesGivesTheResizedPicture)
{
    FirstPicture source("ntsc_4x3.mpg");
    ASSERT_NE(source.picture, nullptr);
    ASSERT_EQ(source.decoder.SetupResize(854, 480), 0);
    const AVFrame* resized = source.decoder.ResizePicture(source.picture);
    ASSERT_NE(resized, nullptr);

    constexpr int kGuard = 32;
    constexpr std::size_t kLuma = 854 * 480, kChroma = 427 * 240;
    std::vector<std::uint8_t> packed(kLuma + 2 * kChroma + kGuard, 0xA5);
    std::uint8_t* const planes[3] = {packed.data(), packed.data() + kLuma, packed.data() + kLuma + kChroma};
    const int strides[3] = {854, 427, 427};
    ASSERT_TRUE(source.decoder.ResizeInto(source.picture, 854, 480, planes, strides));
    for (int plane = 0; plane < 3; ++plane) {
        const int width = plane ? 427 : 854;
        for (int y = 0; y < (plane ? 240 : 480); ++y)
            ASSERT_TRUE(std::equal(planes[plane] + y * width, planes[plane] + (y + 1) * width,
                                   resized->data[plane] + y * resized->linesize[plane]))
                << "plane " << plane << " row " << y;
    }
    EXPECT_TRUE(std::all_of(packed.end() - kGuard, packed.end(), [](std::uint8_t byte) { return byte == 0xA5; }));

    std::fill(packed.begin(), packed.end(), 0xA5);
    EXPECT_FALSE(source.decoder.ResizeInto(source.picture, 720, 480, planes, strides));
    EXPECT_FALSE(source.decoder.ResizeInto(nullptr, 854, 480, planes, strides));
    const FramePtr smaller = AllocatePicture(AV_PIX_FMT_YUV420P, 704, 480);
    EXPECT_FALSE(source.decoder.ResizeInto(smaller.get(), 854, 480, planes, strides));
    EXPECT_TRUE(std::all_of(packed.begin(), packed.end(), [](std::uint8_t byte) { return byte == 0xA5; }));
}

struct Rgb {
    int r, g, b;
};

Rgb PixelAt(const AVFrame& rgb, int x, int y)
{
    const std::uint8_t* pixel = rgb.data[0] + y * rgb.linesize[0] + 3 * x;
    return {pixel[0], pixel[1], pixel[2]};
}

// SMPTE bars: the RGB picture shows the bars' colours, and the way back changes little.
TEST(PictureServices, RgbRoundTripOfColourBars)
{
    FirstPicture bars("bars_720x480.mpg");
    ASSERT_NE(bars.picture, nullptr);
    const AVFrame* rgb = bars.decoder.ToRgb(bars.picture);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb->format, AV_PIX_FMT_RGB24);
    const Rgb expected[] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                            {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
    for (int bar = 0; bar < 7; ++bar) {
        SCOPED_TRACE(bar);
        const Rgb seen = PixelAt(*rgb, bar * 720 / 7 + 720 / 14, 100);
        EXPECT_NEAR(seen.r, expected[bar].r, 8);
        EXPECT_NEAR(seen.g, expected[bar].g, 8);
        EXPECT_NEAR(seen.b, expected[bar].b, 8);
    }

    const FramePtr original = AllocatePicture(AV_PIX_FMT_YUV420P, 720, 480);
    av_frame_copy(original.get(), bars.picture);
    AVFrame* back = bars.decoder.FromRgb(rgb, bars.picture);
    ASSERT_NE(back, nullptr);
    EXPECT_GT(Psnr(*back, *original, 720, 480), 40);
}

// The frame preparation writes the colour-boosted picture back into the decoded one. The
// decoder still predicts later pictures from its reference pictures, so those writes must not
// land in them: every picture decodes exactly as it would without the writes.
TEST(PictureServices, WritingIntoADecodedPictureNeverDamagesLaterPictures)
{
    const std::string path = Fixture("ntsc_4x3.mpg");
    auto checksums = [&](bool overwrite) {
        std::vector<std::uint64_t> sums;
        CMediaDecoder decoder;
        StderrCapture capture;
        EXPECT_TRUE(decoder.OpenInput(path.c_str()) && decoder.OpenCodecs());
        while (!decoder.IsFinished()) {
            decoder.ReadAndDecode();
            if (!decoder.GotPicture())
                continue;
            AVFrame* picture = decoder.DecodedPicture();
            std::uint64_t sum = 0;
            for (int y = 0; y < 480; ++y)
                for (int x = 0; x < 720; ++x)
                    sum = sum * 31 + Luma(*picture, x, y);
            sums.push_back(sum);
            if (overwrite) {
                AVFrame* rgb = decoder.ToRgb(picture);
                for (int y = 0; y < 480; ++y)
                    for (int x = 0; x < 3 * 720; ++x)
                        rgb->data[0][y * rgb->linesize[0] + x] ^= 0xff;
                EXPECT_NE(decoder.FromRgb(rgb, picture), nullptr);
            }
        }
        return sums;
    };
    const auto untouched = checksums(false);
    EXPECT_EQ(untouched.size(), 30u);
    EXPECT_EQ(checksums(true), untouched);
}

TEST(PictureServices, EachDecoderHasItsOwnRgbPicture)
{
    FirstPicture first("ntsc_4x3.mpg");
    FirstPicture second("two_video.ts");
    ASSERT_NE(first.picture, nullptr);
    ASSERT_NE(second.picture, nullptr);
    const AVFrame* firstRgb = first.decoder.ToRgb(first.picture);
    const AVFrame* secondRgb = second.decoder.ToRgb(second.picture);
    ASSERT_NE(firstRgb, nullptr);
    ASSERT_NE(secondRgb, nullptr);
    EXPECT_NE(firstRgb, secondRgb);
    EXPECT_EQ(firstRgb->width, 720);
    EXPECT_EQ(secondRgb->width, 352);
    EXPECT_EQ(first.decoder.ToRgb(first.picture), firstRgb);   // allocated once, then reused
}

// A 4:2:2 MPEG-2 stream still gives planar 4:2:0 pictures at its size.
TEST(PictureServices, OtherDecoderOutputIsConvertedToPlanar420)
{
    FirstPicture studio("mpeg2_422.mpg");
    ASSERT_NE(studio.picture, nullptr);
    EXPECT_EQ(studio.picture->format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(studio.picture->width, 352);
    EXPECT_EQ(studio.picture->height, 288);
    EXPECT_NE(studio.decoder.DeinterlacedPicture(), nullptr);
    EXPECT_NE(studio.decoder.ToRgb(studio.picture), nullptr);
}

}  // namespace
