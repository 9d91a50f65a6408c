// What the decoder reads of an HDR stream before any picture comes: the transfer from the
// stream or the picture, and a Dolby Vision configuration, whose profile 8 base layer is HDR10
// or HLG and is converted as such, while profile 5 has no standard base layer to convert.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dovi_meta.h>
#include <libavutil/mastering_display_metadata.h>
}

#include "TestSupport.h"
#include "decoder/HdrConversion.h"

namespace {

using testsupport::StderrCapture;

struct StreamCase {
    const char* name;
    AVColorTransferCharacteristic transfer;
    AVColorPrimaries primaries;
    int doviProfile;          // 0 for no Dolby Vision configuration
    int doviCompatibility;
    bool converted;
    const char* traced;       // part of the line at open; empty for none
};

class HdrStream : public testing::TestWithParam<StreamCase> {};

TEST_P(HdrStream, IsConvertedWhenItsBaseIsHdr)
{
    const StreamCase& c = GetParam();
    AVFormatContext* format = avformat_alloc_context();
    ASSERT_NE(format, nullptr);
    AVStream* stream = avformat_new_stream(format, nullptr);
    ASSERT_NE(stream, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->color_trc = c.transfer;
    stream->codecpar->color_primaries = c.primaries;
    if (c.doviProfile != 0) {
        std::size_t size = 0;
        AVDOVIDecoderConfigurationRecord* dovi = av_dovi_alloc(&size);
        ASSERT_NE(dovi, nullptr);
        dovi->dv_profile = static_cast<std::uint8_t>(c.doviProfile);
        dovi->dv_bl_signal_compatibility_id = static_cast<std::uint8_t>(c.doviCompatibility);
        ASSERT_GE(av_stream_add_side_data(stream, AV_PKT_DATA_DOVI_CONF, reinterpret_cast<std::uint8_t*>(dovi), size),
                  0);
    }

    CHdrConversion conversion;
    StderrCapture capture;
    conversion.ReadStream(*stream);
    const std::string trace = capture.Stop();
    EXPECT_EQ(conversion.StreamNeedsConversion(), c.converted);
    // A picture that names no transfer of its own follows the stream.
    AVFrame* picture = av_frame_alloc();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(conversion.Applies(*picture), c.converted);
    // One that names an SDR transfer and BT.709 is left alone whatever the stream says.
    picture->color_trc = AVCOL_TRC_BT709;
    picture->color_primaries = AVCOL_PRI_BT709;
    EXPECT_FALSE(conversion.Applies(*picture));
    // One that names HLG is converted whatever the stream says.
    picture->color_trc = AVCOL_TRC_ARIB_STD_B67;
    EXPECT_TRUE(conversion.Applies(*picture));
    av_frame_free(&picture);
    if (std::strlen(c.traced) == 0)
        EXPECT_EQ(trace, "");
    else
        EXPECT_NE(trace.find(c.traced), std::string::npos) << trace;
    avformat_free_context(format);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, HdrStream,
    testing::Values(
        StreamCase{"Sdr", AVCOL_TRC_BT709, AVCOL_PRI_BT709, 0, 0, false, ""},
        StreamCase{"Unmarked", AVCOL_TRC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, 0, 0, false, ""},
        StreamCase{"Hlg", AVCOL_TRC_ARIB_STD_B67, AVCOL_PRI_BT2020, 0, 0, true, "HDR video (HLG, BT.2020)"},
        StreamCase{"Pq", AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020, 0, 0, true, "HDR video (PQ, BT.2020)"},
        StreamCase{"WideGamutSdr", AVCOL_TRC_BT2020_10, AVCOL_PRI_BT2020, 0, 0, true, "wide-gamut video"},
        // Profile 8.4 (iPhone) and 8.1 whose VUI says nothing: the base layer's own kind.
        StreamCase{"DolbyVision84", AVCOL_TRC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, 8, 4, true,
                   "Dolby Vision profile 8.4: its base layer is converted"},
        StreamCase{"DolbyVision81", AVCOL_TRC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, 8, 1, true, "HDR video (PQ, BT.2020)"},
        StreamCase{"DolbyVision84MarkedHlg", AVCOL_TRC_ARIB_STD_B67, AVCOL_PRI_BT2020, 8, 4, true, "HDR video (HLG"},
        // Profile 5 has no base layer a player without Dolby Vision can show right.
        StreamCase{"DolbyVision5", AVCOL_TRC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, 5, 0, false,
                   "Dolby Vision profile 5 has no standard base layer"}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// An HDR10 stream whose container carries the content light level or the mastering display
// (Matroska's Colour element, MP4's clli and mdcv boxes): the peak comes from there, at open.
TEST(HdrStreamPeak, ComesFromTheContainersSideData)
{
    const struct {
        unsigned maxCll;
        int masteringPeak;   // 0 for no mastering display
        const char* traced;
    } cases[] = {{4000, 1000, "peak 4000 nits"}, {0, 1000, "peak 1000 nits"}, {0, 600, "peak 600 nits"},
                 {65535, 0, "peak 10000 nits"}, {100, 0, "peak 203 nits"}};
    for (const auto& c : cases) {
        AVFormatContext* format = avformat_alloc_context();
        ASSERT_NE(format, nullptr);
        AVStream* stream = avformat_new_stream(format, nullptr);
        ASSERT_NE(stream, nullptr);
        stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        stream->codecpar->color_trc = AVCOL_TRC_SMPTE2084;
        stream->codecpar->color_primaries = AVCOL_PRI_BT2020;
        if (c.maxCll != 0) {
            std::size_t size = 0;
            AVContentLightMetadata* light = av_content_light_metadata_alloc(&size);
            ASSERT_NE(light, nullptr);
            light->MaxCLL = c.maxCll;
            ASSERT_GE(av_stream_add_side_data(stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL,
                                              reinterpret_cast<std::uint8_t*>(light), size),
                      0);
        }
        if (c.masteringPeak != 0) {
            AVMasteringDisplayMetadata* mastering = av_mastering_display_metadata_alloc();
            ASSERT_NE(mastering, nullptr);
            mastering->has_luminance = 1;
            mastering->max_luminance = av_make_q(c.masteringPeak, 1);
            mastering->min_luminance = av_make_q(1, 10000);
            ASSERT_GE(av_stream_add_side_data(stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA,
                                              reinterpret_cast<std::uint8_t*>(mastering), sizeof(*mastering)),
                      0);
        }
        CHdrConversion conversion;
        StderrCapture capture;
        conversion.ReadStream(*stream);
        const std::string trace = capture.Stop();
        EXPECT_NE(trace.find(c.traced), std::string::npos) << trace;
        avformat_free_context(format);
    }
}

}  // namespace
