// CPictureConformer; see PictureConformer.h.
#include "decoder/PictureConformer.h"

bool CPictureConformer::Conform(const AVFrame& picture, bool fullRange, YuvMatrix matrix, AVFrame& target)
{
    const Input wanted{picture.width, picture.height, picture.format, target.width, target.height, target.format,
                       fullRange, matrix};
    if (!scaler || !(wanted == input)) {
        scaler.reset(sws_getContext(picture.width, picture.height,
                                    WithoutJpegRange(static_cast<AVPixelFormat>(picture.format)), target.width,
                                    target.height, static_cast<AVPixelFormat>(target.format), SWS_BICUBIC, nullptr,
                                    nullptr, nullptr));
        input = wanted;
        // The same range on both sides: the values keep their meaning, only the sampling and
        // the depth change.
        if (scaler) {
            const int* coefficients = sws_getCoefficients(SwscaleColourSpace(matrix));
            const int range = fullRange ? 1 : 0;
            // Brightness 0, contrast and saturation 1 (16.16 fixed point): the colours as they are.
            sws_setColorspaceDetails(scaler.get(), coefficients, range, coefficients, range, 0, 1 << 16, 1 << 16);
        }
    }
    if (!scaler)
        return false;
    sws_scale(scaler.get(), picture.data, picture.linesize, 0, picture.height, target.data, target.linesize);
    return true;
}

void CPictureConformer::Reset()
{
    scaler.reset();
    input = Input{};
}
