// CHdrConversion; see HdrConversion.h.
#include "decoder/HdrConversion.h"

#include <algorithm>

extern "C" {
#include <libavutil/dovi_meta.h>
#include <libavutil/mastering_display_metadata.h>
}

#include "common/Trace.h"
#include "ffmpeg/ColourTags.h"

namespace {

// The brightest a PQ signal can code.
constexpr double kLargestPeakNits = 10000.0;

const char* NameOf(HdrTransfer transfer)
{
    switch (transfer) {
    case HdrTransfer::Pq:
        return "PQ";
    case HdrTransfer::Hlg:
        return "HLG";
    case HdrTransfer::Sdr:
        break;
    }
    return "SDR";
}

// The content's brightest pixel if the stream or picture says, else its mastering display's peak.
double PeakFrom(const AVContentLightMetadata* light, const AVMasteringDisplayMetadata* mastering)
{
    if (light && light->MaxCLL > 0)
        return light->MaxCLL;
    if (mastering && mastering->has_luminance && mastering->max_luminance.den != 0 &&
        av_q2d(mastering->max_luminance) > 0)
        return av_q2d(mastering->max_luminance);
    return 0;
}

double ClampedPeak(double nits)
{
    return std::clamp(nits, HdrSignal::kReferenceWhiteNits, kLargestPeakNits);
}

}  // namespace

bool CHdrConversion::TransferOf(int transfer, HdrTransfer& kind)
{
    if (transfer == AVCOL_TRC_SMPTE2084)
        kind = HdrTransfer::Pq;
    else if (transfer == AVCOL_TRC_ARIB_STD_B67)
        kind = HdrTransfer::Hlg;
    else
        return false;
    return true;
}

void CHdrConversion::Reset()
{
    *this = CHdrConversion{};
}

void CHdrConversion::ReadStream(const AVStream& stream)
{
    streamTransfer = KnownTransfer(stream.codecpar->color_trc);
    streamPrimaries = KnownPrimaries(stream.codecpar->color_primaries);
    streamMatrix = KnownSpace(stream.codecpar->color_space);
    if (const auto* dovi = reinterpret_cast<const AVDOVIDecoderConfigurationRecord*>(
            av_stream_get_side_data(&stream, AV_PKT_DATA_DOVI_CONF, nullptr))) {
        doviCompatibility = dovi->dv_bl_signal_compatibility_id;
        if (doviCompatibility == 0)
            Trace("ffmpeg: Dolby Vision profile %d has no standard base layer: its colours cannot be shown right\n",
                  dovi->dv_profile);
        else
            Trace("ffmpeg: Dolby Vision profile %d.%d: its base layer is converted, the Dolby Vision data left out\n",
                  dovi->dv_profile, doviCompatibility);
    }
    const auto* light = reinterpret_cast<const AVContentLightMetadata*>(
        av_stream_get_side_data(&stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, nullptr));
    const auto* mastering = reinterpret_cast<const AVMasteringDisplayMetadata*>(
        av_stream_get_side_data(&stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, nullptr));
    if (const double peak = PeakFrom(light, mastering); peak > 0) {
        peakNits = ClampedPeak(peak);
        peakRead = true;
    }
    streamSignal = SignalOf(AVCOL_TRC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED);
    if (!streamSignal.needed)
        return;
    if (streamSignal.transfer == HdrTransfer::Pq && peakRead)
        Trace("ffmpeg: HDR video (PQ, %s, peak %.0f nits): tone-mapped to SDR BT.709\n",
              streamSignal.bt2020 ? "BT.2020" : "BT.709", peakNits);
    else if (streamSignal.transfer != HdrTransfer::Sdr)
        Trace("ffmpeg: HDR video (%s, %s): tone-mapped to SDR BT.709\n", NameOf(streamSignal.transfer),
              streamSignal.bt2020 ? "BT.2020" : "BT.709");
    else
        Trace("ffmpeg: wide-gamut video (BT.2020): its colours mapped into BT.709\n");
}

// The picture's own fields first, then the stream's, then a Dolby Vision base layer's.
CHdrConversion::Announced CHdrConversion::SignalOf(int pictureTransfer, int picturePrimaries) const
{
    Announced signal;
    const int transfer = pictureTransfer != AVCOL_TRC_UNSPECIFIED ? pictureTransfer : streamTransfer;
    const int primaries = picturePrimaries != AVCOL_PRI_UNSPECIFIED ? picturePrimaries : streamPrimaries;
    bool hdr = TransferOf(transfer, signal.transfer);
    signal.bt2020 = primaries == AVCOL_PRI_BT2020;
    if (!hdr && (transfer == AVCOL_TRC_UNSPECIFIED || transfer == AVCOL_TRC_RESERVED)) {
        hdr = doviCompatibility == 1 || doviCompatibility == 6 || doviCompatibility == 4;
        signal.transfer = doviCompatibility == 4 ? HdrTransfer::Hlg : HdrTransfer::Pq;
        if (hdr && primaries == AVCOL_PRI_UNSPECIFIED)
            signal.bt2020 = true;
    }
    if (!hdr)
        signal.transfer = HdrTransfer::Sdr;
    signal.needed = hdr || signal.bt2020;
    return signal;
}

bool CHdrConversion::Applies(const AVFrame& picture) const
{
    return SignalOf(KnownTransfer(picture.color_trc), KnownPrimaries(picture.color_primaries)).needed;
}

// Without side data on the stream, the first picture's (an HEVC stream's SEI) gives the peak.
void CHdrConversion::ReadPeak(const AVFrame& picture)
{
    if (peakRead)
        return;
    peakRead = true;
    const AVFrameSideData* light = av_frame_get_side_data(&picture, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
    const AVFrameSideData* mastering = av_frame_get_side_data(&picture, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
    const double peak =
        PeakFrom(light ? reinterpret_cast<const AVContentLightMetadata*>(light->data) : nullptr,
                 mastering ? reinterpret_cast<const AVMasteringDisplayMetadata*>(mastering->data) : nullptr);
    if (peak > 0) {
        peakNits = ClampedPeak(peak);
        Trace("ffmpeg: HDR peak %.0f nits, from the pictures\n", peakNits);
    }
}

bool CHdrConversion::Convert(const AVFrame& picture, AVFrame& target, int width, int height)
{
    const Announced announced = SignalOf(KnownTransfer(picture.color_trc), KnownPrimaries(picture.color_primaries));
    HdrSignal signal;
    signal.transfer = announced.transfer;
    signal.bt2020Primaries = announced.bt2020;
    signal.fullRange = KnownRange(picture.color_range) == AVCOL_RANGE_JPEG || IsFullRangeFormat(picture.format);
    const AVColorSpace pictureSpace = KnownSpace(picture.colorspace);
    const AVColorSpace space = pictureSpace != AVCOL_SPC_UNSPECIFIED ? pictureSpace : streamMatrix;
    signal.matrix = space == AVCOL_SPC_UNSPECIFIED && announced.bt2020 ? YuvMatrix::Bt2020
                                                                       : MatrixOf(space, width, height);
    if (signal.transfer == HdrTransfer::Pq) {
        ReadPeak(picture);
        signal.peakNits = peakNits > 0 ? peakNits : HdrSignal::kDefaultPeakNits;
    }
    const AVFrame* source = picture.format == AV_PIX_FMT_YUV420P10 && picture.width == width && picture.height == height
                                ? &picture
                                : TenBitPicture(picture, width, height, signal.fullRange, signal.matrix);
    if (!source) {
        if (!failureTraced)
            Trace("ffmpeg: error: no memory to convert the HDR pictures\n");
        failureTraced = true;
        return false;
    }
    pass.Prepare(signal);
    const std::uint16_t* planes[3] = {reinterpret_cast<const std::uint16_t*>(source->data[0]),
                                      reinterpret_cast<const std::uint16_t*>(source->data[1]),
                                      reinterpret_cast<const std::uint16_t*>(source->data[2])};
    pass.Convert(planes, source->linesize, width, height, target.data, target.linesize);
    return true;
}

// Any other layout to 10-bit 4:2:0 at the coded size, its range and matrix kept, so that the
// pass reads every picture alike.
const AVFrame* CHdrConversion::TenBitPicture(const AVFrame& picture, int width, int height, bool fullRange,
                                             YuvMatrix matrix)
{
    if (!tenBitPicture) {
        tenBitPicture.reset(av_frame_alloc());
        if (!tenBitPicture)
            return nullptr;
        tenBitPicture->format = AV_PIX_FMT_YUV420P10;
        tenBitPicture->width = width;
        tenBitPicture->height = height;
        if (av_frame_get_buffer(tenBitPicture.get(), 0) < 0) {
            tenBitPicture.reset();
            return nullptr;
        }
    }
    if (!toTenBit.Conform(picture, fullRange, matrix, *tenBitPicture))
        return nullptr;
    return tenBitPicture.get();
}
