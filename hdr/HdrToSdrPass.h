// The HDR-to-SDR pass of the frame preparation: a 10-bit planar 4:2:0 picture in HLG, PQ or
// wide-gamut SDR to an 8-bit limited-range BT.709 4:2:0 picture that looks like the scene on
// any SDR display. After it the picture is an ordinary SDR picture: the colour boost, the
// resize and the rest treat it as any other.
//
// The mapping (ColourVolume.h) costs far too much per pixel, so Prepare samples its steps into
// tables, and Convert works one 2x2 block at a time, the block the chroma sampling gives:
//  - the block's colour (its mean luma with its Cb and Cr) goes through the steps in single
//    precision with the tables; a colour beyond the gamut knee (rare) calls the mapping's own
//    gamut step;
//  - each pixel's luma goes through the grey curve (a table of the exact mapping for every
//    10-bit code), plus the block's offset from it: the block colour's output luma less the
//    grey curve at its mean luma. Greys and ramps thus keep every step of their ten bits, and a
//    saturated colour the luma its colour gives it.
// The samples keep their ten bits until the output codes are rounded. Portable and AVX2 code
// (eight blocks at a time, the tables read with gathers) give the same bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "dsp/VectorPath.h"
#include "hdr/HdrSignal.h"

class CHdrToSdrPass {
public:
    // Builds the tables for `signal` unless they already hold it; they are allocated on first
    // use and reused after.
    void Prepare(const HdrSignal& signal);
    const HdrSignal& Signal() const { return signal; }

    // `source` holds 16-bit samples (10-bit values; larger ones count as 1023) with strides in bytes, as an AVFrame of
    // AV_PIX_FMT_YUV420P10 gives them; `target` is 8-bit 4:2:0. The chroma planes cover
    // (width + 1) / 2 by (height + 1) / 2 samples. Nothing outside those areas is read or written.
    void Convert(const std::uint16_t* const source[3], const int sourceStrides[3], int width, int height,
                 std::uint8_t* const target[3], const int targetStrides[3]) const;
    // The same on a given path, for the tests and the benchmark; false, with nothing done, when
    // this build or processor lacks the path.
    bool ConvertOn(VectorPath path, const std::uint16_t* const source[3], const int sourceStrides[3], int width,
                   int height, std::uint8_t* const target[3], const int targetStrides[3]) const;
    static bool PathAvailable(VectorPath path);

    // The output codes, unrounded, of one block colour (the mean of its four 10-bit lumas times
    // four, its Cb and Cr): for the tests that hold the tables against the exact mapping.
    struct Output {
        float y, cb, cr;
    };
    Output BlockColour(int lumaSum, int cb, int cr) const;

    static constexpr int kTableSteps = 16384;   // steps of the signal's table, read at the nearest below

    // What a block needs from the tables; public for the vector code.
    struct Tables {
        float lumaOffset, lumaScale, chromaScale;
        float crToR, cbToG, crToG, cbToB;
        bool bt2020;
        float inverseLargestLight;
        float toneKnee;           // largest channel / largest light from which tone mapping acts
        const float* light;       // over the signal, kTableSteps + 1 entries
        const float* kneeShare;   // the gamut share over its signal from 0 to the knee, as many
        // The three below are read by light's octave and its position in it (see the .cpp).
        const float* toneScale;   // over the largest channel / the largest light
        const float* bt1886;      // over the light
        const float* greyLuma;    // every 10-bit code
        const float* greyLumaQuarter;   // every quarter code: the block means
    };

private:
    Tables TablesView() const;

    HdrSignal signal;
    bool prepared = false;
    Tables coefficients{};
    std::vector<float> light, kneeShare, toneScale, bt1886, greyLuma, greyLumaQuarter;
};
