// The H.264 adapter on generated pictures, with every access unit decoded again by libavcodec:
// parameters as x264 received them, the parameter-set records, the packing of the NAL units,
// frame types and order, slices, flushing, and determinism.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "TestSupport.h"
#include "testing/EncoderMaterial.h"
#include "ffmpeg/FfmpegHandles.h"
#include "encoders/H264Encoder.h"
#include "encoders/SpsTiming.h"

namespace {

using testsupport::StderrCapture;
using testsupport::TraceLines;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// The moving square starts at x = 40 + 6 * picture, so in the last of these 30 pictures it covers
// columns 214 to 273 and is still whole inside the 320 columns.
constexpr int kPictures = 30;

// A moving picture: a gradient with a square that travels and a little texture.
std::uint8_t SourceLuma(int picture, int x, int y)
{
    const bool square = x >= 40 + 6 * picture && x < 100 + 6 * picture && y >= 60 && y < 140;
    // At 320 x 240 the background peaks at 30 + 558 / 4 + 10 = 179, so the cast never wraps and
    // the square at 220 always stands out. Much larger sizes would overflow the byte.
    return static_cast<std::uint8_t>(square ? 220 : 30 + (x + y) / 4 + ((x * 7 + y * 13) % 11));
}

// Plane 1 runs from 100 to 139 and shifts with the picture number; plane 2 runs from 111 to 140
// and is the same in every picture. Chroma therefore keeps moving even after the square has left
// the picture.
std::uint8_t SourceChroma(int picture, int plane, int x, int y)
{
    return static_cast<std::uint8_t>(plane == 1 ? 100 + (x + picture) % 40 : 140 - y % 30);
}

// Writes into the planes the picture already owns. Rows are addressed through each plane's stride,
// which may be wider than the picture, and the chroma planes are taken as half size both ways, so
// width and height must be even.
void FillPicture(x264_picture_t& picture, int index, int width, int height)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.img.plane[0][y * picture.img.i_stride[0] + x] = SourceLuma(index, x, y);
    for (int plane = 1; plane < 3; ++plane)
        for (int y = 0; y < height / 2; ++y)
            for (int x = 0; x < width / 2; ++x)
                picture.img.plane[plane][y * picture.img.i_stride[plane] + x] = SourceChroma(index, plane, x, y);
}

// One access unit as the encoder returned it: NAL units that each carry a four-byte length in
// front, and the X264_TYPE_ value of the picture.
struct Unit {
    std::vector<std::uint8_t> bytes;
    int frameType = 0;
};

// Everything a test looks at after the encoder is gone. The bytes are copied out because the
// encoder's own pointers do not outlive EncodePictures.
struct Encoded {
    bool opened = false;
    // In the order the encoder gave them out, which with B-frames is not the order the pictures
    // went in.
    std::vector<Unit> units;
    // Without a start code or length: the first byte is already the NAL header.
    std::vector<std::uint8_t> sps;
    std::vector<std::uint8_t> pps;
    std::vector<std::string> trace;
    int maximumDelay = 0;
    // Calls that succeeded without giving a unit, counted for Encode and for the draining Flush
    // calls alike.
    int emptyEncodes = 0;
    // A plain struct copy: numbers stay valid, but pointers inside it may refer to memory the
    // closed encoder owned.
    x264_param_t parameters{};
};

// Runs one encoder through its whole life: configure, open, encode each picture, drain, close.
// When Open fails, `opened` stays false and only the trace is filled, so callers check it before
// the rest. Checks in here are EXPECT_ because gtest's ASSERT_ macros need a function returning
// void.
Encoded EncodePictures(const VideoSettings& settings, int pictures = kPictures)
{
    Encoded result;
    StderrCapture capture;
    {
        // The inner scope destroys the encoder while stderr is still captured; otherwise the trace
        // would lack the line its destructor writes.
        CH264Encoder encoder;
        EXPECT_TRUE(encoder.Configure(settings));
        result.opened = encoder.Open();
        if (result.opened) {
            result.parameters = *encoder.Parameters();
            result.maximumDelay = encoder.MaximumDelayedFrames();
            result.sps.assign(encoder.Sps(), encoder.Sps() + encoder.SpsSize());
            result.pps.assign(encoder.Pps(), encoder.Pps() + encoder.PpsSize());
            // Looks at the result of the latest Encode or Flush, so it has to run straight after
            // each one, before another call changes what Data and Size report.
            auto take = [&] {
                if (encoder.LastNalSize() > 0)
                    result.units.push_back({{encoder.Data(), encoder.Data() + encoder.Size()}, encoder.FrameType()});
                else
                    ++result.emptyEncodes;
            };
            for (int i = 0; i < pictures; ++i) {
                FillPicture(*encoder.InputPicture(), i, settings.width, settings.height);
                // Timestamps rise by one a picture; x264 expects them to increase strictly.
                encoder.InputPicture()->i_pts = i;
                EXPECT_TRUE(encoder.Encode());
                take();
            }
            // x264 holds pictures back for its look-ahead, B-frames and threads, so the last units
            // only come out here. The count is read again after each Flush.
            while (encoder.DelayedFrames() > 0) {
                EXPECT_TRUE(encoder.Flush());
                take();
            }
            // Once drained, another Flush must still succeed but give nothing.
            EXPECT_TRUE(encoder.Flush());
            EXPECT_EQ(encoder.LastNalSize(), 0);
        }
        encoder.Close();
    }
    result.trace = TraceLines(capture.Stop());
    return result;
}

// The size counts the NAL header byte and payload but not the four length bytes before them.
struct Nal {
    int type;
    std::size_t size;
};

// The NAL units of an access unit, walking its lengths; empty when they do not tile it.
std::vector<Nal> NalsOf(const std::vector<std::uint8_t>& unit)
{
    std::vector<Nal> nals;
    std::size_t at = 0;
    // Goes on only while a length and at least one byte after it are left. For 00 00 00 02 65 88
    // the size is 2, the type is 0x65 & 0x1f = 5, and `at` moves to 6, the end of the unit.
    while (at + 4 < unit.size()) {
        // Big-endian length. The bytes are widened before shifting, as a top byte of 0x80 or more
        // would not fit a shifted int.
        const std::size_t size = (std::size_t{unit[at]} << 24) | (std::size_t{unit[at + 1]} << 16) |
                                 (std::size_t{unit[at + 2]} << 8) | unit[at + 3];
        // A zero length or one that runs past the end discards the NAL units found so far too, so
        // callers see either a full tiling or nothing.
        if (size == 0 || at + 4 + size > unit.size())
            return {};
        nals.push_back({unit[at + 4] & 0x1f, size});
        at += 4 + size;
    }
    // One to four stray bytes at the end stop the loop with `at` short of the size, which also
    // counts as not tiling.
    return at == unit.size() ? nals : std::vector<Nal>{};
}

struct Decoded {
    std::vector<FramePtr> frames;
    AVRational sampleAspect{0, 1};
    AVRational frameRate{0, 1};
    int profile = 0;
    // Packets the decoder refused on sending. Pictures that fail later show up as a short `frames`
    // instead.
    int errors = 0;
};

// Annex B for libavcodec: the parameter-set records, then each unit with start codes.
Decoded DecodeUnits(const Encoded& encoded)
{
    Decoded decoded;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    CodecContextPtr context(avcodec_alloc_context3(codec));
    context->thread_count = 1;
    // Returns with no frames and zero errors, so the number of frames has to be checked as well as
    // the error count.
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return decoded;
    PacketPtr packet(av_packet_alloc());
    // Takes every frame that is ready. A negative result ends the loop, whether the decoder wants
    // more input or has reached the end. Each pass allocates a new frame because the last one was
    // moved into the result.
    auto receive = [&] {
        for (;;) {
            FramePtr frame(av_frame_alloc());
            if (avcodec_receive_frame(context.get(), frame.get()) < 0)
                return;
            decoded.frames.push_back(std::move(frame));
        }
    };
    for (std::size_t i = 0; i < encoded.units.size(); ++i) {
        std::vector<std::uint8_t> annexB;
        const std::uint8_t startCode[] = {0, 0, 0, 1};
        // The units carry no parameter sets themselves, so the decoder needs them once, before the
        // first slice, with the SPS ahead of the PPS that refers to it.
        if (i == 0) {
            for (const auto* set : {&encoded.sps, &encoded.pps}) {
                annexB.insert(annexB.end(), startCode, startCode + 4);
                annexB.insert(annexB.end(), set->begin(), set->end());
            }
        }
        // Where the unit starts behind any parameter sets; the loop below steps from here from one
        // length field to the next.
        std::size_t at = annexB.size();
        annexB.insert(annexB.end(), encoded.units[i].bytes.begin(), encoded.units[i].bytes.end());
        for (const Nal& nal : NalsOf(encoded.units[i].bytes)) {
            // The length field and the start code are both four bytes, so overwriting in place
            // moves nothing and the sizes from NalsOf stay right. A unit that does not tile keeps
            // its lengths and is sent as it is.
            std::memcpy(annexB.data() + at, startCode, 4);
            at += 4 + nal.size;
        }
        // Allocates the zeroed padding libavcodec requires behind the data, which the vector does
        // not have.
        av_new_packet(packet.get(), static_cast<int>(annexB.size()));
        std::memcpy(packet->data, annexB.data(), annexB.size());
        if (avcodec_send_packet(context.get(), packet.get()) < 0)
            ++decoded.errors;
        av_packet_unref(packet.get());
        // Emptying the decoder after each packet keeps it from refusing the next one because its
        // output is full.
        receive();
    }
    // A null packet starts draining, which releases the frames held back for reordering.
    avcodec_send_packet(context.get(), nullptr);
    receive();
    // Read after decoding, since the decoder fills these from the SPS in the stream.
    decoded.sampleAspect = context->sample_aspect_ratio;
    decoded.frameRate = context->framerate;
    decoded.profile = context->profile;
    return decoded;
}

// Compares with the source formula for picture `index`, not with a stored copy. A mean squared
// error of 1 gives about 48 dB, and the 30 dB the tests ask for allows about 65, or 8 levels root
// mean square.
double LumaPsnr(const AVFrame& frame, int index)
{
    double squares = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            const double difference = frame.data[0][y * frame.linesize[0] + x] - SourceLuma(index, x, y);
            squares += difference * difference;
        }
    const double mean = squares / (static_cast<double>(frame.width) * frame.height);
    // Identical pictures would divide by zero; 99 stands for a perfect match.
    return mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

VideoSettings PresetSettings(bool desktop, int level, bool highProfile, bool useBFrames)
{
    return testsupport::PresetVideoSettings(desktop, level, kWidth, kHeight, highProfile, useBFrames);
}

// The first settings fields are what is asked of the preset; `slices`, `profile` and `bFrames` are
// what the stream must then show.
struct LevelCase {
    const char* name;
    bool desktop;
    int level;              // desktop level, or the console's argument count
    bool highProfile;
    bool useBFrames;
    int slices;
    // 77 is Main and 100 is High.
    int profile;            // profile_idc in the SPS
    bool bFrames;
};

// Every preset level encodes all pictures into units that decode back to the pictures, with
// the profile, level, slices and frame types the settings ask for.
TEST(H264Encoder, EveryPresetLevelEncodesDecodableAccessUnits)
{
    const LevelCase cases[] = {
        {"desktop 0", true, 0, false, false, 2, 77, false},
        {"desktop 1 with B-frames", true, 1, false, true, 2, 77, true},
        {"desktop 2 High Profile with B-frames", true, 2, true, true, 2, 100, true},
        {"desktop 0 High Profile with B-frames", true, 0, true, true, 2, 100, true},
        {"console lower", false, 2, false, false, 1, 77, false},
        {"console higher", false, 3, false, false, 1, 77, false},
        {"console High Profile", false, 4, true, false, 1, 100, false},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const VideoSettings settings = PresetSettings(c.desktop, c.level, c.highProfile, c.useBFrames);
        const Encoded encoded = EncodePictures(settings);
        ASSERT_TRUE(encoded.opened);
        ASSERT_EQ(encoded.units.size(), static_cast<std::size_t>(kPictures));   // flushing gave back every picture

        // Guards the reads below: header byte, profile, constraint flags (not checked) and level.
        ASSERT_GE(encoded.sps.size(), 4u);
        EXPECT_EQ(encoded.sps[0], 0x67);
        EXPECT_EQ(encoded.sps[1], c.profile);
        // Level 5.1, whatever the preset.
        EXPECT_EQ(encoded.sps[3], 51);
        ASSERT_FALSE(encoded.pps.empty());
        EXPECT_EQ(encoded.pps[0], 0x68);

        int bFrames = 0;
        for (std::size_t i = 0; i < encoded.units.size(); ++i) {
            const std::vector<Nal> nals = NalsOf(encoded.units[i].bytes);
            ASSERT_FALSE(nals.empty()) << "lengths do not tile unit " << i;
            int slices = 0;
            for (const Nal& nal : nals) {
                // Slices (1), IDR slices (5) and SEI (6) only: a parameter set (7 or 8) inside a
                // unit fails here.
                EXPECT_TRUE(nal.type == 1 || nal.type == 5 || nal.type == 6) << nal.type;
                slices += nal.type == 1 || nal.type == 5;
            }
            EXPECT_EQ(slices, c.slices) << "unit " << i;
            const int type = encoded.units[i].frameType;
            EXPECT_NE(type, X264_TYPE_BREF);      // no B-pyramid: B-frames are never references
            bFrames += type == X264_TYPE_B;
        }
        // Only whether there are B-frames is held, not how many.
        EXPECT_EQ(bFrames > 0, c.bFrames);
        // The first unit is the IDR picture with x264's SEI in front.
        const std::vector<Nal> first = NalsOf(encoded.units[0].bytes);
        EXPECT_EQ(encoded.units[0].frameType, X264_TYPE_IDR);
        EXPECT_EQ(first.front().type, 6);
        EXPECT_EQ(first.back().type, 5);

        const Decoded decoded = DecodeUnits(encoded);
        EXPECT_EQ(decoded.errors, 0);
        // The decoder returns frames in display order, so frame i belongs to source picture i even
        // with B-frames. An output one picture off would have the square wrong in 960 of 76,800
        // samples, enough to fall below 30 dB.
        ASSERT_EQ(decoded.frames.size(), static_cast<std::size_t>(kPictures));
        for (int i = 0; i < kPictures; ++i)
            EXPECT_GT(LumaPsnr(*decoded.frames[static_cast<std::size_t>(i)], i), 30) << "picture " << i;
    }
}

TEST(H264Encoder, ParametersAsTheEncoderReceivedThem)
{
    VideoSettings settings = PresetSettings(true, 1, false, true);
    settings.deblockAlpha = 0;
    settings.deblockBeta = -1;
    // Three pictures are enough, as only the parameters are looked at.
    Encoded encoded = EncodePictures(settings, 3);
    ASSERT_TRUE(encoded.opened);
    const x264_param_t& p = encoded.parameters;
    // Thirty seconds of pictures: 30 * 30000 / 1001 = 899.1, kept as 899. At 25 pictures a second,
    // below, it is 750.
    EXPECT_EQ(p.i_keyint_max, 899);
    EXPECT_EQ(p.i_keyint_min, 25);
    EXPECT_EQ(p.i_level_idc, 51);
    EXPECT_EQ(p.i_bframe, 2);
    EXPECT_EQ(p.i_bframe_pyramid, 0);
    EXPECT_EQ(p.analyse.b_mixed_references, 0);
    EXPECT_EQ(p.analyse.b_ssim, 1);
    EXPECT_EQ(p.analyse.i_trellis, 0);
    EXPECT_EQ(p.b_deblocking_filter, 1);
    EXPECT_EQ(p.i_deblocking_filter_alphac0, 0);
    EXPECT_EQ(p.i_deblocking_filter_beta, -1);
    EXPECT_EQ(p.i_slice_count, 2);
    EXPECT_EQ(p.b_vfr_input, 0);
    EXPECT_EQ(p.rc.i_rc_method, X264_RC_CRF);
    EXPECT_FLOAT_EQ(p.rc.f_rf_constant, 21);
    EXPECT_EQ(p.rc.i_qp_min, 15);
    EXPECT_EQ(p.rc.i_qp_max, 25);
    EXPECT_EQ(p.rc.i_qp_step, 3);
    EXPECT_FLOAT_EQ(p.rc.f_ip_factor, 1.4f);
    EXPECT_FLOAT_EQ(p.rc.f_pb_factor, 1.3f);
    EXPECT_FLOAT_EQ(p.rc.f_qcompress, 0.6f);
    EXPECT_EQ(p.analyse.i_luma_deadzone[0], 21);
    EXPECT_EQ(p.analyse.i_luma_deadzone[1], 11);

    settings.fpsNum = 25;
    settings.fpsDen = 1;
    encoded = EncodePictures(settings, 1);
    EXPECT_EQ(encoded.parameters.i_keyint_max, 750);

    // An absurd rate from a damaged header: no IDR picture after the first, not one every picture.
    settings.fpsNum = 100000000;
    // Thirty seconds at this rate would be 3,000,000,000 pictures, more than a 32-bit int can
    // hold, so the interval must end up as x264's infinite value.
    encoded = EncodePictures(settings, 3);
    EXPECT_EQ(encoded.parameters.i_keyint_max, X264_KEYINT_MAX_INFINITE);
    settings.fpsNum = 25;

    // With both offsets at zero, zeros must arrive too.
    settings.deblockBeta = 0;
    encoded = EncodePictures(settings, 1);
    EXPECT_EQ(encoded.parameters.i_deblocking_filter_alphac0, 0);
    EXPECT_EQ(encoded.parameters.i_deblocking_filter_beta, 0);
}

// x264's memory follows the picture size: above 1920 x 1088 a shorter look-ahead; above
// 4096 x 2304 (8K) one reference picture, no look-ahead and threads on the slices of one picture,
// which took 8192 x 4320 from 1.66 GB to under 900 MB. Up to 4096 x 2304 the preset's
// references and frame threads stay.
TEST(H264Encoder, LargePicturesLimitWhatX264Holds)
{
    struct Case {
        int width, height;
        int references, lookahead, slicedThreads, macroblockTree;
    };
    // 4096 x 2304 is the last size that keeps the preset's references and frame threads; two
    // columns more and the 8K limits apply.
    const Case cases[] = {
        {1920, 1080, 2, 40, 0, 1},
        {3840, 2160, 2, 4, 0, 1},
        {4096, 2304, 2, 4, 0, 1},
        {4098, 2304, 1, 0, 1, 0},
        {8192, 4320, 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const VideoSettings settings = testsupport::PresetVideoSettings(false, 2, c.width, c.height, false, false);
        CH264Encoder encoder;
        // The limits are already in the parameters after Configure. Without Open, x264 allocates
        // nothing for the 8K sizes.
        ASSERT_TRUE(encoder.Configure(settings));
        const x264_param_t& p = *encoder.Parameters();
        EXPECT_EQ(p.i_frame_reference, c.references);
        EXPECT_EQ(p.rc.i_lookahead, c.lookahead);
        EXPECT_EQ(p.b_sliced_threads, c.slicedThreads);
        EXPECT_EQ(p.rc.b_mb_tree, c.macroblockTree);
    }
}

// The stream tells the decoder the pixel shape and the frame rate. The records are NAL units as
// they stand in a stream: two zero bytes are never followed by a byte below 3 (escaped).
TEST(H264Encoder, StreamSignalsPixelShapeAndFrameRate)
{
    struct ShapeCase {
        bool squarePixels;
        int sarWidth, sarHeight;
        AVRational expected;
    };
    // The same 32:27 goes in both times: with square pixels set it must be ignored and 1:1
    // signalled.
    for (const ShapeCase& c : {ShapeCase{true, 32, 27, {1, 1}}, ShapeCase{false, 32, 27, {32, 27}}}) {
        VideoSettings settings = PresetSettings(false, 2, true, false);
        settings.squarePixels = c.squarePixels;
        settings.sarWidth = c.sarWidth;
        settings.sarHeight = c.sarHeight;
        const Encoded encoded = EncodePictures(settings, 2);
        const Decoded decoded = DecodeUnits(encoded);
        // av_cmp_q compares values, so a ratio that is not reduced still matches. If nothing was
        // decoded, the initial 0/1 fails here.
        EXPECT_EQ(av_cmp_q(decoded.sampleAspect, c.expected), 0)
            << decoded.sampleAspect.num << ":" << decoded.sampleAspect.den;
        EXPECT_EQ(av_cmp_q(decoded.frameRate, AVRational{30000, 1001}), 0)
            << decoded.frameRate.num << "/" << decoded.frameRate.den;
        for (const auto* record : {&encoded.sps, &encoded.pps})
            for (std::size_t i = 0; i + 2 < record->size(); ++i)
                EXPECT_FALSE((*record)[i] == 0 && (*record)[i + 1] == 0 && (*record)[i + 2] < 3) << i;
    }
}

TEST(H264Encoder, TraceShowsTheParameterSetsLeftOutOfTheFirstUnit)
{
    const Encoded encoded = EncodePictures(PresetSettings(false, 2, false, false), 2);
    const auto& trace = encoded.trace;
    // Searching backwards from position 0 can only match at the start of the line, so this is a
    // prefix test.
    auto has = [&](const std::string& prefix) {
        return std::any_of(trace.begin(), trace.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(has("x264: open codec and reconfig"));
    EXPECT_TRUE(has("x264: SPS Header "));
    EXPECT_TRUE(has("x264: PPS Header"));
    EXPECT_TRUE(has("x264: codec closed"));
    EXPECT_EQ(trace.back(), "x264: object deleted");
}

TEST(H264Encoder, RefusedParametersFailCleanly)
{
    VideoSettings settings = PresetSettings(false, 2, false, false);
    // x264 refuses an empty picture, and an odd width because 4:2:0 chroma needs pairs of columns.
    for (const auto& size : {std::pair{0, 0}, std::pair{321, 240}}) {
        settings.width = size.first;
        settings.height = size.second;
        StderrCapture capture;
        CH264Encoder encoder;
        // The result is not checked; the refusal is required of Open, and the calls after it must
        // cope with an encoder that never opened.
        encoder.Configure(settings);
        EXPECT_FALSE(encoder.Open());
        EXPECT_EQ(encoder.Sps(), nullptr);
        EXPECT_EQ(encoder.SpsSize(), 0);
        EXPECT_FALSE(encoder.Encode());
        EXPECT_EQ(encoder.LastNalSize(), 0);
        const auto trace = TraceLines(capture.Stop());
        EXPECT_NE(std::find(trace.begin(), trace.end(), "x264: opening codec failure"), trace.end());
    }
    // An encoder that was never configured must return false from Open and Flush.
    CH264Encoder unconfigured;
    StderrCapture quiet;
    EXPECT_FALSE(unconfigured.Open());
    EXPECT_FALSE(unconfigured.Flush());
}

// x264 runs its own frame threads; the bytes must not depend on them. The encodes run well
// past x264's look-ahead (40 pictures), where its threads start to overlap.
TEST(H264Encoder, SameInputGivesTheSameBytes)
{
    for (const bool bFrames : {true, false}) {
        SCOPED_TRACE(bFrames ? "B-frames" : "no B-frames");
        const VideoSettings settings = PresetSettings(true, 0, false, bFrames);
        // The square has left the picture from picture 47 on (40 + 6 * 47 = 322), so later
        // pictures change only in the first chroma plane.
        const Encoded first = EncodePictures(settings, 150);
        EXPECT_GE(first.maximumDelay, 1);
        EXPECT_GT(first.emptyEncodes, 0);   // pictures held back, then flushed
        // Thread timing differs from run to run, so one matching repeat would prove little.
        for (int run = 0; run < 4; ++run) {
            const Encoded again = EncodePictures(settings, 150);
            ASSERT_EQ(first.units.size(), again.units.size());
            for (std::size_t i = 0; i < first.units.size(); ++i)
                ASSERT_EQ(first.units[i].bytes, again.units[i].bytes) << "run " << run << ", unit " << i;
        }
    }
}

// A picture that needs more than the 1,000,000-byte buffer: noise at a constant quantiser of 1.
TEST(H264Encoder, AccessUnitsLargerThanTheBufferComeOutWhole)
{
    VideoSettings settings = PresetSettings(false, 2, false, false);
    settings.width = 1280;
    settings.height = 720;
    settings.rcMode = RcMode::kConstantQp;
    settings.constantQp = 1;
    StderrCapture capture;
    CH264Encoder encoder;
    ASSERT_TRUE(encoder.Configure(settings));
    ASSERT_TRUE(encoder.Open());
    // Filled once and encoded twice, with only the timestamp changed between.
    x264_picture_t& picture = *encoder.InputPicture();
    std::uint32_t seed = 12345;
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane ? 360 : 720;
        // Fills whole strides, padding included, so rows need no separate handling.
        for (int i = 0; i < rows * picture.img.i_stride[plane]; ++i) {
            // A linear congruential generator: unsigned arithmetic wraps by definition, and the
            // fixed seed gives the same noise each run. The top byte is used because the low bits
            // repeat after short periods.
            seed = seed * 1664525 + 1013904223;
            picture.img.plane[plane][i] = static_cast<std::uint8_t>(seed >> 24);
        }
    }
    std::int64_t largest = 0;
    int units = 0;
    for (int i = 0; i < 2; ++i) {
        picture.i_pts = i;
        ASSERT_TRUE(encoder.Encode());
        if (encoder.LastNalSize() > 0) {
            ++units;
            largest = std::max(largest, encoder.Size());
            // Also shows that the unit is whole: a cut-off one would have a length pointing past
            // its end.
            EXPECT_FALSE(NalsOf({encoder.Data(), encoder.Data() + encoder.Size()}).empty());
        }
    }
    while (encoder.DelayedFrames() > 0) {
        ASSERT_TRUE(encoder.Flush());
        if (encoder.LastNalSize() > 0) {
            ++units;
            largest = std::max(largest, encoder.Size());
            EXPECT_FALSE(NalsOf({encoder.Data(), encoder.Data() + encoder.Size()}).empty());
        }
    }
    capture.Stop();
    EXPECT_EQ(units, 2);
    // Makes sure the case was really reached. The raw picture is 1280 * 720 * 3 / 2 = 1,382,400
    // bytes, and noise at this quantiser hardly shrinks.
    EXPECT_GT(largest, static_cast<std::int64_t>(CH264Encoder::kAccessUnitBufferBytes));
}

// The SPS record never claims a fixed frame rate: the file's sample table times the pictures,
// and a film with pulldown or a variable-rate source would contradict the claim. Everything
// else in the record stays as x264 wrote it.
TEST(H264Encoder, TheSpsClaimsNoFixedFrameRate)
{
    for (const Flag timedByPictures : {Flag{0}, Flag{1}}) {
        SCOPED_TRACE(static_cast<int>(timedByPictures));
        VideoSettings settings = PresetSettings(false, 0, false, false);
        settings.timedByPictures = timedByPictures;
        const Encoded encoded = EncodePictures(settings, 1);
        ASSERT_TRUE(encoded.opened);
        EXPECT_EQ(FixedFrameRateFlag(encoded.sps), 0);
    }
    // x264's own record says fixed for constant input timing; clearing it changes that bit only.
    x264_param_t p;
    x264_param_default(&p);
    p.i_width = 64;
    p.i_height = 48;
    p.i_fps_num = 30000;
    p.i_fps_den = 1001;
    // Constant input timing is what makes x264 set the fixed-rate flag, which the rest of this
    // test needs to find set.
    p.b_vfr_input = 0;
    x264_t* x264 = x264_encoder_open(&p);
    ASSERT_TRUE(x264);
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_encoder_headers(x264, &nals, &count);
    std::vector<std::uint8_t> sps;
    // Skips the four-byte start code, so the record begins at the NAL header as the encoder's own
    // does. The payload belongs to x264 and must be copied before the close below.
    for (int i = 0; i < count; ++i)
        if (nals[i].i_type == NAL_SPS)
            sps.assign(nals[i].p_payload + 4, nals[i].p_payload + nals[i].i_payload);
    x264_encoder_close(x264);
    ASSERT_FALSE(sps.empty());
    // Without the flag set to begin with, clearing it would prove nothing.
    EXPECT_EQ(FixedFrameRateFlag(sps), 1);
    std::vector<std::uint8_t> cleared = sps;
    ASSERT_TRUE(ClearFixedFrameRate(cleared));
    EXPECT_EQ(FixedFrameRateFlag(cleared), 0);
    // Equal sizes are needed before the byte-by-byte comparison, which indexes both records alike.
    ASSERT_EQ(cleared.size(), sps.size());
    // XOR leaves a one for each bit that differs: 0x8C ^ 0x84 = 0x08 counts as one.
    int differentBits = 0;
    for (std::size_t i = 0; i < sps.size(); ++i)
        differentBits += __builtin_popcount(static_cast<unsigned>(sps[i] ^ cleared[i]));
    EXPECT_EQ(differentBits, 1);
}

}  // namespace
