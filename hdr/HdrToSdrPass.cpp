// The tables and the walk over the blocks; see HdrToSdrPass.h. The portable and the AVX2 code
// do the same single-precision operations in the same order (no fused multiply-adds), so that
// they give the same bytes.
#include "hdr/HdrToSdrPass.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>

#include "dsp/VectorTargets.h"
#include "hdr/ColourVolume.h"

namespace {

using Tables = CHdrToSdrPass::Tables;
// The linear tables hold kSteps + 1 entries, so that position 1.0 has an entry of its own.
constexpr int kSteps = CHdrToSdrPass::kTableSteps;
// B' - Y' reaches at most 1 - 0.0722 = 0.9278, half of 1.8556, so the scaled difference spans
// -112..112 around code 128. The scale for Cr follows in the same way from 1 - 0.2126.
constexpr float kCbScale = static_cast<float>(224.0 / 1.8556);
constexpr float kCrScale = static_cast<float>(224.0 / 1.5748);
// Linear light, BT.2020 to BT.709. Each row sums to 1 within about a millionth, so equal channels
// stay equal and grey stays grey.
constexpr float kToBt709[3][3] = {{1.660491f, -0.587641f, -0.072850f},
                                  {-0.124550f, 1.132900f, -0.008349f},
                                  {-0.018151f, -0.100579f, 1.118730f}};

// Reads a table whose entries lie evenly over 0..1, without interpolation: the position is cut
// down to the entry at or below it.
inline float At(const float* table, float position)
{
    // Saturated codes can push R'G'B' outside 0..1; without the clamp the index would leave the
    // table.
    const float clamped = std::min(std::max(position, 0.0f), 1.0f);
    return table[static_cast<int>(clamped * static_cast<float>(kSteps))];
}

// Light spans many octaves, so its tables are read by the float's own exponent and top
// mantissa bits: the same relative step (1/512) from 2^-24 up to 1, no root to take.
constexpr int kLogShift = 23 - 9;
// The bits of 2^-24 as a float. Subtracting them makes the index start at 0 there and grow by 512
// with each doubling: light 0.5 gives 23 * 512 = 11776, light 1 gives 24 * 512 = 12288, the last
// entry.
constexpr std::int32_t kLogLowBits = (127 - 24) << 23;
constexpr int kLogEntries = 24 * 512 + 1;

// Negative light (a channel beyond BT.709 in a colour too dark to map) reads the first entry:
// as an integer a negative float is below every positive one.
inline int LogIndex(float light)
{
    // Both ends are limited before the subtraction: light above 1 reads as 1, anything below 2^-24
    // as 2^-24, so the difference is never negative.
    const std::int32_t bits = std::max(std::bit_cast<std::int32_t>(std::min(light, 1.0f)), kLogLowBits);
    // Light capped at 1 already stays within the table; this second limit holds for a NaN, which
    // passes std::min unchanged and has larger bits than 1.
    return std::min((bits - kLogLowBits) >> kLogShift, kLogEntries - 1);
}

inline float AtLight(const float* table, float light)
{
    return table[LogIndex(light)];
}

// The light each log-table entry stands for: the middle of its step.
double LightOfEntry(int entry)
{
    // Half a step is added to the entry's lower end. For the last entry that gives 1 + 1/1024,
    // which is why those who fill or search the tables cap the result at 1.
    return static_cast<double>(std::bit_cast<float>(kLogLowBits + (entry << kLogShift) + (1 << (kLogShift - 1))));
}

// A sample beyond ten bits (a scaler's overshoot, a damaged picture) counts as the largest.
inline int TenBits(std::uint16_t sample)
{
    // The limit also keeps table indexes valid: greyLuma has 1024 entries, and four samples add up
    // to at most 4092, the last index of greyLumaQuarter.
    return std::min<int>(sample, 1023);
}

// Rounds to nearest by adding a half and truncating. Clamping comes first, so truncation never
// sees a negative number and 255 becomes 255.5, still byte 255.
inline std::uint8_t ToByte(float v)
{
    return static_cast<std::uint8_t>(static_cast<int>(std::min(std::max(v, 0.0f), 255.0f) + 0.5f));
}

// The gamut step of ColourVolume.cpp in single precision. A colour whose gamut share S is below
// the knee's gets its share's signal (the table holds light up to 1, shares reach -1.23, so the
// table is read at 0.8 |S|) through the shoulder, and the new share from the knee table.
constexpr float kKneeSignal = static_cast<float>(kGamutKnee);
// The knee as a share of light, about 0.006. Comparing shares with it directly spares most colours
// the way through the signal domain.
const float kKneeShare = static_cast<float>(std::pow(kGamutKnee, 2.4));
// The largest magnitude, 1.23, becomes 0.984 and so fits a table that ends at 1.
constexpr float kShareReading = 0.8f;
// Undoes the 0.8 after the table's root: (0.8 S)^(1/2.4) * 1.25^(1/2.4) = S^(1/2.4).
const float kShareSignalScale = static_cast<float>(std::pow(1.25, 1.0 / 2.4));
// How far the lowest share lies below the knee, in units of the knee: (0.12 + 1.09) / 0.12, about
// 10.08. The shoulder reaches exactly 1 there.
const float kShoulderLimit =
    static_cast<float>((kGamutKnee + std::pow(-kLowestGamutShare, 1.0 / 2.4)) / kGamutKnee);
// With this factor the curve y (1 + y / L^2) / (1 + y) gives 1 at y = L, the limit.
const float kInverseLimitSquared = 1.0f / (kShoulderLimit * kShoulderLimit);
// Darker than this, a colour's share says nothing.
constexpr float kDarkest = 1e-6f;

// Mixes a BT.709 colour in light with the grey of its own luminance until its smallest channel has
// the new share. Colours at or above the knee, or too dark to judge, are left untouched, negative
// channels included.
inline void IntoGamut(const Tables& t, float& r, float& g, float& b)
{
    const float luminance = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    // Written as a negation so that a NaN returns as well; it also keeps the division below away
    // from zero and negative luminance.
    if (!(luminance > kDarkest))
        return;
    const float share = std::min(std::min(r, g), b) / luminance;
    if (!(share < kKneeShare))
        return;
    // The table knows only positive light, so the root is taken of the magnitude and the sign is
    // put back afterwards.
    const float magnitude = AtLight(t.bt1886, std::fabs(share) * kShareReading) * kShareSignalScale;
    const float signal = share < 0.0f ? -magnitude : magnitude;
    // The distance below the knee in units of the knee: 0 at the knee, 1 for a colour on BT.709's
    // edge, about 10.08 for the lowest share.
    const float y = (kKneeSignal - signal) * (1.0f / kKneeSignal);
    // The curve leaves the knee with slope 1, so there is no visible bend. On BT.709's edge y = 1
    // gives about 0.505; the new signal share is then 0.495 * 0.12, about 0.059. The cap at 1
    // keeps shares beyond the limit on the gamut's edge.
    const float shoulder = std::min(y * (1.0f + y * kInverseLimitSquared) / (1.0f + y), 1.0f);
    const float newShare = At(t.kneeShare, 1.0f - shoulder);
    // Chosen so that the smallest channel, share * luminance, lands on newShare * luminance. The
    // divisor cannot come near zero, as the share is below the knee here.
    const float mix = (1.0f - newShare) / (1.0f - share);
    // The luminance weights add up to 1, so moving all three channels towards the luminance by one
    // factor leaves the luminance as it was.
    r = luminance + mix * (r - luminance);
    g = luminance + mix * (g - luminance);
    b = luminance + mix * (b - luminance);
}

// The colour of one 2x2 block as unrounded 8-bit codes, from the sum of its four luma codes and
// its chroma. Prepare calls it to fill greyLumaQuarter, so it must not read that table.
// ColoursAvx2 repeats its arithmetic step by step; a change to one needs the same change in the
// other.
CHdrToSdrPass::Output ColourOfBlock(const Tables& t, int lumaSum, int cb, int cr)
{
    const float mean = static_cast<float>(lumaSum) * 0.25f;
    const float luma = (mean - t.lumaOffset) * t.lumaScale;
    // 512 is the neutral code in both ranges. With limited range the scale is 1/896, so code 960
    // gives 448 / 896 = 0.5.
    const float blue = (static_cast<float>(cb) - 512.0f) * t.chromaScale;
    const float red = (static_cast<float>(cr) - 512.0f) * t.chromaScale;
    float r = At(t.light, luma + t.crToR * red);
    float g = At(t.light, luma + t.cbToG * blue + t.crToG * red);
    float b = At(t.light, luma + t.cbToB * blue);
    // Light is relative to reference white and can exceed 1, while the log tables end at 1; the
    // tone table is therefore indexed by the share of the largest light the transfer can give.
    const float largestShare = std::max(std::max(r, g), b) * t.inverseLargestLight;
    if (largestShare >= t.toneKnee) {
        const float tone = AtLight(t.toneScale, largestShare);
        // One factor for all three channels keeps their ratios.
        r = r * tone, g = g * tone, b = b * tone;
    }
    // Only BT.2020 colours can fall outside BT.709 here: with BT.709 primaries the light table
    // gives no negative channel.
    if (t.bt2020) {
        const float r709 = kToBt709[0][0] * r + kToBt709[0][1] * g + kToBt709[0][2] * b;
        const float g709 = kToBt709[1][0] * r + kToBt709[1][1] * g + kToBt709[1][2] * b;
        const float b709 = kToBt709[2][0] * r + kToBt709[2][1] * g + kToBt709[2][2] * b;
        r = r709, g = g709, b = b709;
        // Must come after the change of primaries, as the share is defined on BT.709 channels.
        IntoGamut(t, r, g, b);
    }
    const float largest = std::max(std::max(r, g), b);
    // A channel can still lie above 1 after the change of primaries. Dividing all three keeps the
    // hue, where the table's own cap would cut one channel alone: (1.25, 0.5, 0.25) becomes (1,
    // 0.4, 0.2).
    if (largest > 1.0f)
        r = r / largest, g = g / largest, b = b / largest;
    const float rs = AtLight(t.bt1886, r);
    const float gs = AtLight(t.bt1886, g);
    const float bs = AtLight(t.bt1886, b);
    // Luma is weighted from the gamma-coded signals, not from light, as Y'CbCr requires.
    const float y = 0.2126f * rs + 0.7152f * gs + 0.0722f * bs;
    return {16.0f + 219.0f * y, 128.0f + (bs - y) * kCbScale, 128.0f + (rs - y) * kCrScale};
}

// The rows one line of blocks reads and writes: two of luma, one each of Cb and Cr. For a last odd
// row both luma pointers are the same.
struct Rows {
    const std::uint16_t* luma[2];
    const std::uint16_t* cb;
    const std::uint16_t* cr;
    std::uint8_t* lumaOut[2];
    std::uint8_t* cbOut;
    std::uint8_t* crOut;
};

// One block; a last odd row or column is read twice and written twice, with the same values.
void ConvertBlock(const Tables& t, const Rows& at, int column, int width)
{
    const int x0 = 2 * column;
    // With an odd width the last block has one column: at width 5, column 2 gives x0 = 4 and x1 =
    // 4.
    const int x1 = std::min(x0 + 1, width - 1);
    const int y00 = TenBits(at.luma[0][x0]), y01 = TenBits(at.luma[0][x1]);
    const int y10 = TenBits(at.luma[1][x0]), y11 = TenBits(at.luma[1][x1]);
    const int sum = y00 + y01 + y10 + y11;
    const CHdrToSdrPass::Output colour = ColourOfBlock(t, sum, TenBits(at.cb[column]), TenBits(at.cr[column]));
    // The tone of a coloured block differs from that of a grey with the same mean luma. Only this
    // difference is taken per block; each pixel keeps its own place on the grey curve, so detail
    // inside the block survives although colour is worked out once for four pixels.
    const float offset = colour.y - t.greyLumaQuarter[sum];
    at.lumaOut[0][x0] = ToByte(t.greyLuma[y00] + offset);
    at.lumaOut[0][x1] = ToByte(t.greyLuma[y01] + offset);
    at.lumaOut[1][x0] = ToByte(t.greyLuma[y10] + offset);
    at.lumaOut[1][x1] = ToByte(t.greyLuma[y11] + offset);
    at.cbOut[column] = ToByte(colour.cb);
    at.crOut[column] = ToByte(colour.cr);
}

// Serves as the path for every processor and finishes the columns the AVX2 loop leaves over.
void ConvertBlocksPortable(const Tables& t, const Rows& at, int firstColumn, int endColumn, int width)
{
    for (int column = firstColumn; column < endColumn; ++column)
        ConvertBlock(t, at, column, width);
}

#ifdef QUILLMAR_HAS_AVX2
#define QUILLMAR_HDR_PASS_AVX2 1

struct VectorTables {
    __m256 zero, one, steps, half, top;
};

// Eight reads like At: the conversion truncates as the scalar cast does, and 4 is the size of a
// float in bytes.
QUILLMAR_INLINE_AVX2 __m256 AtAvx2(const float* table, __m256 position, const VectorTables& v)
{
    const __m256 clamped = _mm256_min_ps(_mm256_max_ps(position, v.zero), v.one);
    return _mm256_i32gather_ps(table, _mm256_cvttps_epi32(_mm256_mul_ps(clamped, v.steps)), 4);
}

// Eight reads like LogIndex and AtLight. The maximum is taken on signed integers, so negative
// floats fall to the first entry here too.
QUILLMAR_INLINE_AVX2 __m256 AtLightAvx2(const float* table, __m256 light, const VectorTables& v)
{
    const __m256i low = _mm256_set1_epi32(kLogLowBits);
    const __m256i bits = _mm256_max_epi32(_mm256_castps_si256(_mm256_min_ps(light, v.one)), low);
    const __m256i index = _mm256_srai_epi32(_mm256_sub_epi32(bits, low), kLogShift);
    return _mm256_i32gather_ps(table, _mm256_min_epi32(index, _mm256_set1_epi32(kLogEntries - 1)), 4);
}

QUILLMAR_INLINE_AVX2 __m256 Mul(__m256 a, __m256 b)
{
    return _mm256_mul_ps(a, b);
}

QUILLMAR_INLINE_AVX2 __m256 Add(__m256 a, __m256 b)
{
    return _mm256_add_ps(a, b);
}

QUILLMAR_INLINE_AVX2 __m256 Set(float x)
{
    return _mm256_set1_ps(x);
}

// a0 x + a1 y + a2 z, summed left to right as the portable code does.
QUILLMAR_INLINE_AVX2 __m256 Dot(const float (&a)[3], __m256 x, __m256 y, __m256 z)
{
    return Add(Add(Mul(Set(a[0]), x), Mul(Set(a[1]), y)), Mul(Set(a[2]), z));
}

// Clamps, adds a half and truncates in the order of ToByte, so that both round alike.
QUILLMAR_INLINE_AVX2 __m256i RoundedAvx2(__m256 value, const VectorTables& v)
{
    return _mm256_cvttps_epi32(Add(_mm256_min_ps(_mm256_max_ps(value, v.zero), v.top), v.half));
}

// Groups of eight blocks whose colours are worked out side by side: each table read waits
// long for its gather, and the two groups' reads overlap.
constexpr int kGroups = 2;
using Lanes = __m256[kGroups];

// Reads for both groups before any result is used, which is what lets the gathers overlap.
QUILLMAR_INLINE_AVX2 void AtAvx2(const float* table, const Lanes& position, Lanes& out, const VectorTables& v)
{
    for (int k = 0; k < kGroups; ++k)
        out[k] = AtAvx2(table, position[k], v);
}

QUILLMAR_INLINE_AVX2 void AtLightAvx2(const float* table, const Lanes& light, Lanes& out, const VectorTables& v)
{
    for (int k = 0; k < kGroups; ++k)
        out[k] = AtLightAvx2(table, light[k], v);
}

// IntoGamut for eight colours. A lane cannot return early, so every lane is computed and the mask
// decides at the end which results count.
QUILLMAR_INLINE_AVX2 void IntoGamutAvx2(const Tables& t, __m256& r, __m256& g, __m256& b, const VectorTables& v)
{
    const float weights[3] = {0.2126f, 0.7152f, 0.0722f};
    const __m256 luminance = Dot(weights, r, g, b);
    const __m256 share = _mm256_div_ps(_mm256_min_ps(_mm256_min_ps(r, g), b), luminance);
    // Ordered comparisons are false for NaN, like the negated tests of the portable code. Lanes
    // with zero luminance divide by zero above, but this mask drops them.
    const __m256 act = _mm256_and_ps(_mm256_cmp_ps(luminance, Set(kDarkest), _CMP_GT_OQ),
                                     _mm256_cmp_ps(share, Set(kKneeShare), _CMP_LT_OQ));
    // Pictures are often wholly inside the gamut, and then the two gathers below are spared.
    if (_mm256_movemask_ps(act) == 0)
        return;
    // Negative zero has only the sign bit set: and-not with it gives the magnitude, exclusive or
    // flips the sign.
    const __m256 signBit = Set(-0.0f);
    const __m256 magnitude =
        Mul(AtLightAvx2(t.bt1886, Mul(_mm256_andnot_ps(signBit, share), Set(kShareReading)), v), Set(kShareSignalScale));
    const __m256 negative = _mm256_cmp_ps(share, v.zero, _CMP_LT_OQ);
    const __m256 signal = _mm256_blendv_ps(magnitude, _mm256_xor_ps(magnitude, signBit), negative);
    const __m256 y = Mul(_mm256_sub_ps(Set(kKneeSignal), signal), Set(1.0f / kKneeSignal));
    const __m256 shoulder =
        _mm256_min_ps(_mm256_div_ps(Mul(y, Add(v.one, Mul(y, Set(kInverseLimitSquared)))), Add(v.one, y)), v.one);
    const __m256 newShare = AtAvx2(t.kneeShare, _mm256_sub_ps(v.one, shoulder), v);
    const __m256 mix = _mm256_div_ps(_mm256_sub_ps(v.one, newShare), _mm256_sub_ps(v.one, share));
    // Lanes outside the mask keep their original channels, whatever the arithmetic gave for them.
    r = _mm256_blendv_ps(r, Add(luminance, Mul(mix, _mm256_sub_ps(r, luminance))), act);
    g = _mm256_blendv_ps(g, Add(luminance, Mul(mix, _mm256_sub_ps(g, luminance))), act);
    b = _mm256_blendv_ps(b, Add(luminance, Mul(mix, _mm256_sub_ps(b, luminance))), act);
}

// kGroups x 8 block colours from their luma sums, Cb and Cr.
QUILLMAR_TARGET_AVX2 void ColoursAvx2(const Tables& t, const VectorTables& v, const __m256i (&lumaSum)[kGroups],
                                      const Lanes& cb, const Lanes& cr, Lanes& outY, Lanes& outCb, Lanes& outCr)
{
    Lanes luma, blue, red, position, r, g, b;
    for (int k = 0; k < kGroups; ++k) {
        const __m256 mean = Mul(_mm256_cvtepi32_ps(lumaSum[k]), Set(0.25f));
        luma[k] = Mul(_mm256_sub_ps(mean, Set(t.lumaOffset)), Set(t.lumaScale));
        blue[k] = Mul(_mm256_sub_ps(cb[k], Set(512.0f)), Set(t.chromaScale));
        red[k] = Mul(_mm256_sub_ps(cr[k], Set(512.0f)), Set(t.chromaScale));
    }
    // Each channel's positions are prepared for both groups first and then read together.
    for (int k = 0; k < kGroups; ++k)
        position[k] = Add(luma[k], Mul(Set(t.crToR), red[k]));
    AtAvx2(t.light, position, r, v);
    for (int k = 0; k < kGroups; ++k)
        position[k] = Add(Add(luma[k], Mul(Set(t.cbToG), blue[k])), Mul(Set(t.crToG), red[k]));
    AtAvx2(t.light, position, g, v);
    for (int k = 0; k < kGroups; ++k)
        position[k] = Add(luma[k], Mul(Set(t.cbToB), blue[k]));
    AtAvx2(t.light, position, b, v);
    Lanes factor;
    // Below the knee the tone table holds 1: most pictures need no read of it at all.
    int aboveKnee = 0;
    // Here `position` becomes the share of the largest light, the index for the tone table.
    for (int k = 0; k < kGroups; ++k) {
        position[k] = Mul(_mm256_max_ps(_mm256_max_ps(r[k], g[k]), b[k]), Set(t.inverseLargestLight));
        aboveKnee |= _mm256_movemask_ps(_mm256_cmp_ps(position[k], Set(t.toneKnee), _CMP_GE_OQ));
    }
    // One lane above the knee makes all sixteen read the table. The others then get exactly 1, as
    // ToneKneeShare sets the knee by the table's own entries, so the result matches the portable
    // branch.
    if (aboveKnee != 0) {
        AtLightAvx2(t.toneScale, position, factor, v);
        for (int k = 0; k < kGroups; ++k)
            r[k] = Mul(r[k], factor[k]), g[k] = Mul(g[k], factor[k]), b[k] = Mul(b[k], factor[k]);
    }
    if (t.bt2020) {
        for (int k = 0; k < kGroups; ++k) {
            const __m256 r709 = Dot(kToBt709[0], r[k], g[k], b[k]);
            const __m256 g709 = Dot(kToBt709[1], r[k], g[k], b[k]);
            const __m256 b709 = Dot(kToBt709[2], r[k], g[k], b[k]);
            r[k] = r709, g[k] = g709, b[k] = b709;
            IntoGamutAvx2(t, r[k], g[k], b[k], v);
        }
    }
    Lanes rs, gs, bs;
    for (int k = 0; k < kGroups; ++k) {
        const __m256 largest = _mm256_max_ps(_mm256_max_ps(r[k], g[k]), b[k]);
        // The division runs in all lanes, and a black one gives NaN; the blend takes the quotient
        // only where the largest channel is above 1.
        const __m256 dim = _mm256_cmp_ps(largest, v.one, _CMP_GT_OQ);
        r[k] = _mm256_blendv_ps(r[k], _mm256_div_ps(r[k], largest), dim);
        g[k] = _mm256_blendv_ps(g[k], _mm256_div_ps(g[k], largest), dim);
        b[k] = _mm256_blendv_ps(b[k], _mm256_div_ps(b[k], largest), dim);
    }
    AtLightAvx2(t.bt1886, r, rs, v);
    AtLightAvx2(t.bt1886, g, gs, v);
    AtLightAvx2(t.bt1886, b, bs, v);
    const float weights[3] = {0.2126f, 0.7152f, 0.0722f};
    for (int k = 0; k < kGroups; ++k) {
        const __m256 y = Dot(weights, rs[k], gs[k], bs[k]);
        outY[k] = Add(Set(16.0f), Mul(Set(219.0f), y));
        outCb[k] = Add(Set(128.0f), Mul(_mm256_sub_ps(bs[k], y), Set(kCbScale)));
        outCr[k] = Add(Set(128.0f), Mul(_mm256_sub_ps(rs[k], y), Set(kCrScale)));
    }
}

// Sixteen pixels of one row: the grey curve plus their blocks' offsets, as bytes.
QUILLMAR_TARGET_AVX2 void LumaRowAvx2(const Tables& t, const VectorTables& v, __m256i samples, __m256 offset,
                                      std::uint8_t* out)
{
    // The samples index greyLuma directly, so the caller must have limited them to 1023.
    const __m256i low = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(samples));
    const __m256i high = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(samples, 1));
    // A block covers two columns, so each offset is doubled: the first four blocks serve pixels 0
    // to 7, the last four pixels 8 to 15.
    const __m256 lowOffsets = _mm256_permutevar8x32_ps(offset, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
    const __m256 highOffsets = _mm256_permutevar8x32_ps(offset, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7));
    const __m256i first = RoundedAvx2(Add(_mm256_i32gather_ps(t.greyLuma, low, 4), lowOffsets), v);
    const __m256i second = RoundedAvx2(Add(_mm256_i32gather_ps(t.greyLuma, high, 4), highOffsets), v);
    // The pack works within 128-bit halves and leaves the quarters in the order first low, second
    // low, first high, second high; 0xd8 swaps the middle two back into pixel order.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), 0xd8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
}

QUILLMAR_INLINE_AVX2 void StoreEightBytes(__m256i values, std::uint8_t* out)
{
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(values), _mm256_extracti128_si256(values, 1));
    // Only the low eight bytes are stored, so nothing is written past the eighth block.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

// `mask` is an upper limit, not a bit mask: samples above 1023 become 1023, as in TenBits.
QUILLMAR_INLINE_AVX2 __m256 ChromaAvx2(const std::uint16_t* at, __m128i mask)
{
    const __m128i samples = _mm_min_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), mask);
    return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(samples));
}

// Eight blocks at a time where sixteen whole columns of two rows are there, the rest portably.
QUILLMAR_TARGET_AVX2 void ConvertBlocksAvx2(const Tables& t, const Rows& at, int firstColumn, int endColumn,
                                            int width)
{
    const VectorTables v{_mm256_setzero_ps(), Set(1.0f), Set(static_cast<float>(kSteps)), Set(0.5f), Set(255.0f)};
    const __m256i tenBits = _mm256_set1_epi16(1023);
    const __m128i tenBitsHalf = _mm_set1_epi16(1023);
    const __m256i pairs = _mm256_set1_epi16(1);
    int column = firstColumn;
    // The same pointer twice means a last odd row, which is left to the portable code.
    const bool twoRows = at.luma[0] != at.luma[1];
    constexpr int kBlocks = 8 * kGroups;
    // The test on the width keeps the loads off a missing last column, which the chroma count
    // alone would not show. Width 31 has 16 blocks but no 32 luma columns, so all go the portable
    // way; width 35 does 16 blocks here and the last 2 portably.
    for (; twoRows && column + kBlocks <= endColumn && 2 * column + 2 * kBlocks <= width; column += kBlocks) {
        __m256i row0[kGroups], row1[kGroups], sums[kGroups];
        Lanes cb, cr, y, cbOut, crOut;
        for (int k = 0; k < kGroups; ++k) {
            const int x = 2 * (column + 8 * k);
            row0[k] = _mm256_min_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at.luma[0] + x)), tenBits);
            row1[k] = _mm256_min_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at.luma[1] + x)), tenBits);
            // Multiplying by 1 and adding neighbours gives the sum of each horizontal pair in 32
            // bits; both rows together make the block's sum of four, the index for
            // greyLumaQuarter.
            sums[k] = _mm256_add_epi32(_mm256_madd_epi16(row0[k], pairs), _mm256_madd_epi16(row1[k], pairs));
            cb[k] = ChromaAvx2(at.cb + column + 8 * k, tenBitsHalf);
            cr[k] = ChromaAvx2(at.cr + column + 8 * k, tenBitsHalf);
        }
        ColoursAvx2(t, v, sums, cb, cr, y, cbOut, crOut);
        for (int k = 0; k < kGroups; ++k) {
            const int x = 2 * (column + 8 * k);
            const __m256 offset = _mm256_sub_ps(y[k], _mm256_i32gather_ps(t.greyLumaQuarter, sums[k], 4));
            LumaRowAvx2(t, v, row0[k], offset, at.lumaOut[0] + x);
            LumaRowAvx2(t, v, row1[k], offset, at.lumaOut[1] + x);
            StoreEightBytes(RoundedAvx2(cbOut[k], v), at.cbOut + column + 8 * k);
            StoreEightBytes(RoundedAvx2(crOut[k], v), at.crOut + column + 8 * k);
        }
    }
    // Continues at the first column not yet done, which is firstColumn itself if the loop never
    // ran.
    ConvertBlocksPortable(t, at, column, endColumn, width);
}
#endif

using BlockRun = void (*)(const Tables&, const Rows&, int, int, int);

// A null entry is a path without code here: PathAvailable answers false for it and ConvertOn
// refuses it.
const VectorPaths<BlockRun> kPaths = {
    ConvertBlocksPortable,
    nullptr,
#ifdef QUILLMAR_HDR_PASS_AVX2
    ConvertBlocksAvx2,
#else
    nullptr,
#endif
};

// Strides count bytes even for 16-bit samples, hence the step through a byte pointer that keeps
// the plane's constness. The product is widened first so that a large plane does not overflow int.
template <typename Sample>
Sample* RowOf(Sample* plane, int stride, int y)
{
    using Byte = std::conditional_t<std::is_const_v<Sample>, const std::uint8_t, std::uint8_t>;
    return reinterpret_cast<Sample*>(reinterpret_cast<Byte*>(plane) + static_cast<std::ptrdiff_t>(y) * stride);
}

void Walk(BlockRun run, const Tables& t, const std::uint16_t* const source[3], const int sourceStrides[3], int width,
          int height, std::uint8_t* const target[3], const int targetStrides[3])
{
    // Rounding up gives a last odd row its own block row: height 5 makes three, the last with
    // `first` and `second` both 4.
    for (int blockRow = 0; blockRow < (height + 1) / 2; ++blockRow) {
        const int first = 2 * blockRow;
        const int second = std::min(first + 1, height - 1);
        const Rows at{{RowOf(source[0], sourceStrides[0], first), RowOf(source[0], sourceStrides[0], second)},
                      RowOf(source[1], sourceStrides[1], blockRow),
                      RowOf(source[2], sourceStrides[2], blockRow),
                      {RowOf(target[0], targetStrides[0], first), RowOf(target[0], targetStrides[0], second)},
                      RowOf(target[1], targetStrides[1], blockRow),
                      RowOf(target[2], targetStrides[2], blockRow)};
        run(t, at, 0, (width + 1) / 2, width);
    }
}

// The share of the largest light below which the tone table holds exactly 1, found from the
// table's own steps so that skipping the table changes nothing.
float ToneKneeShare(double largestLight, double peak)
{
    int entry = 0;
    // Stops before the first entry whose factor is not exactly 1. If there is none, the returned
    // value is 1 + 1/512, above every share, and the tone table is never read.
    while (entry + 1 < kLogEntries && ToneScale(largestLight * std::min(LightOfEntry(entry + 1), 1.0), peak) == 1.0)
        ++entry;
    // Every share whose entry is at most `entry` reads 1: the lowest bits of entry + 1.
    return std::bit_cast<float>(kLogLowBits + ((entry + 1) << kLogShift));
}

}  // namespace

// Builds all tables for a signal and must run before any conversion. The order matters:
// greyLumaQuarter is computed by ColourOfBlock, so the coefficients and the light, tone, gamma and
// knee tables have to be complete first.
void CHdrToSdrPass::Prepare(const HdrSignal& wanted)
{
    if (prepared && wanted == signal)
        return;
    signal = wanted;
    const double peak = PeakNitsOf(signal);
    const double largestLight = LightOf(signal.transfer, 1.0);
    light.resize(kTableSteps + 1);
    kneeShare.resize(kTableSteps + 1);
    for (int i = 0; i <= kTableSteps; ++i) {
        const double x = static_cast<double>(i) / kTableSteps;
        light[static_cast<std::size_t>(i)] = static_cast<float>(LightOf(signal.transfer, x));
        // Maps a fraction of the knee's signal straight back to a share of light, so IntoGamut
        // needs no power: 0 gives 0, 1 gives the knee's share.
        kneeShare[static_cast<std::size_t>(i)] = static_cast<float>(std::pow(x * kGamutKnee, 2.4));
    }
    for (auto* table : {&toneScale, &bt1886})
        table->resize(kLogEntries);
    for (int i = 0; i < kLogEntries; ++i) {
        const double x = std::min(LightOfEntry(i), 1.0);
        const auto at = static_cast<std::size_t>(i);
        toneScale[at] = static_cast<float>(ToneScale(largestLight * x, peak));
        bt1886[at] = static_cast<float>(Bt1886Signal(x));
    }
    // Exactly 1 (white, the peak) has an entry of its own.
    toneScale.back() = static_cast<float>(ToneScale(largestLight, peak));
    bt1886.back() = 1.0f;
    greyLuma.resize(1024);
    // The grey curve comes from the double-precision mapping, one entry per code with neutral
    // chroma, so grey pixels do not carry the steps of the other tables.
    for (int code = 0; code < 1024; ++code)
        greyLuma[static_cast<std::size_t>(code)] = MapToSdr(signal, code, 512, 512).y;

    const RgbFromYcbcr k = CoefficientsOf(signal.matrix);
    // Limited range spans 64..940 for luma (876 steps) and 64..960 for chroma (896 steps). The
    // table pointers stay null in the stored copy; TablesView sets them afresh on each call, so
    // none can outlast a resize.
    coefficients = Tables{
        .lumaOffset = signal.fullRange ? 0.0f : 64.0f,
        .lumaScale = static_cast<float>(1.0 / (signal.fullRange ? 1023.0 : 876.0)),
        .chromaScale = static_cast<float>(1.0 / (signal.fullRange ? 1023.0 : 896.0)),
        .crToR = static_cast<float>(k.crToR),
        .cbToG = static_cast<float>(k.cbToG),
        .crToG = static_cast<float>(k.crToG),
        .cbToB = static_cast<float>(k.cbToB),
        .bt2020 = signal.bt2020Primaries,
        .inverseLargestLight = static_cast<float>(1.0 / largestLight),
        .toneKnee = ToneKneeShare(largestLight, peak),
        .light = nullptr, .kneeShare = nullptr, .toneScale = nullptr, .bt1886 = nullptr,
        .greyLuma = nullptr, .greyLumaQuarter = nullptr};
    // The grey a block's offset is taken from goes through the same tables as the block's
    // colour: a grey block then has no offset at all, and a grey ramp keeps the exact curve.
    greyLumaQuarter.resize(4 * 1023 + 1);
    // Taken after the last resize, as resizing can move a vector's storage and leave earlier
    // pointers dangling.
    const Tables tables = TablesView();
    // The index is a sum of four codes, so the grey is known in quarter steps: sum 2050 stands for
    // a mean of 512.5.
    for (int quarter = 0; quarter <= 4 * 1023; ++quarter)
        greyLumaQuarter[static_cast<std::size_t>(quarter)] = ColourOfBlock(tables, quarter, 512, 512).y;
    prepared = true;
}

// The pointers lead into this object's vectors and hold only until the next Prepare that rebuilds
// them.
CHdrToSdrPass::Tables CHdrToSdrPass::TablesView() const
{
    Tables t = coefficients;
    t.light = light.data();
    t.kneeShare = kneeShare.data();
    t.toneScale = toneScale.data();
    t.bt1886 = bt1886.data();
    t.greyLuma = greyLuma.data();
    t.greyLumaQuarter = greyLumaQuarter.data();
    return t;
}

// One block's colour by the portable arithmetic, with arguments outside the code range limited
// first. Prepare must have run, as the tables are empty before.
CHdrToSdrPass::Output CHdrToSdrPass::BlockColour(int lumaSum, int cb, int cr) const
{
    return ColourOfBlock(TablesView(), std::clamp(lumaSum, 0, 4 * 1023), std::clamp(cb, 0, 1023), std::clamp(cr, 0, 1023));
}

bool CHdrToSdrPass::PathAvailable(VectorPath path)
{
    return FunctionForPath(kPaths, path) != nullptr;
}

// Leaves the target untouched if Prepare has not run or the picture is empty. Strides are in
// bytes, for the 16-bit source too.
void CHdrToSdrPass::Convert(const std::uint16_t* const source[3], const int sourceStrides[3], int width, int height,
                            std::uint8_t* const target[3], const int targetStrides[3]) const
{
    if (prepared && width > 0 && height > 0)
        Walk(FastestPath(kPaths), TablesView(), source, sourceStrides, width, height, target, targetStrides);
}

// Converts on a given path, so that paths can be compared. False means nothing was written because
// the path or the tables are not there; an empty picture on an available path counts as done and
// returns true.
bool CHdrToSdrPass::ConvertOn(VectorPath path, const std::uint16_t* const source[3], const int sourceStrides[3],
                              int width, int height, std::uint8_t* const target[3], const int targetStrides[3]) const
{
    const BlockRun run = FunctionForPath(kPaths, path);
    if (!run || !prepared)
        return false;
    if (width > 0 && height > 0)
        Walk(run, TablesView(), source, sourceStrides, width, height, target, targetStrides);
    return true;
}
