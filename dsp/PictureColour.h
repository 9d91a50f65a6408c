// How the numbers of a YUV picture stand for colours: the range of the values and the matrix
// between YUV and RGB.
//
// Decoded pictures come in whatever their source used: limited range (video, 16..235) or full
// range (JPEG cameras, many phones, 0..255), BT.601 or BT.709 coefficients, or others. The colour
// boost works on RGB, so every picture goes to RGB with its own coding and comes back in the one
// coding of the output, which the H.264 stream then announces in its VUI: limited range, BT.601
// below 720 lines and BT.709 from 720 lines up (what players assume of an unmarked stream too).
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

enum class YuvMatrix { Bt601, Bt709, Smpte240, Fcc, Bt2020 };

struct PictureColour {
    bool fullRange = false;
    YuvMatrix matrix = YuvMatrix::Bt601;

    friend bool operator==(const PictureColour&, const PictureColour&) = default;
};

// Pictures this large are HD: an unmarked one is BT.709, and the output uses BT.709.
inline bool IsHdPicture(int width, int height)
{
    return height >= 720 || width >= 1280;
}

// The matrix FFmpeg reports, or the one players assume for the picture size when the source
// says nothing usable (unspecified, reserved, RGB, YCgCo...).
inline YuvMatrix MatrixOf(AVColorSpace space, int width, int height)
{
    switch (space) {
    case AVCOL_SPC_BT709:
        return YuvMatrix::Bt709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return YuvMatrix::Bt601;
    case AVCOL_SPC_SMPTE240M:
        return YuvMatrix::Smpte240;
    case AVCOL_SPC_FCC:
        return YuvMatrix::Fcc;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return YuvMatrix::Bt2020;
    default:
        return IsHdPicture(width, height) ? YuvMatrix::Bt709 : YuvMatrix::Bt601;
    }
}

inline YuvMatrix OutputMatrixFor(int width, int height)
{
    return IsHdPicture(width, height) ? YuvMatrix::Bt709 : YuvMatrix::Bt601;
}

// JPEG pixel formats are full range whatever the frame's range field says.
inline bool IsFullRangeFormat(int format)
{
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
           format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

// The same layout without the JPEG range implied, so that libswscale leaves the range alone.
inline AVPixelFormat WithoutJpegRange(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        return AV_PIX_FMT_YUV411P;
    default:
        return format;
    }
}

// libswscale's coefficient table number (its SWS_CS_* values) for a matrix.
inline int SwscaleColourSpace(YuvMatrix matrix)
{
    switch (matrix) {
    case YuvMatrix::Bt709:
        return 1;   // SWS_CS_ITU709
    case YuvMatrix::Smpte240:
        return 7;   // SWS_CS_SMPTE240M
    case YuvMatrix::Fcc:
        return 4;   // SWS_CS_FCC
    case YuvMatrix::Bt2020:
        return 9;   // SWS_CS_BT2020
    case YuvMatrix::Bt601:
        break;
    }
    return 5;       // SWS_CS_ITU601, the default
}
