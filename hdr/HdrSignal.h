// What a high-dynamic-range or wide-gamut picture's numbers mean: enough to turn them into the
// light they stand for and from there into an SDR BT.709 picture.
//
// Phones record HLG (hybrid log-gamma, ARIB STD-B67), HDR10 sources are PQ (SMPTE ST 2084); both
// use BT.2020 primaries. A picture with BT.2020 primaries and an SDR transfer is wide-gamut SDR:
// its light is BT.1886's, only its gamut needs mapping.
#pragma once

#include "dsp/PictureColour.h"

enum class HdrTransfer { Pq, Hlg, Sdr };

struct HdrSignal {
    HdrTransfer transfer = HdrTransfer::Sdr;
    bool bt2020Primaries = true;   // else BT.709's
    bool fullRange = false;
    YuvMatrix matrix = YuvMatrix::Bt2020;
    // The brightest light the picture holds, in nits: for PQ from its content light level or its
    // mastering display, else 1000; HLG's nominal display peak is 1000 too.
    double peakNits = kDefaultPeakNits;

    static constexpr double kDefaultPeakNits = 1000.0;
    // BT.2408's HDR reference white (diffuse white, a white page): SDR's 100 %.
    static constexpr double kReferenceWhiteNits = 203.0;

    friend bool operator==(const HdrSignal&, const HdrSignal&) = default;
};
