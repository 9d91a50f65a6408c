// The colour pass of the frame preparation: a planar YUV 4:2:0 picture in any coding (range and
// matrix) to limited-range YUV 4:2:0 with the output's matrix, boosted or not, in one walk over
// the picture. It gives exactly the bytes of converting to RGB with YuvToRgb24 below, boosting
// with BoostColourPixels and converting back with RgbToYuv420, without the RGB picture.
//
// Its place in the pipeline, who owns which buffer and which thread runs what: the opening
// comment of engine/TranscodeJob.h.
#pragma once

#include <cstdint>

#include "dsp/PictureColour.h"
#include "dsp/VectorPath.h"

// `source` and `target` take an AVFrame's data and linesize as they are; they are either the
// same planes (the picture converted in place) or planes that do not overlap at all. Each pixel
// takes the Cb and Cr of its 2x2 block; the chroma planes hold (width + 1) / 2 by
// (height + 1) / 2 samples. Nothing outside width x height of the luma plane and that area of
// the chroma planes is read or written.
void ConvertColours(const std::uint8_t* const source[3], const int sourceStrides[3], int width, int height,
                    PictureColour sourceColour, YuvMatrix outputMatrix, bool boost, std::uint8_t* const target[3],
                    const int targetStrides[3]);

// The implementations ConvertColours chooses from by what the processor offers, open to the
// tests and the benchmark so that each one this machine can run gets checked and timed. All of
// them give the same bytes.
bool ColourPassPathAvailable(VectorPath path);
// Does nothing when the path is not available.
void ConvertColoursOn(VectorPath path, const std::uint8_t* const source[3], const int sourceStrides[3], int width,
                      int height, PictureColour sourceColour, YuvMatrix outputMatrix, bool boost,
                      std::uint8_t* const target[3], const int targetStrides[3]);

// The pass's first step alone, for the tests: packed RGB24 from the same fixed point. Every
// channel lies within a level of the exact value (see ColourPass.cpp), clipped to 0..255.
void YuvToRgb24(const std::uint8_t* const source[3], const int sourceStrides[3], int width, int height,
                PictureColour sourceColour, std::uint8_t* rgb, int rgbStride);
