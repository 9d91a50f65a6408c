// The colour boost: raises the saturation of every pixel of a packed RGB24 picture by 7 on a
// scale of 255 in integer HSV-style arithmetic, recomputing only the middle channel of each pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/VectorPath.h"

// Boosts `pixelCount` pixels (R, G, B bytes, packed) in place.
void BoostColourPixels(std::uint8_t* rgb, std::size_t pixelCount);

// The implementations BoostColourPixels chooses from by what the processor offers. They are
// open to the tests and the benchmark so that each one this machine can run gets checked and
// timed, not only the one the dispatch picks here.
bool BoostPathAvailable(VectorPath path);
// Does nothing when the path is not available.
void BoostColourPixelsOn(VectorPath path, std::uint8_t* rgb, std::size_t pixelCount);
