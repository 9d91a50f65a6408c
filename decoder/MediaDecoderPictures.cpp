// CMediaDecoder: picture services for the frame preparation: deinterlacing, resizing and the
// round trip through 24-bit RGB. Every picture is allocated once per object.
#include "decoder/MediaDecoder.h"
#include "dsp/RgbToYuv420.h"

namespace {

// Rows 0..height of the source into the destination, at the sizes the scaler was made for.
void Scale(SwsContext* scaler, const AVFrame& source, int height, AVFrame& destination)
{
    sws_scale(scaler, source.data, source.linesize, 0, height, destination.data, destination.linesize);
}

}  // namespace

// The deinterlacer's target, also where FromRgb writes when the decoded picture is still a
// reference; allocated on first use.
AVFrame* CMediaDecoder::OutputPicture()
{
    if (!outputPicture && hasVideo)
        outputPicture = AllocatePicture(AV_PIX_FMT_YUV420P, videoWidth, videoHeight);
    return outputPicture.get();
}

AVFrame* CMediaDecoder::DeinterlacedPicture()
{
    AVFrame* output = OutputPicture();
    if (currentPicture && output)
        deinterlacer.Run(*currentPicture, *output, videoWidth, videoHeight);
    return output;
}

AVFrame* CMediaDecoder::ResizePicture(const AVFrame* picture)
{
    if (!resizedPicture && resizer.IsSetUp())
        resizedPicture = AllocatePicture(AV_PIX_FMT_YUV420P, resizedWidth, resizedHeight);
    if (!resizedPicture || !ResizeInto(picture, resizedWidth, resizedHeight, resizedPicture->data,
                                       resizedPicture->linesize))
        return nullptr;
    return resizedPicture.get();
}

// A picture smaller than the size the resizer was set up for would be read beyond its planes.
bool CMediaDecoder::ResizeInto(const AVFrame* picture, int width, int height, std::uint8_t* const planes[3],
                               const int strides[3])
{
    if (!picture || !resizer.IsSetUp() || width != resizer.OutputWidth() || height != resizer.OutputHeight() ||
        picture->width < resizer.SourceWidth() || picture->height < resizer.SourceHeight())
        return false;
    resizer.Resize(picture->data, picture->linesize, planes, strides);
    return true;
}

AVFrame* CMediaDecoder::ToRgb(const AVFrame* picture)
{
    if (!picture || videoWidth <= 0 || videoHeight <= 0)
        return nullptr;
    if (!rgbPicture)
        rgbPicture = AllocatePicture(AV_PIX_FMT_RGB24, videoWidth, videoHeight);
    if (!toRgbConverter) {
        toRgbConverter.reset(sws_getContext(videoWidth, videoHeight, AV_PIX_FMT_YUV420P, videoWidth, videoHeight,
                                            AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
        toRgbColour = PictureColour{};
    }
    if (!rgbPicture || !toRgbConverter)
        return nullptr;
    // A new converter reads limited-range BT.601; anything else is set up once it turns up.
    if (!(currentColour == toRgbColour)) {
        const int* rgb = sws_getCoefficients(SWS_CS_DEFAULT);
        // Brightness 0, contrast and saturation 1 (16.16 fixed point): the colours as they are.
        sws_setColorspaceDetails(toRgbConverter.get(), sws_getCoefficients(SwscaleColourSpace(currentColour.matrix)),
                                 currentColour.fullRange ? 1 : 0, rgb, 1, 0, 1 << 16, 1 << 16);
        toRgbColour = currentColour;
    }
    Scale(toRgbConverter.get(), *picture, videoHeight, *rgbPicture);
    return rgbPicture.get();
}

AVFrame* CMediaDecoder::FromRgb(const AVFrame* rgb, AVFrame* picture)
{
    if (!rgb || !picture || videoWidth <= 0 || videoHeight <= 0)
        return nullptr;
    AVFrame* target = ConversionTarget(picture);
    if (!target)
        return nullptr;
    RgbToYuv420(rgb->data[0], rgb->linesize[0], videoWidth, videoHeight, target->data, target->linesize, outputMatrix);
    return target;
}

AVFrame* CMediaDecoder::ConversionTarget(AVFrame* picture)
{
    if (!picture)
        return nullptr;
    // A picture the decoder still holds a reference to is a reference picture for the ones to come.
    return av_frame_is_writable(picture) ? picture : OutputPicture();
}

bool CMediaDecoder::NeedsColourConversion() const
{
    return currentColour.fullRange || currentColour.matrix != outputMatrix;
}
