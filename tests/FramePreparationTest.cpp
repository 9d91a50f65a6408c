// Frame preparation: which picture goes to the encoder (decoded or deinterlaced), the colour
// boost over a padded RGB picture, the colour pass, and the copy or the resize into the encoder's
// packed planes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "TestSupport.h"
#include "console/ConsolePreset.h"
#include "dsp/ColourBoost.h"
#include "dsp/ColourPass.h"
#include "engine/JobComponents.h"
#include "engine/TranscodeJob.h"

namespace {

using testsupport::Fixture;
using testsupport::TempDir;

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

Frame MakeFrame(AVPixelFormat format, int width, int height, int align)
{
    Frame frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), align) < 0)
        return nullptr;
    return frame;
}

std::uint8_t Pattern(int plane, int x, int y)
{
    return static_cast<std::uint8_t>(plane * 64 + y * 7 + x * 3);
}

// Odd sizes too: the chroma planes then cover width / 2 by height / 2, rounded down.
TEST(FramePreparation, CopyFillsThePackedPlanesOfTheEncoderPicture)
{
    const std::pair<int, int> sizes[] = {{8, 6}, {7, 5}, {854, 480}, {34, 3}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        // The source has padded rows, as decoder pictures do.
        Frame source = MakeFrame(AV_PIX_FMT_YUV420P, width + 1, height + 1, 64);
        ASSERT_TRUE(source);
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane ? (height + 2) / 2 : height + 1;
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < source->linesize[plane]; ++x)
                    source->data[plane][y * source->linesize[plane] + x] = Pattern(plane, x, y);
        }
        x264_picture_t target;
        ASSERT_EQ(x264_picture_alloc(&target, X264_CSP_I420, width, height), 0);
        for (int plane = 0; plane < 3; ++plane)
            std::memset(target.img.plane[plane], 0, static_cast<std::size_t>(target.img.i_stride[plane]) *
                                                        (plane ? height / 2 : height));

        CTranscodeJob::CopyToEncoderPicture(*source, target, width, height);

        EXPECT_EQ(target.img.i_stride[0], width);
        EXPECT_EQ(target.img.i_stride[1], width / 2);
        for (int plane = 0; plane < 3; ++plane) {
            const int columns = plane ? width / 2 : width;
            const int rows = plane ? height / 2 : height;
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < columns; ++x)
                    ASSERT_EQ(target.img.plane[plane][y * target.img.i_stride[plane] + x], Pattern(plane, x, y))
                        << "plane " << plane << " at " << x << "," << y;
        }
        x264_picture_clean(&target);
    }
}

// The boost covers every pixel of every row and leaves the padding at the rows' ends alone.
TEST(FramePreparation, BoostCoversPaddedRowsExactly)
{
    CTranscodeJob job;
    for (const int width : {5, 64}) {
        SCOPED_TRACE(width);
        Frame rgb = MakeFrame(AV_PIX_FMT_RGB24, width, 3, 64);
        ASSERT_TRUE(rgb);
        std::srand(7);
        for (int y = 0; y < rgb->height; ++y)
            for (int x = 0; x < rgb->linesize[0]; ++x)
                rgb->data[0][y * rgb->linesize[0] + x] =
                    x < width * 3 ? static_cast<std::uint8_t>(std::rand()) : std::uint8_t{0xAB};
        std::vector<std::uint8_t> expected;
        for (int y = 0; y < rgb->height; ++y) {
            std::vector<std::uint8_t> row(rgb->data[0] + y * rgb->linesize[0],
                                          rgb->data[0] + (y + 1) * rgb->linesize[0]);
            BoostColourPixels(row.data(), static_cast<std::size_t>(width));
            expected.insert(expected.end(), row.begin(), row.end());
        }

        job.BoostColours(*rgb);

        const std::vector<std::uint8_t> actual(rgb->data[0], rgb->data[0] + rgb->height * rgb->linesize[0]);
        EXPECT_EQ(actual, expected);
    }
}

// A job opened on a fixture, configured at the source size, with the first picture decoded.
class PreparedJob {
public:
    // Console preset 4 keeps the source's size; 2 resizes a 16:9 NTSC picture to square pixels.
    PreparedJob(const std::string& fixture, bool colourBoost, int preset = 4)
        : input(Fixture(fixture)), output(dir.File("out.mp4"))
    {
        job.CreateComponents();
        paths[0] = input.c_str();
        job.pathList = paths;
        job.videoSettings = &video;
        job.audioSettings = &audio;
        job.options->outputPath = output.c_str();
        opened = job.OpenInput();
        if (!opened)
            return;
        ApplyConsolePreset(job, preset);
        job.options->colourBoost = colourBoost ? 1 : 0;
        job.options->deinterlace = 1;
        opened = job.Configure();
        job.encoderPicture = job.encoder->InputPicture();
        while (opened && !job.decoder->IsFinished() && job.decoder->GotPicture() == 0)
            job.decoder->ReadAndDecode();
    }
    ~PreparedJob()
    {
        // These tests look at prepared pictures; no file is expected to be complete.
        (void)job.CloseComponents();
        job.DestroyComponents();
    }

    std::vector<std::uint8_t> Luma(const AVFrame& picture) const
    {
        std::vector<std::uint8_t> plane;
        for (int y = 0; y < job.options->outputHeight; ++y)
            plane.insert(plane.end(), picture.data[0] + y * picture.linesize[0],
                         picture.data[0] + y * picture.linesize[0] + job.options->outputWidth);
        return plane;
    }
    std::vector<std::uint8_t> EncoderLuma() const
    {
        const x264_picture_t& target = *job.encoderPicture;
        const std::size_t bytes = static_cast<std::size_t>(job.options->outputWidth) * job.options->outputHeight;
        return {target.img.plane[0], target.img.plane[0] + bytes};
    }

    TempDir dir;
    std::string input;
    std::string output;
    const char* paths[2] = {nullptr, nullptr};
    VideoSettings video{};
    AudioSettings audio{};
    CTranscodeJob job;
    bool opened = false;
};

// The main pass deinterlaces only the pictures that are interlaced; the first pass deinterlaces
// every picture when deinterlacing is on.
TEST(FramePreparation, ChoiceOfDecodedOrDeinterlacedPicture)
{
    struct Case {
        const char* fixture;
        bool firstPass;
        bool deinterlaced;
    };
    const Case cases[] = {
        {"ntsc_4x3.mpg", false, false},
        {"ntsc_4x3.mpg", true, true},
        {"ntsc_16x9.mpg", false, true},
        {"ntsc_16x9.mpg", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + (c.firstPass ? " first pass" : " main pass"));
        PreparedJob prepared(c.fixture, false);
        ASSERT_TRUE(prepared.opened);
        ASSERT_NE(prepared.job.decoder->GotPicture(), 0);
        CTranscodeJob& job = prepared.job;
        EXPECT_EQ(job.decoder->IsInterlacedFrame(), std::string(c.fixture) == "ntsc_16x9.mpg");
        const std::vector<std::uint8_t> decoded = prepared.Luma(*job.decoder->DecodedPicture());
        const std::vector<std::uint8_t> deinterlaced = prepared.Luma(*job.decoder->DeinterlacedPicture());
        ASSERT_NE(decoded, deinterlaced);

        ASSERT_TRUE(c.firstPass ? job.PrepareFirstPassPicture() : job.PrepareMainPassPicture());

        EXPECT_EQ(prepared.EncoderLuma(), c.deinterlaced ? deinterlaced : decoded);
    }
}

// A picture that changes size is resized straight into the encoder's packed planes: the same
// bytes as the decoder's own resized picture.
TEST(FramePreparation, ResizedPictureGoesStraightIntoTheEncoderPicture)
{
    PreparedJob prepared("ntsc_16x9.mpg", false, 2);
    ASSERT_TRUE(prepared.opened);
    CTranscodeJob& job = prepared.job;
    ASSERT_EQ(job.options->resize, 1);
    ASSERT_EQ(job.options->outputWidth, 854);
    ASSERT_FALSE(job.decoder->NeedsColourConversion());
    AVFrame* chosen = job.decoder->IsInterlacedFrame() ? job.decoder->DeinterlacedPicture()
                                                       : job.decoder->DecodedPicture();
    const AVFrame* resized = job.decoder->ResizePicture(chosen);
    ASSERT_NE(resized, nullptr);
    const std::vector<std::uint8_t> expected = prepared.Luma(*resized);

    ASSERT_TRUE(job.PrepareMainPassPicture());

    EXPECT_EQ(prepared.EncoderLuma(), expected);
}

// The boost works on the chosen picture in the colour pass, and the result is what the encoder
// gets: the same as running the pass by hand on the same decoded picture into planes of its own.
TEST(FramePreparation, BoostedPictureReachesTheEncoder)
{
    PreparedJob boosted("bars_720x480.mpg", true);
    PreparedJob byHand("bars_720x480.mpg", false);
    ASSERT_TRUE(boosted.opened && byHand.opened);
    ASSERT_TRUE(boosted.job.PrepareMainPassPicture());

    CMediaDecoder& decoder = *byHand.job.decoder;
    const AVFrame* decoded = decoder.DecodedPicture();
    ASSERT_TRUE(decoded);
    const std::vector<std::uint8_t> unboosted = byHand.Luma(*decoded);
    Frame expected = MakeFrame(AV_PIX_FMT_YUV420P, decoder.VideoWidth(), decoder.VideoHeight(), 64);
    ASSERT_TRUE(expected);
    ConvertColours(decoded->data, decoded->linesize, decoder.VideoWidth(), decoder.VideoHeight(),
                   decoder.CurrentColour(), decoder.OutputMatrix(), true, expected->data, expected->linesize);

    const int width = boosted.job.options->outputWidth;
    const int height = boosted.job.options->outputHeight;
    const x264_picture_t& target = *boosted.job.encoderPicture;
    EXPECT_EQ(boosted.EncoderLuma(), byHand.Luma(*expected));
    EXPECT_NE(boosted.EncoderLuma(), unboosted);
    for (int plane = 1; plane <= 2; ++plane)
        for (int y = 0; y < height / 2; ++y)
            ASSERT_EQ(std::memcmp(target.img.plane[plane] + y * target.img.i_stride[plane],
                                  expected->data[plane] + y * expected->linesize[plane],
                                  static_cast<std::size_t>(width / 2)),
                      0)
                << "plane " << plane << " row " << y;
}

}  // namespace
