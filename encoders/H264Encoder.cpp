#include "encoders/H264Encoder.h"
#include "encoders/SpsTiming.h"
#include "common/Trace.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

constexpr int kNalSizeBytes = 4;

int NalType(const std::uint8_t* nalWithSize)
{
    return nalWithSize[kNalSizeBytes] & 0x1f;
}

bool IsKept(int type)
{
    return type == NAL_SLICE || type == NAL_SLICE_IDR || type == NAL_SEI;
}

// The settings' codes are x264's own and are handed to it as they are, as is the type of each
// picture it hands out.
static_assert(MeMethod::kDiamond == X264_ME_DIA && MeMethod::kHexagon == X264_ME_HEX &&
              MeMethod::kUnevenMultiHexagon == X264_ME_UMH && MeMethod::kExhaustive == X264_ME_ESA);
static_assert(BFrameAdaptive::kNone == X264_B_ADAPT_NONE && BFrameAdaptive::kFast == X264_B_ADAPT_FAST &&
              BFrameAdaptive::kTrellis == X264_B_ADAPT_TRELLIS);
static_assert(FrameType::kIdr == X264_TYPE_IDR && FrameType::kI == X264_TYPE_I && FrameType::kP == X264_TYPE_P &&
              FrameType::kBRef == X264_TYPE_BREF && FrameType::kB == X264_TYPE_B);

}  // namespace

CH264Encoder::CH264Encoder() : accessUnit(kAccessUnitBufferBytes) {}

// Destroying an encoder that is still open is safe: the holder closes x264.
CH264Encoder::~CH264Encoder()
{
    encoder.reset();
    if (hasInputPicture)
        x264_picture_clean(&inputPicture);
    Trace("x264: object deleted\n");
}

bool CH264Encoder::Configure(const VideoSettings& settings)
{
    parameters = std::make_unique<x264_param_t>();
    x264_param_t& p = *parameters;
    x264_param_default(&p);

    width = settings.width;
    height = settings.height;
    p.i_width = width;
    p.i_height = height;
    p.vui.i_sar_width = settings.squarePixels ? 1 : settings.sarWidth;
    p.vui.i_sar_height = settings.squarePixels ? 1 : settings.sarHeight;
    // x264 gets the frame rate (30000/1001), so that the stream's timing information and the
    // bit rate per frame of rate control are right; the picture timing of the file comes from
    // the MP4 sample durations all the same.
    p.i_fps_num = static_cast<std::uint32_t>(settings.fpsNum);
    p.i_fps_den = static_cast<std::uint32_t>(settings.fpsDen);
    // Rate control follows the frame count, not the input time stamps: those are the packets'
    // and not monotonic for MPEG-2 with B-frames. Pictures with times of their own (a variable
    // rate) are stamped on the 90 kHz clock instead, and the stream then claims no fixed rate,
    // which players would believe over the file's sample times.
    p.b_vfr_input = settings.timedByPictures == 1 ? 1 : 0;
    if (settings.timedByPictures == 1) {
        p.i_timebase_num = 1;
        p.i_timebase_den = 90000;
    }

    if (hasInputPicture)
        x264_picture_clean(&inputPicture);
    hasInputPicture = x264_picture_alloc(&inputPicture, X264_CSP_I420, width, height) == 0;
    inputPicture.i_type = X264_TYPE_AUTO;
    inputPicture.i_qpplus1 = X264_QP_AUTO;

    // `threads` is the number of slices per picture. The pictures themselves are encoded on
    // x264's own frame threads, as many as it finds cores for; deterministic mode keeps the
    // output the same whatever their number.
    p.i_slice_count = settings.threads;
    p.i_threads = X264_THREADS_AUTO;
    p.b_sliced_threads = 0;
    p.b_deterministic = 1;
    p.i_keyint_max = settings.fpsDen > 0 ? IdrDistancePictures(settings) : X264_KEYINT_MAX_INFINITE;
    p.analyse.i_noise_reduction = settings.noiseReduction;
    p.analyse.i_direct_mv_pred = X264_DIRECT_PRED_AUTO;
    p.analyse.i_subpel_refine = settings.subpelRefine;
    p.i_bframe_adaptive = settings.bFrameAdaptive;
    p.analyse.b_psnr = settings.psnr;
    p.analyse.b_weighted_bipred = settings.weightedBipred;
    p.analyse.b_fast_pskip = settings.fastPSkip;
    p.analyse.b_dct_decimate = 1;
    p.i_frame_reference = settings.refFrames;
    p.analyse.i_me_method = settings.meMethod;
    p.analyse.b_transform_8x8 = settings.transform8x8;
    p.analyse.intra = ~0u;
    p.analyse.inter = ~0u;
    SetRateControl(settings);
    p.i_bframe = settings.maxBFrames;
    KeepBFrameEncodesReproducible();
    p.b_deblocking_filter = 1;
    if (settings.deblockAlpha != 0 || settings.deblockBeta != 0) {
        p.i_deblocking_filter_alphac0 = settings.deblockAlpha;
        p.i_deblocking_filter_beta = settings.deblockBeta;
    }
    p.analyse.i_trellis = 0;
    p.i_log_level = X264_LOG_DEBUG;
    SetKeptDefaults();
    DescribeColour(settings);
    LimitMemoryForLargePictures();
    return true;
}

void CH264Encoder::SetRateControl(const VideoSettings& settings)
{
    x264_param_t& p = *parameters;
    switch (settings.rcMode) {
    case RcMode::kBitRate:     // with the token target of the console's table
        p.rc.i_rc_method = X264_RC_ABR;
        p.rc.i_bitrate = 1;
        break;
    case RcMode::kConstantQp:
        p.rc.i_rc_method = X264_RC_CQP;
        p.rc.i_qp_constant = settings.constantQp;
        p.rc.i_qp_min = settings.constantQp;
        p.rc.i_qp_max = settings.constantQp;
        break;
    default:    // RcMode::kQuality: the nominal quantiser as rate factor, within the bounds
        p.rc.i_rc_method = X264_RC_CRF;
        p.rc.f_rf_constant = static_cast<float>(settings.rateFactor);
        p.rc.i_qp_min = settings.qpMin;
        p.rc.i_qp_max = settings.qpMax;
        p.rc.i_qp_step = settings.qpStep;
        break;
    }
    if (settings.passMode == PassMode::kFirst) {
        p.rc.b_stat_write = 1;
        if (settings.statsPath)
            p.rc.psz_stat_out = const_cast<char*>(settings.statsPath);
    } else if (settings.passMode == PassMode::kSecond) {
        p.rc.b_stat_read = 1;
        if (settings.statsPath)
            p.rc.psz_stat_in = const_cast<char*>(settings.statsPath);
    }
}

// Values of the x264 this encoder was designed with that today's x264 chooses differently.
// B-pyramid above all: referenced B-frames would come out of display order, and the sample
// scheduling writes B-frames in the order they come.
void CH264Encoder::SetKeptDefaults()
{
    x264_param_t& p = *parameters;
    p.i_csp = X264_CSP_I420;
    p.i_level_idc = 51;         // level 5.1
    p.vui.i_overscan = 0;
    p.vui.i_vidformat = 5;      // video_format "unspecified"
    p.vui.b_fullrange = 0;
    // "Unspecified" (H.264 Table E-3 to E-5), unless DescribeColour knows better.
    p.vui.i_colorprim = 2;
    p.vui.i_transfer = 2;
    p.vui.i_colmatrix = 2;
    p.vui.i_chroma_loc = 0;

    p.i_keyint_min = 25;
    p.i_scenecut_threshold = 40;
    p.i_bframe_bias = 0;
    p.i_bframe_pyramid = X264_B_PYRAMID_NONE;
    p.b_cabac = 1;
    p.i_cabac_init_idc = 0;
    p.b_interlaced = 0;
    p.i_cqm_preset = X264_CQM_FLAT;
    p.analyse.i_chroma_qp_offset = 0;
    p.analyse.i_me_range = 16;
    p.analyse.i_mv_range = -1;
    p.analyse.b_chroma_me = 1;
    p.analyse.b_mixed_references = 0;
    p.analyse.i_luma_deadzone[0] = 21;
    p.analyse.i_luma_deadzone[1] = 11;
    p.analyse.b_ssim = 1;
    p.rc.f_rate_tolerance = 1.0f;
    p.rc.i_vbv_max_bitrate = 0;
    p.rc.i_vbv_buffer_size = 0;
    p.rc.f_vbv_buffer_init = 0.9f;
    p.rc.f_ip_factor = 1.4f;
    p.rc.f_pb_factor = 1.3f;
    p.rc.f_qcompress = 0.6f;
    p.rc.f_qblur = 0.5f;
    p.rc.f_complexity_blur = 20.0f;
    p.b_aud = 0;
    p.b_repeat_headers = 1;
    p.i_sps_id = 0;
    // Length-prefixed NAL units, as the MP4 sample wants them.
    p.b_annexb = 0;
}

bool CH264Encoder::Open()
{
    if (!parameters)
        return false;
    encoder.reset(x264_encoder_open(parameters.get()));
    failed = false;
    if (!encoder) {
        Trace("x264: opening codec failure\n");
        return false;
    }
    x264_encoder_reconfig(encoder.get(), parameters.get());

    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_encoder_headers(encoder.get(), &nals, &count);
    sps.clear();
    pps.clear();
    for (int i = 0; i < count; ++i) {
        if (nals[i].i_type == NAL_SPS)
            BuildParameterSet(nals[i], sps);
        else if (nals[i].i_type == NAL_PPS)
            BuildParameterSet(nals[i], pps);
    }
    // The sample table times the pictures; the stream must not contradict it with a fixed rate.
    ClearFixedFrameRate(sps);
    Trace("x264: open codec and reconfig\n");
    return true;
}

// The record is the NAL unit as it stands in the stream (header byte, payload with
// emulation-prevention bytes) without its length: x264 has escaped it already.
bool CH264Encoder::BuildParameterSet(const x264_nal_t& nal, std::vector<std::uint8_t>& record)
{
    if (nal.i_payload <= kNalSizeBytes)
        return false;
    record.assign(nal.p_payload + kNalSizeBytes, nal.p_payload + nal.i_payload);
    return true;
}

bool CH264Encoder::Close()
{
    encoder.reset();
    Trace("x264: codec closed\n");
    return true;
}

bool CH264Encoder::Encode()
{
    if (!hasInputPicture) {
        accessUnitSize = 0;
        lastNalSize = 0;
        return false;
    }
    return EncodePicture(&inputPicture);
}

bool CH264Encoder::Flush()
{
    return EncodePicture(nullptr);
}

bool CH264Encoder::EncodePicture(x264_picture_t* input)
{
    accessUnitSize = 0;
    accessUnitData = accessUnit.data();
    lastNalSize = 0;
    if (!encoder || failed)
        return false;
    // Nothing held back: a flush has nothing to hand out.
    if (!input && x264_encoder_delayed_frames(encoder.get()) == 0)
        return true;
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int result = x264_encoder_encode(encoder.get(), &nals, &count, input, &outputPicture);
    lastNalSize = result;
    if (result < 0) {
        failed = true;
        Trace("x264: encoding failed, the encoder is not called again\n");
        return false;
    }
    PackNals(nals, count);
    return true;
}

// Keeps slices and SEI, drops the parameter sets (the MP4 file carries them once) and anything
// else. x264 has written every NAL unit behind its length already; when the kept ones are one
// run in its buffer, as they are with the parameter sets in front, the access unit is that run.
void CH264Encoder::PackNals(const x264_nal_t* nals, int count)
{
    lastNalSize = 0;
    const std::uint8_t* runStart = nullptr;
    const std::uint8_t* runEnd = nullptr;
    bool contiguous = true;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* nal = nals[i].p_payload;
        const int size = nals[i].i_payload;
        lastNalSize = size;
        const int type = NalType(nal);
        if (type == NAL_SPS)
            Trace("x264: SPS Header %d\n", count);
        else if (type == NAL_PPS)
            Trace("x264: PPS Header\n");
        if (!IsKept(type))
            continue;
        if (!runStart)
            runStart = nal;
        else if (nal != runEnd)
            contiguous = false;
        runEnd = nal + size;
        accessUnitSize += size;
    }
    if (!runStart) {
        lastNalSize = 0;
        return;
    }
    if (contiguous) {
        accessUnitData = runStart;
        return;
    }
    // Kept units scattered between others: gather them in our buffer.
    if (accessUnit.size() < static_cast<std::size_t>(accessUnitSize))
        accessUnit.resize(static_cast<std::size_t>(accessUnitSize));
    std::size_t written = 0;
    for (int i = 0; i < count; ++i) {
        if (!IsKept(NalType(nals[i].p_payload)))
            continue;
        std::memcpy(accessUnit.data() + written, nals[i].p_payload, static_cast<std::size_t>(nals[i].i_payload));
        written += static_cast<std::size_t>(nals[i].i_payload);
    }
    accessUnitData = accessUnit.data();
}

std::int32_t CH264Encoder::DelayedFrames() const
{
    return encoder && !failed ? x264_encoder_delayed_frames(encoder.get()) : 0;
}

std::int32_t CH264Encoder::MaximumDelayedFrames() const
{
    return encoder ? x264_encoder_maximum_delayed_frames(encoder.get()) : 0;
}

// The colours the pictures were converted to, so that players decode them as meant rather than
// guess a matrix from the picture size.
void CH264Encoder::DescribeColour(const VideoSettings& settings)
{
    x264_param_t& p = *parameters;
    if (settings.colourPrimaries > 0)
        p.vui.i_colorprim = settings.colourPrimaries;
    if (settings.colourTransfer > 0)
        p.vui.i_transfer = settings.colourTransfer;
    if (settings.colourMatrix > 0)
        p.vui.i_colmatrix = settings.colourMatrix;
}

// Every picture x264 holds costs about 2.8 bytes a pixel (planes, half-pel and low-resolution
// copies, tree statistics): with its default look-ahead of 40 pictures and 1.5 frame threads a
// core, a 3840 x 2160 encode would take 1.4 GB. Above 1080p the look-ahead holds no more pixels
// than 16 pictures of 1080p (at least 4 pictures) and each core gets one frame thread: 4K then
// takes about 550 MB on two cores (measured with B-frames in the source, whose decoder holds
// pictures too). Up to 1080p nothing changes.
// Above 4096 x 2304 even that is too much: at 8192 x 4320 each reference picture x264 keeps costs
// about 180 MB (its half-pel planes with it) and each picture in flight about 100 MB, and the
// encode took 1.66 GB. There x264 keeps one reference picture, looks no picture ahead (so the
// macroblock tree, which needs the look-ahead, is off too) and shares each picture's slices
// among its threads instead of giving each thread a picture: 8K then takes under 900 MB, and
// encodes no slower.
void CH264Encoder::LimitMemoryForLargePictures()
{
    x264_param_t& p = *parameters;
    constexpr std::int64_t kFullHdPixels = 1920 * 1088;
    constexpr std::int64_t kLargest4kPixels = 4096 * 2304;
    const std::int64_t pixels = static_cast<std::int64_t>(p.i_width) * p.i_height;
    if (pixels <= kFullHdPixels)
        return;
    p.rc.i_lookahead = static_cast<int>(std::max<std::int64_t>(4, 16 * kFullHdPixels / pixels));
    p.i_sync_lookahead = 0;
    const unsigned cores = std::thread::hardware_concurrency();
    p.i_threads = static_cast<int>(std::clamp(cores, 1u, 4u));
    if (pixels <= kLargest4kPixels)
        return;
    p.i_frame_reference = 1;
    p.rc.i_lookahead = 0;
    p.rc.b_mb_tree = 0;
    p.b_sliced_threads = 1;
}

// With B-frames, x264 (core 164) gives the same input and settings different streams from one
// run to the next, for two reasons found by encoding one movie again and again:
// - its macroblock tree reads memory it has not written: the bytes change with what the
//   allocator hands out (glibc's MALLOC_PERTURB_ shows it), so a second encode in one process
//   differs from the first, on one thread as on several;
// - its look-ahead on a thread of its own decides the picture types from however many pictures
//   it has buffered when it gets the processor, so runs differ with the machine's load.
// Both are off in B-frame mode: the tree is rate control the encoder was designed without, and
// the look-ahead then runs on the encoding thread. Without B-frames neither shows, and the
// stream stays as x264 makes it.
void CH264Encoder::KeepBFrameEncodesReproducible()
{
    x264_param_t& p = *parameters;
    if (p.i_bframe <= 0)
        return;
    p.rc.b_mb_tree = 0;
    p.i_sync_lookahead = 0;
}
