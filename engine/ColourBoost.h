// The colour boost: raises the saturation of every pixel of a packed RGB24 picture by 7 on a
// scale of 255 in integer HSV-style arithmetic, recomputing only the middle channel of each pixel.
#pragma once

#include <cstddef>
#include <cstdint>

// Boosts `pixelCount` pixels (R, G, B bytes, packed) in place.
void BoostColourPixels(std::uint8_t* rgb, std::size_t pixelCount);
