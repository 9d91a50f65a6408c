// CPictureConformer: a decoded picture in whatever layout its decoder gives (another sampling,
// another depth, another size after a change in mid-stream) into a picture of the layout and
// size the caller needs, with libswscale. The range and the matrix stay the source's: only the
// sampling and the depth change, and the code that reads the result knows the coding.
#pragma once

#include "dsp/PictureColour.h"
#include "ffmpeg/FfmpegHandles.h"

class CPictureConformer {
public:
    // Into `target`, whose format, width and height say what is wanted. False when libswscale
    // cannot make that conversion.
    bool Conform(const AVFrame& picture, bool fullRange, YuvMatrix matrix, AVFrame& target);
    void Reset();

private:
    struct Input {
        int width = 0, height = 0, format = -1, targetWidth = 0, targetHeight = 0, targetFormat = -1;
        bool fullRange = false;
        YuvMatrix matrix = YuvMatrix::Bt601;
        friend bool operator==(const Input&, const Input&) = default;
    };

    ScalerPtr scaler;
    Input input;
};
