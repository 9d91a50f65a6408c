// CTranscodeJob: each decoded picture on its way to the encoder: the decoded or the
// deinterlaced picture, the colour pass (the boost, and the conversion to the output's coding) at
// the source size, resizing to the output size, and the copy into the encoder's input picture.
// The last step that runs writes straight into the encoder's picture, so that a picture is
// copied only when nothing else happens to it. Every picture involved is the decoder's or the
// encoder's own and is reused for the next one.
#include <cstring>

#include "dsp/ColourBoost.h"
#include "dsp/ColourPass.h"
#include "engine/JobComponents.h"
#include "engine/TranscodeJob.h"

bool CTranscodeJob::PrepareMainPassPicture()
{
    AVFrame* picture = options->deinterlace == 1 && decoder->IsInterlacedFrame() ? decoder->DeinterlacedPicture()
                                                                                : decoder->DecodedPicture();
    return FinishPicture(picture, options->colourBoost == 1);
}

// The first pass only gathers statistics: every picture is deinterlaced when deinterlacing is
// on, and the colour boost is left out.
bool CTranscodeJob::PrepareFirstPassPicture()
{
    return FinishPicture(options->deinterlace != 0 ? decoder->DeinterlacedPicture() : decoder->DecodedPicture(),
                         false);
}

// The colour pass runs for the boost, and for every picture whose range or matrix is not the
// output's (the pass converts to the output's), boosted or not.
bool CTranscodeJob::ColoursChange(bool boost) const
{
    return boost || decoder->NeedsColourConversion();
}

// The colour pass at the source size, for a picture that is resized afterwards. It works at the
// decoder's size, which need not be the first input's when further inputs are joined on.
AVFrame* CTranscodeJob::ThroughRgb(AVFrame* picture, bool boost)
{
    if (!picture || !ColoursChange(boost))
        return picture;
    // The result may land in another picture when the decoded one is still referenced.
    AVFrame* target = decoder->ConversionTarget(picture);
    const int width = decoder->VideoWidth();
    const int height = decoder->VideoHeight();
    if (!target || width <= 0 || height <= 0)
        return picture;
    ConvertColours(picture->data, picture->linesize, width, height, decoder->CurrentColour(), decoder->OutputMatrix(),
                   boost, target->data, target->linesize);
    return target;
}

bool CTranscodeJob::FinishPicture(AVFrame* picture, bool boost)
{
    const int width = options->outputWidth;
    const int height = options->outputHeight;
    if (!picture || !encoderPicture)
        return false;
    std::uint8_t* const* planes = encoderPicture->img.plane;
    const int* strides = encoderPicture->img.i_stride;
    if (options->resize == 1)
        return decoder->ResizeInto(ThroughRgb(picture, boost), width, height, planes, strides);
    if (picture->width < width || picture->height < height)
        return false;
    // Without a resize the output size is the source's, always even: the pass's chroma planes,
    // (width + 1) / 2 wide, are then exactly the encoder's.
    if (ColoursChange(boost) && width % 2 == 0 && height % 2 == 0) {
        ConvertColours(picture->data, picture->linesize, width, height, decoder->CurrentColour(),
                       decoder->OutputMatrix(), boost, planes, strides);
        return true;
    }
    CopyToEncoderPicture(*ThroughRgb(picture, boost), *encoderPicture, width, height);
    return true;
}

// Row by row: the RGB picture's rows may be padded for alignment, and its size is the decoder's
// own, which need not be the first input's when further inputs are joined on.
void CTranscodeJob::BoostColours(AVFrame& rgbPicture)
{
    const auto width = static_cast<std::size_t>(rgbPicture.width);
    if (rgbPicture.linesize[0] == rgbPicture.width * 3) {
        BoostColourPixels(rgbPicture.data[0], width * static_cast<std::size_t>(rgbPicture.height));
        return;
    }
    for (int y = 0; y < rgbPicture.height; ++y)
        BoostColourPixels(rgbPicture.data[0] + static_cast<std::ptrdiff_t>(y) * rgbPicture.linesize[0], width);
}

// The encoder's planes are packed (strides width and width / 2); the chroma planes cover
// width / 2 by height / 2, rounded down for odd sizes.
void CTranscodeJob::CopyToEncoderPicture(const AVFrame& source, x264_picture_t& target, int width, int height)
{
    const auto lumaBytes = static_cast<std::size_t>(width);
    for (int y = 0; y < height; ++y)
        std::memcpy(target.img.plane[0] + static_cast<std::ptrdiff_t>(y) * target.img.i_stride[0],
                    source.data[0] + static_cast<std::ptrdiff_t>(y) * source.linesize[0], lumaBytes);
    const auto chromaBytes = static_cast<std::size_t>(width / 2);
    for (int y = 0; y < height / 2; ++y) {
        for (int plane = 1; plane <= 2; ++plane)
            std::memcpy(target.img.plane[plane] + static_cast<std::ptrdiff_t>(y) * target.img.i_stride[plane],
                        source.data[plane] + static_cast<std::ptrdiff_t>(y) * source.linesize[plane], chromaBytes);
    }
}
