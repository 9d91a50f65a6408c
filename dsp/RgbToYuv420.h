// Packed RGB24 to planar YUV 4:2:0 in limited range (Y 16..235, Cb and Cr 16..240) with the
// BT.601 or the BT.709 matrix, the way back from the colour boost for every picture. Y comes from each pixel; Cb and Cr from the
// mean RGB of each 2x2 block, or of the pixels of it that exist at an odd right or bottom edge.
#pragma once

#include <cstdint>

#include "dsp/PictureColour.h"
#include "dsp/VectorPath.h"

// `planes` and `lineSizes` take an AVFrame's data and linesize as they are; the chroma planes
// must hold (width + 1) / 2 by (height + 1) / 2 samples. Nothing outside width x height of the
// luma plane and that area of the chroma planes is read or written. Any matrix but BT.709 gives
// BT.601: the output uses no other.
void RgbToYuv420(const std::uint8_t* rgb, int rgbLineSize, int width, int height, std::uint8_t* const* planes,
                 const int* lineSizes, YuvMatrix matrix = YuvMatrix::Bt601);

// The implementations RgbToYuv420 chooses from by what the processor offers, open to the tests
// and the benchmark so that each one this machine can run gets checked and timed. All of them
// give the same bytes.
bool RgbToYuvPathAvailable(VectorPath path);
// Does nothing when the path is not available.
void RgbToYuv420On(VectorPath path, const std::uint8_t* rgb, int rgbLineSize, int width, int height,
                   std::uint8_t* const* planes, const int* lineSizes, YuvMatrix matrix = YuvMatrix::Bt601);
