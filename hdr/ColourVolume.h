// The colour-volume mapping from an HDR (or wide-gamut SDR) signal to SDR BT.709, in double
// precision, one sample at a time: the definition CHdrToSdrPass follows with its tables, and
// what the tests hold the pass against.
//
// The road of one sample:
//   1. Y'CbCr (10-bit codes, the source's range and matrix) to non-linear R'G'B' (0..1);
//   2. to light relative to reference white (1.0 = 203 nits): PQ's EOTF; HLG's inverse OETF
//      and the system gamma of its nominal 1000-nit display (1.2), so that BT.2408's reference
//      white, 75 % HLG, lands on 203 nits; BT.1886 (gamma 2.4) for wide-gamut SDR. HLG's gamma
//      goes on each channel's scene light, as BT.2408's scene-light conversion to SDR does and
//      as SDR's own chain (camera OETF, display gamma 2.4) renders a scene: BT.2100's display
//      OOTF puts it on the luminance instead, which leaves saturated colours paler on an SDR
//      picture than an SDR camera shows them (and than ffmpeg's zscale makes them);
//   3. tone mapping on the largest of R, G and B, so that the ratios between them, and with them
//      the hue, stay: nothing changes up to a knee at 90 % of SDR's signal; above it a shoulder
//      brings the source's peak to SDR's white, in the signal (gamma 2.4) domain, where
//      highlights keep distinct steps;
//   4. BT.2020 primaries to BT.709's. A colour BT.709 cannot show has a channel below zero. How
//      far out or in a colour lies is its smallest channel as a share of its luminance, S =
//      min(R, G, B) / Y: 1 for grey, 0 on BT.709's edge, -1.23 for BT.2020's blue primary, the
//      farthest out. The share is judged in the signal domain (its 1/2.4 power, as the eye
//      sees a channel rising from black): colours whose signal share is 0.12 or more stay as
//      they are; below it a shoulder brings every share down to BT.2020's blue onto the band
//      between 0 and 0.12, so that colours beyond BT.709 keep their order and some of their
//      differences, and colours on its edge lose only a little saturation. The colour is mixed
//      in light with the grey of its own luminance to its new share: luminance and dominant
//      wavelength stay, and no channel is clipped on its own (which turns saturated colours
//      towards the nearest primary or secondary);
//   5. BT.1886's inverse (gamma 1/2.4) and limited-range BT.709 Y'CbCr.
#pragma once

#include "hdr/HdrSignal.h"

struct LinearRgb {
    double r = 0;
    double g = 0;
    double b = 0;
};

// Limited-range BT.709 Y'CbCr as 8-bit codes, unrounded (Y' 16..235, Cb and Cr 16..240).
struct SdrSample {
    float y = 0;
    float cb = 0;
    float cr = 0;
};

// Steps 1 to 5: `y`, `cb`, `cr` are 10-bit codes (0..1023) in the signal's range and matrix.
SdrSample MapToSdr(const HdrSignal& signal, double y, double cb, double cr);

// The steps one by one, for the pass's tables and slow path.
// 1: non-linear R'G'B', each clamped to 0..1, from normalised Y' (0..1) and Cb, Cr (-0.5..0.5)
// with these factors: R' = Y' + crToR Cr, G' = Y' + cbToG Cb + crToG Cr, B' = Y' + cbToB Cb.
struct RgbFromYcbcr {
    double crToR, cbToG, crToG, cbToB;
};
RgbFromYcbcr CoefficientsOf(YuvMatrix matrix);
LinearRgb NonLinearRgb(const HdrSignal& signal, double y, double cb, double cr);
// 2, per channel: light relative to reference white.
double LightOf(HdrTransfer transfer, double signal);
// 3: the factor for a colour whose largest channel is `largest` (relative light).
double ToneScale(double largest, double peakNits);
// The tone curve on SDR's signal (gamma 2.4, 1.0 = reference white, highlights above 1).
double ToneCurve(double signal, double peakNits);
// The peak the signal's tone curve works towards, in nits (see HdrSignal::peakNits).
double PeakNitsOf(const HdrSignal& signal);
// 4.
LinearRgb Bt709FromBt2020(const LinearRgb& light);
// The gamut share S of a BT.709 colour (1 for grey; 1 as well for black, which has none).
double GamutShare(const LinearRgb& light709);
// The signal of the share (its 1/2.4 power, negative for negative shares) below which the gamut
// step acts, and the share of BT.2020's blue primary, the lowest any BT.2020 colour has.
constexpr double kGamutKnee = 0.12;
constexpr double kLowestGamutShare = -1.23;
// The colour into BT.709's gamut, clamped to 0..1.
LinearRgb IntoBt709Gamut(const LinearRgb& light709, bool fromBt2020);
// The same before the clamp.
LinearRgb GamutMapped(const LinearRgb& light709, bool fromBt2020);
// 5: the signal for light 0..1, and the codes for a BT.709 R'G'B' signal.
double Bt1886Signal(double light);
SdrSample Bt709Codes(double r, double g, double b);
