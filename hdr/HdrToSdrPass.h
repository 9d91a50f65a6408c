// The HDR-to-SDR pass of the frame preparation: a 10-bit planar 4:2:0 picture in HLG, PQ or
// wide-gamut SDR to an 8-bit limited-range BT.709 4:2:0 picture that looks like the scene on
// any SDR display. After it the picture is an ordinary SDR picture: the colour boost, the
// resize and the rest treat it as any other.
//
// The mapping (ColourVolume.h) costs far too much per pixel, so Prepare samples its steps into
// tables, and Convert works one 2x2 block at a time, the block the chroma sampling gives:
//  - the block's colour (its mean luma with its Cb and Cr) goes through the steps with the
//    tables, in single precision;
//  - each pixel's luma goes through the grey curve (a table of the exact mapping for every
//    10-bit code), plus the block's offset from it: the block colour's output luma less the
//    grey curve at its mean luma. Greys and ramps thus keep every step of their ten bits, and a
//    saturated colour the luma its colour gives it.
// The samples keep their ten bits until the output codes are rounded.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "hdr/HdrSignal.h"

class CHdrToSdrPass {
public:
    // Builds the tables for `signal` unless they already hold it; they are allocated on first
    // use and reused after.
    void Prepare(const HdrSignal& signal);
    bool IsPrepared() const { return prepared; }
    const HdrSignal& Signal() const { return signal; }

    // `source` holds 16-bit samples (10-bit values) with strides in bytes, as an AVFrame of
    // AV_PIX_FMT_YUV420P10 gives them; `target` is 8-bit 4:2:0. The chroma planes cover
    // (width + 1) / 2 by (height + 1) / 2 samples. Nothing outside those areas is read or written.
    void Convert(const std::uint16_t* const source[3], const int sourceStrides[3], int width, int height,
                 std::uint8_t* const target[3], const int targetStrides[3]) const;

    // The output codes, unrounded, of one colour (10-bit codes) as a block's colour is mapped:
    // for the tests that hold the tables against the exact mapping.
    struct Output {
        float y, cb, cr;
    };
    Output BlockColour(float y, float cb, float cr) const;
    float GreyLuma(int y) const { return greyLuma[static_cast<std::size_t>(y & 1023)]; }

private:
    static constexpr int kTableSteps = 4096;
    using Table = std::vector<float>;   // kTableSteps + 1 entries over 0..1

    static float Lookup(const Table& table, float position);
    float GreyLumaAt(float y) const;

    HdrSignal signal;
    bool prepared = false;
    // YCbCr to R'G'B', for codes.
    float lumaOffset = 0, lumaScale = 0, chromaScale = 0;
    float crToR = 0, cbToG = 0, crToG = 0, cbToB = 0;
    bool hlg = false;
    float sceneWeights[3] = {};
    float largestLight = 1;   // the brightest light the signal can code, relative
    Table light;              // over the signal
    Table hlgScale;           // over the square root of the scene luminance
    Table toneScale;          // over the fourth root of (largest channel / largestLight)
    Table bt1886;             // over the fourth root of the light
    std::array<float, 1024> greyLuma{};
};
