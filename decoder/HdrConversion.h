// CHdrConversion: the decoder's side of HDR and wide-gamut pictures. It reads what the stream
// announces (transfer, primaries, the mastering-display and content-light-level side data, a
// Dolby Vision configuration), tells per picture whether the picture needs the HDR-to-SDR pass,
// and runs the pass (hdr/HdrToSdrPass) from the picture's own ten bits into the decoder's 8-bit
// 4:2:0 picture. A picture in another layout (12 bits, 4:2:2, 8 bits) is first brought to 10-bit
// 4:2:0 with libswscale, keeping its range and matrix.
//
// After the pass the picture is limited-range BT.709 SDR; the rest of the pipeline (the colour
// boost, the resize) treats it as any other picture.
#pragma once

#include <cstdint>

#include "decoder/PictureConformer.h"
#include "dsp/PictureColour.h"
#include "ffmpeg/FfmpegHandles.h"
#include "hdr/HdrToSdrPass.h"

class CHdrConversion {
public:
    // What the video stream announces; traces one line when its pictures will be converted.
    void ReadStream(const AVStream& stream);
    void Reset();
    // The stream announces HDR or a wide gamut: its pictures will be converted.
    bool StreamNeedsConversion() const { return streamSignal.needed; }
    // The picture's own transfer and primaries, else the stream's, ask for the pass.
    bool Applies(const AVFrame& picture) const;
    // Converts `picture` into `target` (8-bit 4:2:0 of `width` x `height`, the coded size).
    // False, with the reason traced once, when it cannot.
    bool Convert(const AVFrame& picture, AVFrame& target, int width, int height);
    // The coding of the converted pictures.
    static PictureColour OutputColour() { return {false, YuvMatrix::Bt709}; }

private:
    struct Announced {
        bool needed = false;
        HdrTransfer transfer = HdrTransfer::Sdr;
        bool bt2020 = false;
    };
    static bool TransferOf(int transfer, HdrTransfer& kind);
    // The picture's own transfer and primaries, AVCOL_*_UNSPECIFIED where it names none.
    Announced SignalOf(int pictureTransfer, int picturePrimaries) const;
    void ReadPeak(const AVFrame& picture);
    const AVFrame* TenBitPicture(const AVFrame& picture, int width, int height, bool fullRange, YuvMatrix matrix);

    int streamTransfer = AVCOL_TRC_UNSPECIFIED;
    int streamPrimaries = AVCOL_PRI_UNSPECIFIED;
    AVColorSpace streamMatrix = AVCOL_SPC_UNSPECIFIED;
    // A Dolby Vision stream's base layer compatibility (1 HDR10, 4 HLG, 2 SDR); -1 without.
    int doviCompatibility = -1;
    Announced streamSignal;
    double peakNits = 0;        // 0 while unknown
    bool peakRead = false;      // the first picture's side data was looked at
    bool failureTraced = false;
    CHdrToSdrPass pass;
    FramePtr tenBitPicture;
    CPictureConformer toTenBit;
};
