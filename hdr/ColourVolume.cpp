// The mapping in double precision, as the opening comment of ColourVolume.h tells it. Speed
// matters little here: CHdrToSdrPass calls it to fill its tables, and per pixel only for the
// rare colours beyond the gamut knee.
#include "hdr/ColourVolume.h"

#include <algorithm>
#include <cmath>

namespace {

using Matrix3 = double[3][3];

LinearRgb Times(const Matrix3& m, const LinearRgb& c)
{
    return {m[0][0] * c.r + m[0][1] * c.g + m[0][2] * c.b, m[1][0] * c.r + m[1][1] * c.g + m[1][2] * c.b,
            m[2][0] * c.r + m[2][1] * c.g + m[2][2] * c.b};
}

// Linear light between the two sets of primaries (same white point, D65).
constexpr Matrix3 kBt2020To709 = {{1.660491, -0.587641, -0.072850},
                                  {-0.124550, 1.132900, -0.008349},
                                  {-0.018151, -0.100579, 1.118730}};

constexpr double kDisplayGamma = 2.4;   // BT.1886
constexpr double kHlgSystemGamma = 1.2; // HLG's on its nominal 1000-nit display
constexpr double kToneKnee = 0.9;       // SDR signal below which tone mapping changes nothing

struct LumaWeights {
    double kr;
    double kb;
};

LumaWeights WeightsOf(YuvMatrix matrix)
{
    switch (matrix) {
    case YuvMatrix::Bt709:
        return {0.2126, 0.0722};
    case YuvMatrix::Smpte240:
        return {0.212, 0.087};
    case YuvMatrix::Fcc:
        return {0.30, 0.11};
    case YuvMatrix::Bt2020:
        return {0.2627, 0.0593};
    case YuvMatrix::Bt601:
        break;
    }
    return {0.299, 0.114};
}

// SMPTE ST 2084: signal to nits.
double PqToNits(double e)
{
    constexpr double m1 = 2610.0 / 16384.0;
    constexpr double m2 = 2523.0 / 4096.0 * 128.0;
    constexpr double c1 = 3424.0 / 4096.0;
    constexpr double c2 = 2413.0 / 4096.0 * 32.0;
    constexpr double c3 = 2392.0 / 4096.0 * 32.0;
    const double p = std::pow(e, 1.0 / m2);
    return 10000.0 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1.0 / m1);
}

// ARIB STD-B67: signal to scene light, 0..1.
double HlgToScene(double e)
{
    constexpr double a = 0.17883277;
    constexpr double b = 0.28466892;
    constexpr double c = 0.55991073;
    return e <= 0.5 ? e * e / 3.0 : (std::exp((e - c) / a) + b) / 12.0;
}

// y / (1 + y) stretched so that y = limit reaches 1: slope 1 at 0, flat towards the limit.
double Shoulder(double y, double limit)
{
    const double q = std::max(limit, 1.0);
    return std::min(y * (1.0 + y / (q * q)) / (1.0 + y), 1.0);
}

double Luminance709(const LinearRgb& c)
{
    return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}

LinearRgb Clamped(const LinearRgb& c)
{
    const auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
    return {unit(c.r), unit(c.g), unit(c.b)};
}

// Brighter than BT.709's white in some channel (a saturated BT.2020 colour near the peak): the
// colour is dimmed as a whole, which keeps its chromaticity; then clamped to 0..1.
LinearRgb WithinWhite(const LinearRgb& c)
{
    const double largest = std::max({c.r, c.g, c.b});
    if (largest <= 1.0)
        return Clamped(c);
    return Clamped({c.r / largest, c.g / largest, c.b / largest});
}

}  // namespace

RgbFromYcbcr CoefficientsOf(YuvMatrix matrix)
{
    const LumaWeights w = WeightsOf(matrix);
    const double kg = 1.0 - w.kr - w.kb;
    const double crToR = 2.0 * (1.0 - w.kr);
    const double cbToB = 2.0 * (1.0 - w.kb);
    return {crToR, -w.kb * cbToB / kg, -w.kr * crToR / kg, cbToB};
}

LinearRgb NonLinearRgb(const HdrSignal& signal, double y, double cb, double cr)
{
    const double luma = signal.fullRange ? y / 1023.0 : (y - 64.0) / 876.0;
    const double blue = (cb - 512.0) / (signal.fullRange ? 1023.0 : 896.0);
    const double red = (cr - 512.0) / (signal.fullRange ? 1023.0 : 896.0);
    const RgbFromYcbcr k = CoefficientsOf(signal.matrix);
    return Clamped({luma + k.crToR * red, luma + k.cbToG * blue + k.crToG * red, luma + k.cbToB * blue});
}

double LightOf(HdrTransfer transfer, double signal)
{
    signal = std::clamp(signal, 0.0, 1.0);
    switch (transfer) {
    case HdrTransfer::Pq:
        return PqToNits(signal) / HdrSignal::kReferenceWhiteNits;
    case HdrTransfer::Hlg:
        return HdrSignal::kDefaultPeakNits * std::pow(HlgToScene(signal), kHlgSystemGamma) /
               HdrSignal::kReferenceWhiteNits;
    case HdrTransfer::Sdr:
        break;
    }
    return std::pow(signal, kDisplayGamma);
}

double PeakNitsOf(const HdrSignal& signal)
{
    switch (signal.transfer) {
    case HdrTransfer::Pq:
        return signal.peakNits;
    case HdrTransfer::Hlg:
        return HdrSignal::kDefaultPeakNits;
    case HdrTransfer::Sdr:
        break;
    }
    return HdrSignal::kReferenceWhiteNits;
}

double ToneCurve(double signal, double peakNits)
{
    if (signal <= kToneKnee)
        return signal;
    const double peakSignal = std::pow(peakNits / HdrSignal::kReferenceWhiteNits, 1.0 / kDisplayGamma);
    if (peakSignal <= 1.0)
        return std::min(signal, 1.0);
    const double limit = (peakSignal - kToneKnee) / (1.0 - kToneKnee);
    return kToneKnee + (1.0 - kToneKnee) * Shoulder((signal - kToneKnee) / (1.0 - kToneKnee), limit);
}

double ToneScale(double largest, double peakNits)
{
    if (largest <= 0)
        return 1.0;
    const double signal = std::pow(largest, 1.0 / kDisplayGamma);
    if (signal <= kToneKnee)
        return 1.0;
    return std::pow(ToneCurve(signal, peakNits), kDisplayGamma) / largest;
}

LinearRgb Bt709FromBt2020(const LinearRgb& light)
{
    return Times(kBt2020To709, light);
}

double GamutShare(const LinearRgb& c)
{
    const double luminance = Luminance709(c);
    if (luminance <= 1e-12)
        return 1.0;
    return std::min({c.r, c.g, c.b}) / luminance;
}

LinearRgb IntoBt709Gamut(const LinearRgb& light, bool fromBt2020)
{
    return WithinWhite(GamutMapped(light, fromBt2020));
}

LinearRgb GamutMapped(const LinearRgb& light, bool fromBt2020)
{
    const double share = GamutShare(light);
    const auto signalOf = [](double s) { return s < 0 ? -std::pow(-s, 1.0 / kDisplayGamma) : std::pow(s, 1.0 / kDisplayGamma); };
    const double signal = signalOf(share);
    if (signal >= kGamutKnee)
        return light;
    // BT.709 sources only need what lies beyond the edge brought onto it.
    const double lowest = fromBt2020 ? signalOf(kLowestGamutShare) : 0.0;
    const double mapped = kGamutKnee * (1.0 - Shoulder((kGamutKnee - signal) / kGamutKnee, (kGamutKnee - lowest) / kGamutKnee));
    const double newShare = std::pow(std::max(mapped, 0.0), kDisplayGamma);
    // Towards the grey of the same luminance, in light: the mixture keeps the colour's dominant
    // wavelength, and its smallest channel becomes newShare times the luminance.
    const double luminance = Luminance709(light);
    const double mix = (1.0 - newShare) / (1.0 - share);
    return {luminance + mix * (light.r - luminance), luminance + mix * (light.g - luminance),
            luminance + mix * (light.b - luminance)};
}

double Bt1886Signal(double light)
{
    return std::pow(std::clamp(light, 0.0, 1.0), 1.0 / kDisplayGamma);
}

SdrSample Bt709Codes(double r, double g, double b)
{
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return {static_cast<float>(16.0 + 219.0 * y), static_cast<float>(128.0 + 224.0 * (b - y) / 1.8556),
            static_cast<float>(128.0 + 224.0 * (r - y) / 1.5748)};
}

SdrSample MapToSdr(const HdrSignal& signal, double y, double cb, double cr)
{
    const LinearRgb e = NonLinearRgb(signal, y, cb, cr);
    LinearRgb light{LightOf(signal.transfer, e.r), LightOf(signal.transfer, e.g), LightOf(signal.transfer, e.b)};
    const double tone = ToneScale(std::max({light.r, light.g, light.b}), PeakNitsOf(signal));
    light = {light.r * tone, light.g * tone, light.b * tone};
    const LinearRgb shown = IntoBt709Gamut(signal.bt2020Primaries ? Bt709FromBt2020(light) : light,
                                           signal.bt2020Primaries);
    return Bt709Codes(Bt1886Signal(shown.r), Bt1886Signal(shown.g), Bt1886Signal(shown.b));
}
