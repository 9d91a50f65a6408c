// The HDR-to-SDR pass on its own: the tone curve's promises (greys below the knee unchanged,
// reference white and highlights distinct and in order up to the peak), the gamut step (BT.2020
// primaries keep their dominant wavelength, no channel clipped on its own), the tables against
// the exact mapping, a 10-bit ramp without steps, and every vector path against the portable
// code at awkward sizes with guard bytes around the target. The whole road, from an HLG or PQ
// file to a tagged MP4, is in hdr_conversion_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "dsp/VectorPath.h"
#include "hdr/ColourVolume.h"
#include "hdr/HdrToSdrPass.h"

namespace {

HdrSignal SignalOf(HdrTransfer transfer, double peakNits = HdrSignal::kDefaultPeakNits)
{
    HdrSignal signal;
    signal.transfer = transfer;
    signal.peakNits = peakNits;
    return signal;
}

// 10-bit limited-range PQ code of a grey of `nits`.
double PqCode(double nits)
{
    constexpr double m1 = 2610.0 / 16384.0, m2 = 2523.0 / 4096.0 * 128.0;
    constexpr double c1 = 3424.0 / 4096.0, c2 = 2413.0 / 4096.0 * 32.0, c3 = 2392.0 / 4096.0 * 32.0;
    const double y = std::pow(nits / 10000.0, m1);
    return 64.0 + 876.0 * std::pow((c1 + c2 * y) / (1.0 + c3 * y), m2);
}

// A BT.2020 R'G'B' signal (0..1) as 10-bit limited-range codes.
struct Codes {
    double y, cb, cr;
};
Codes Bt2020Codes(double r, double g, double b)
{
    const double y = 0.2627 * r + 0.6780 * g + 0.0593 * b;
    return {64.0 + 876.0 * y, 512.0 + 896.0 * (b - y) / 1.8814, 512.0 + 896.0 * (r - y) / 1.4746};
}

// Limited-range BT.709 codes back to linear light (BT.1886) and on to CIE xy.
struct Xy {
    double x, y;
};
Xy ChromaticityOf(const SdrSample& s)
{
    const double y = (s.y - 16.0) / 219.0;
    const double cb = (s.cb - 128.0) / 224.0;
    const double cr = (s.cr - 128.0) / 224.0;
    const double r = std::pow(std::clamp(y + 1.5748 * cr, 0.0, 1.0), 2.4);
    const double b = std::pow(std::clamp(y + 1.8556 * cb, 0.0, 1.0), 2.4);
    const double g = std::pow(std::clamp((y - 0.2126 * (y + 1.5748 * cr) - 0.0722 * (y + 1.8556 * cb)) / 0.7152, 0.0, 1.0), 2.4);
    const double bigX = 0.4124 * r + 0.3576 * g + 0.1805 * b;
    const double bigY = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double bigZ = 0.0193 * r + 0.1192 * g + 0.9505 * b;
    const double sum = bigX + bigY + bigZ;
    return {bigX / sum, bigY / sum};
}

// The hue angle around D65 in CIE xy, degrees: the dominant wavelength's direction.
double HueAngle(Xy c)
{
    return std::atan2(c.y - 0.3290, c.x - 0.3127) * 180.0 / M_PI;
}

double AngleBetween(double a, double b)
{
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

TEST(HdrToneCurve, GreysBelowTheKneeComeBackAndHighlightsStayInOrder)
{
    // Reference white is 203 nits; SDR code 200 is 0.84 of the signal, below the knee at 0.9.
    const HdrSignal pq = SignalOf(HdrTransfer::Pq, 4000);
    for (const double sdrCode : {30.0, 80.0, 126.0, 180.0, 200.0}) {
        const double light = std::pow((sdrCode - 16.0) / 219.0, 2.4) * HdrSignal::kReferenceWhiteNits;
        EXPECT_NEAR(MapToSdr(pq, PqCode(light), 512, 512).y, sdrCode, 0.1) << sdrCode;
    }
    double previous = MapToSdr(pq, PqCode(HdrSignal::kReferenceWhiteNits), 512, 512).y;
    EXPECT_GT(previous, 220.0);   // white a little below SDR's white, to leave room above it
    EXPECT_LT(previous, 228.0);
    for (const double nits : {400.0, 1000.0, 4000.0}) {
        const double code = MapToSdr(pq, PqCode(nits), 512, 512).y;
        EXPECT_GE(code, previous + 1.0) << nits << " nits";   // a step of at least one level
        EXPECT_LE(code, 235.01) << nits << " nits";
        previous = code;
    }
    // Without side data the peak is 1000 nits: brighter pixels are white.
    EXPECT_NEAR(MapToSdr(SignalOf(HdrTransfer::Pq), PqCode(1000), 512, 512).y, 235.0, 0.01);
    // HLG's reference white (75 %) is 203 nits as well, so it lands where PQ's does.
    EXPECT_NEAR(MapToSdr(SignalOf(HdrTransfer::Hlg), 64 + 876 * 0.75, 512, 512).y,
                MapToSdr(SignalOf(HdrTransfer::Pq), PqCode(203), 512, 512).y, 0.05);
}

TEST(HdrToneCurve, IsMonotoneAndReachesWhiteAtThePeak)
{
    for (const double peak : {203.0, 600.0, 1000.0, 4000.0, 10000.0}) {
        double previous = 0;
        for (double signal = 0; signal <= 5.0; signal += 0.001) {
            const double mapped = ToneCurve(signal, peak);
            ASSERT_GE(mapped, previous - 1e-12) << peak << " " << signal;
            ASSERT_LE(mapped, 1.0) << peak << " " << signal;
            previous = mapped;
        }
        EXPECT_NEAR(ToneCurve(std::pow(peak / HdrSignal::kReferenceWhiteNits, 1 / 2.4), peak), 1.0, 1e-9) << peak;
    }
}

TEST(HdrGamut, Bt2020PrimariesKeepTheirDominantWavelength)
{
    const HdrSignal pq = SignalOf(HdrTransfer::Pq);
    const double level = (PqCode(100) - 64.0) / 876.0;   // the signal of 100 nits
    const struct {
        double r, g, b;
        Xy primary;
    } cases[] = {{level, 0, 0, {0.708, 0.292}}, {0, level, 0, {0.170, 0.797}}, {0, 0, level, {0.131, 0.046}}};
    for (const auto& c : cases) {
        const Codes codes = Bt2020Codes(c.r, c.g, c.b);
        const SdrSample shown = MapToSdr(pq, codes.y, codes.cb, codes.cr);
        EXPECT_LT(AngleBetween(HueAngle(ChromaticityOf(shown)), HueAngle(c.primary)), 1.0)
            << c.primary.x << "," << c.primary.y;
        // In range: nothing left for a player to clip.
        EXPECT_GE(shown.y, 16.0f);
        EXPECT_LE(shown.y, 235.5f);
    }
}

TEST(HdrGamut, ColoursWellInsideBt709AreLeftAlone)
{
    // A skin tone and a muted sky, BT.709 colours carried in BT.2020: the mapping gives them
    // back as BT.709 codes of the same light.
    const HdrSignal pq = SignalOf(HdrTransfer::Pq);
    const LinearRgb colours709[] = {{0.55, 0.35, 0.25}, {0.30, 0.45, 0.65}};
    for (const LinearRgb& c : colours709) {
        const double r = 0.627404 * c.r + 0.329283 * c.g + 0.043313 * c.b;
        const double g = 0.069097 * c.r + 0.919540 * c.g + 0.011362 * c.b;
        const double b = 0.016391 * c.r + 0.088013 * c.g + 0.895595 * c.b;
        const auto signal = [](double light) { return (PqCode(light * 203.0) - 64.0) / 876.0; };
        const Codes codes = Bt2020Codes(signal(r), signal(g), signal(b));
        const SdrSample shown = MapToSdr(pq, codes.y, codes.cb, codes.cr);
        const SdrSample expected = Bt709Codes(std::pow(c.r, 1 / 2.4), std::pow(c.g, 1 / 2.4), std::pow(c.b, 1 / 2.4));
        EXPECT_NEAR(shown.y, expected.y, 0.5);
        EXPECT_NEAR(shown.cb, expected.cb, 0.5);
        EXPECT_NEAR(shown.cr, expected.cr, 0.5);
    }
}

TEST(HdrPass, BlockColoursFollowTheExactMapping)
{
    for (const HdrTransfer transfer : {HdrTransfer::Pq, HdrTransfer::Hlg, HdrTransfer::Sdr}) {
        CHdrToSdrPass pass;
        pass.Prepare(SignalOf(transfer, 1500));
        std::mt19937 random(5);
        std::uniform_real_distribution<double> unit(0, 1);
        double worst = 0;
        int beyondHalf = 0;
        for (int i = 0; i < 200000; ++i) {
            const Codes c = Bt2020Codes(unit(random), unit(random), unit(random));
            const int sum = static_cast<int>(std::lround(4 * c.y));
            const int cb = static_cast<int>(std::lround(c.cb));
            const int cr = static_cast<int>(std::lround(c.cr));
            const SdrSample exact = MapToSdr(pass.Signal(), sum / 4.0, cb, cr);
            const CHdrToSdrPass::Output table = pass.BlockColour(sum, cb, cr);
            const double error = std::max({std::fabs(double{exact.y} - table.y), std::fabs(double{exact.cb} - table.cb),
                                           std::fabs(double{exact.cr} - table.cr)});
            worst = std::max(worst, error);
            beyondHalf += error > 0.5 ? 1 : 0;
        }
        // The tables' steps are a fraction of a level wherever the light goes; only colours at
        // the far edge of BT.2020, where a channel rises steeply from black, come near a level.
        EXPECT_LT(worst, 1.5) << static_cast<int>(transfer);
        EXPECT_LT(beyondHalf, 40) << static_cast<int>(transfer);
    }
}

TEST(HdrPass, DarkColoursStayDark)
{
    // Near black a little chroma gives a BT.2020 colour with channels beyond BT.709 that is too
    // dark to map: it must come out black-ish, never lit.
    for (const HdrTransfer transfer : {HdrTransfer::Pq, HdrTransfer::Hlg, HdrTransfer::Sdr}) {
        CHdrToSdrPass pass;
        pass.Prepare(SignalOf(transfer));
        for (int luma = 56; luma <= 72; luma += 2)
            for (int cb = 500; cb <= 524; ++cb)
                for (int cr = 500; cr <= 524; ++cr) {
                    const CHdrToSdrPass::Output out = pass.BlockColour(4 * luma, cb, cr);
                    ASSERT_LT(out.y, 24.0f) << luma << " " << cb << " " << cr;
                    ASSERT_NEAR(out.cb, 128.0f, 12.0f) << luma << " " << cb << " " << cr;
                    ASSERT_NEAR(out.cr, 128.0f, 12.0f) << luma << " " << cb << " " << cr;
                }
    }
}

struct Picture {
    int width, height;
    std::vector<std::uint16_t> planes[3];
    int strides[3];

    Picture(int width, int height) : width(width), height(height)
    {
        for (int p = 0; p < 3; ++p) {
            const int w = p ? (width + 1) / 2 : width;
            const int h = p ? (height + 1) / 2 : height;
            strides[p] = (w + 13) * 2;   // padded rows, an odd number of samples
            planes[p].assign(static_cast<std::size_t>(strides[p] / 2) * h, 0);
        }
    }
    const std::uint16_t* Plane(int p) const { return planes[p].data(); }
};

struct Output {
    static constexpr std::uint8_t kGuard = 0xa5;
    int strides[3];
    std::vector<std::uint8_t> planes[3];

    Output(int width, int height)
    {
        for (int p = 0; p < 3; ++p) {
            const int w = p ? (width + 1) / 2 : width;
            const int h = p ? (height + 1) / 2 : height;
            strides[p] = w + 7;
            planes[p].assign(static_cast<std::size_t>(strides[p]) * h + 64, kGuard);
        }
    }
    std::uint8_t* Plane(int p) { return planes[p].data() + 32; }
};

TEST(HdrPass, TenBitRampHasNoStepsLargerThanALevel)
{
    for (const HdrTransfer transfer : {HdrTransfer::Pq, HdrTransfer::Hlg}) {
        CHdrToSdrPass pass;
        pass.Prepare(SignalOf(transfer));
        const int width = 1024;
        Picture ramp(width, 2);
        for (int x = 0; x < width; ++x)
            ramp.planes[0][static_cast<std::size_t>(x)] = ramp.planes[0][static_cast<std::size_t>(ramp.strides[0] / 2 + x)] =
                static_cast<std::uint16_t>(std::clamp(x, 64, 940));
        std::fill(ramp.planes[1].begin(), ramp.planes[1].end(), 512);
        std::fill(ramp.planes[2].begin(), ramp.planes[2].end(), 512);
        Output out(width, 2);
        const std::uint16_t* source[3] = {ramp.Plane(0), ramp.Plane(1), ramp.Plane(2)};
        std::uint8_t* target[3] = {out.Plane(0), out.Plane(1), out.Plane(2)};
        pass.Convert(source, ramp.strides, width, 2, target, out.strides);
        for (int x = 1; x < width; ++x) {
            const int step = out.Plane(0)[x] - out.Plane(0)[x - 1];
            ASSERT_GE(step, 0) << x;
            ASSERT_LE(step, 1) << x;
        }
        EXPECT_EQ(out.Plane(0)[0], 16);
        EXPECT_EQ(out.Plane(1)[0], 128);
    }
}

TEST(HdrPass, EveryPathGivesThePortableBytes)
{
    const VectorPath paths[] = {VectorPath::Sse2, VectorPath::Avx2, VectorPath::Avx512};
    const struct {
        HdrTransfer transfer;
        bool fullRange;
        int width, height;
    } cases[] = {{HdrTransfer::Pq, false, 1, 1},    {HdrTransfer::Hlg, false, 17, 3},  {HdrTransfer::Sdr, true, 33, 5},
                 {HdrTransfer::Pq, true, 64, 8},    {HdrTransfer::Hlg, true, 95, 9},   {HdrTransfer::Pq, false, 250, 31}};
    for (const auto& c : cases) {
        HdrSignal signal = SignalOf(c.transfer, 2000);
        signal.fullRange = c.fullRange;
        CHdrToSdrPass pass;
        pass.Prepare(signal);
        Picture picture(c.width, c.height);
        std::mt19937 random(static_cast<unsigned>(c.width * 31 + c.height));
        for (int p = 0; p < 3; ++p)
            for (auto& sample : picture.planes[p])   // beyond 10 bits too: they count as 1023
                sample = static_cast<std::uint16_t>(p == 0 ? random() % 1100 : 300 + random() % 800);
        const std::uint16_t* source[3] = {picture.Plane(0), picture.Plane(1), picture.Plane(2)};
        Output expected(c.width, c.height);
        std::uint8_t* expectedPlanes[3] = {expected.Plane(0), expected.Plane(1), expected.Plane(2)};
        ASSERT_TRUE(pass.ConvertOn(VectorPath::Portable, source, picture.strides, c.width, c.height, expectedPlanes,
                                   expected.strides));
        for (int p = 0; p < 3; ++p) {   // nothing written outside the picture
            const int w = p ? (c.width + 1) / 2 : c.width;
            const int h = p ? (c.height + 1) / 2 : c.height;
            for (std::size_t i = 0; i < expected.planes[p].size(); ++i) {
                const long offset = static_cast<long>(i) - 32;
                const bool inside = offset >= 0 && offset / expected.strides[p] < h && offset % expected.strides[p] < w;
                if (!inside) {
                    ASSERT_EQ(expected.planes[p][i], Output::kGuard) << p << " " << offset;
                }
            }
        }
        for (const VectorPath path : paths) {
            if (!CHdrToSdrPass::PathAvailable(path))
                continue;
            Output got(c.width, c.height);
            std::uint8_t* planes[3] = {got.Plane(0), got.Plane(1), got.Plane(2)};
            ASSERT_TRUE(pass.ConvertOn(path, source, picture.strides, c.width, c.height, planes, got.strides));
            for (int p = 0; p < 3; ++p)
                EXPECT_EQ(got.planes[p], expected.planes[p]) << static_cast<int>(path) << " plane " << p << " "
                                                              << c.width << "x" << c.height;
        }
    }
}

}  // namespace
