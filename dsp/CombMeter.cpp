// CCombMeter: the two tests a byte vector at a time where the processor offers one.
//
// The first test stays in bytes: c - b > T and c - d > T is c > max(b, d) + T, which saturating
// byte arithmetic answers exactly (a sum past 255 saturates where no byte can exceed it), and
// likewise below. The weighted sum of the second test spans -1530..1530, so it is formed in
// 16-bit lanes. Both tests run on every vector: most of a picture fails the first, but skipping
// the second where a whole vector does costs more in mispredicted branches than it saves once
// the rows come from beyond the first-level cache, as a new picture's do.
//
// A vector of 16 bytes is one block of counts; an AVX2 vector is two. A line that does not end
// on a vector boundary ends with a vector reaching back over columns already counted, whose
// results there are masked off so that no pixel counts twice; lines shorter than a vector go to
// the next narrower path, and below one block to the portable loop. Nothing outside the first
// `width` bytes of each row is read.
#include "dsp/CombMeter.h"

#include <algorithm>
#include <cstdlib>

#include "dsp/VectorTargets.h"

#ifdef QUILLMAR_HAS_SSE2
#define QUILLMAR_COMB_SSE2 1
#endif
#ifdef QUILLMAR_HAS_AVX2
#define QUILLMAR_COMB_AVX2 1
// Every AVX2 processor has POPCNT; the build as a whole does not assume it.
#define QUILLMAR_TARGET_COMB_AVX2 __attribute__((target("avx2,popcnt")))
#endif

namespace {

using LineCounter = int (*)(const CombLines& lines, int width, int threshold, std::uint16_t* blockCounts);

constexpr int kBlock = CCombMeter::kBlockWidth;

inline bool Combed(int a, int b, int c, int d, int e, int threshold)
{
    const bool above = c - b > threshold && c - d > threshold;
    const bool below = c - b < -threshold && c - d < -threshold;
    return (above || below) && std::abs(a + 4 * c + e - 3 * (b + d)) > 6 * threshold;
}

int CountRange(const CombLines& lines, int from, int to, int threshold)
{
    const std::uint8_t* const* r = lines.rows;
    int count = 0;
    for (int x = from; x < to; ++x)
        count += Combed(r[0][x], r[1][x], r[2][x], r[3][x], r[4][x], threshold);
    return count;
}

int CountLinePortable(const CombLines& lines, int width, int threshold, std::uint16_t* blockCounts)
{
    int total = 0;
    for (int start = 0; start < width; start += kBlock) {
        const int count = CountRange(lines, start, std::min(start + kBlock, width), threshold);
        blockCounts[start / kBlock] = static_cast<std::uint16_t>(blockCounts[start / kBlock] + count);
        total += count;
    }
    return total;
}

#ifdef QUILLMAR_COMB_SSE2

// Non-zero where the pixel passes the first test: by how much it lies beyond the threshold.
inline __m128i StandsOutSse2(__m128i b, __m128i c, __m128i d, __m128i threshold)
{
    const __m128i high = _mm_adds_epu8(_mm_max_epu8(b, d), threshold);
    const __m128i low = _mm_subs_epu8(_mm_min_epu8(b, d), threshold);
    return _mm_or_si128(_mm_subs_epu8(c, high), _mm_subs_epu8(low, c));
}

// 0xFFFF where |a + 4c + e - 3(b + d)| > 6T, for the eight pixels the words hold.
inline __m128i FarFromFieldSse2(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i sixThresholds)
{
    const __m128i outer = _mm_add_epi16(a, e);
    const __m128i inner = _mm_add_epi16(b, d);
    const __m128i sum =
        _mm_sub_epi16(_mm_add_epi16(outer, _mm_slli_epi16(c, 2)), _mm_add_epi16(inner, _mm_slli_epi16(inner, 1)));
    const __m128i magnitude = _mm_max_epi16(sum, _mm_sub_epi16(_mm_setzero_si128(), sum));
    return _mm_cmpgt_epi16(magnitude, sixThresholds);
}

struct ThresholdsSse2 {
    __m128i bytes;
    __m128i sixWords;
};

// 0xFF for each combed pixel of the 16 at x.
inline __m128i CombedSse2(const CombLines& lines, int x, const ThresholdsSse2& t)
{
    auto load = [&](int row) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines.rows[row] + x)); };
    const __m128i b = load(1);
    const __m128i c = load(2);
    const __m128i d = load(3);
    const __m128i beyond = StandsOutSse2(b, c, d, t.bytes);
    const __m128i a = load(0);
    const __m128i e = load(4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i low =
        FarFromFieldSse2(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero),
                         _mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(e, zero), t.sixWords);
    const __m128i high =
        FarFromFieldSse2(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero),
                         _mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(e, zero), t.sixWords);
    return _mm_andnot_si128(_mm_cmpeq_epi8(beyond, zero), _mm_packs_epi16(low, high));
}

// SSE2 has no POPCNT: the sum of the masked bytes, one per combed pixel.
inline int CountSse2(__m128i combed)
{
    const __m128i sums = _mm_sad_epu8(_mm_and_si128(combed, _mm_set1_epi8(1)), _mm_setzero_si128());
    return _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
}

// Sixteen bytes from kLastBytes + n: 0 for the first 16 - n, 0xFF for the last n.
alignas(16) constexpr std::uint8_t kLastBytes[2 * kBlock] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

int CountLineSse2(const CombLines& lines, int width, int threshold, std::uint16_t* blockCounts)
{
    if (width < kBlock)
        return CountLinePortable(lines, width, threshold, blockCounts);
    const ThresholdsSse2 t{_mm_set1_epi8(static_cast<char>(threshold)),
                           _mm_set1_epi16(static_cast<short>(6 * threshold))};
    int total = 0;
    int x = 0;
    for (; x + kBlock <= width; x += kBlock) {
        const int count = CountSse2(CombedSse2(lines, x, t));
        blockCounts[x / kBlock] = static_cast<std::uint16_t>(blockCounts[x / kBlock] + count);
        total += count;
    }
    if (x < width) {
        const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLastBytes + (width - x)));
        const int count = CountSse2(_mm_and_si128(CombedSse2(lines, width - kBlock, t), last));
        blockCounts[x / kBlock] = static_cast<std::uint16_t>(blockCounts[x / kBlock] + count);
        total += count;
    }
    return total;
}

#endif

#ifdef QUILLMAR_COMB_AVX2

QUILLMAR_INLINE_AVX2 __m256i StandsOutAvx2(__m256i b, __m256i c, __m256i d, __m256i threshold)
{
    const __m256i high = _mm256_adds_epu8(_mm256_max_epu8(b, d), threshold);
    const __m256i low = _mm256_subs_epu8(_mm256_min_epu8(b, d), threshold);
    return _mm256_or_si256(_mm256_subs_epu8(c, high), _mm256_subs_epu8(low, c));
}

struct WeightsAvx2 {
    __m256i fourMinusThree, oneMinusThree;
};

// The weighted sum as pairs of bytes multiplied and added, (c, b) by (4, -3) and (a, d) by
// (1, -3), and e added; no pair's sum comes near the saturation of the 16-bit result.
QUILLMAR_INLINE_AVX2 __m256i FarFromFieldAvx2(__m256i cb, __m256i ad, __m256i e, const WeightsAvx2& w,
                                              __m256i sixThresholds)
{
    const __m256i sum = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_maddubs_epi16(cb, w.fourMinusThree), _mm256_maddubs_epi16(ad, w.oneMinusThree)), e);
    return _mm256_cmpgt_epi16(_mm256_abs_epi16(sum), sixThresholds);
}

struct ThresholdsAvx2 {
    __m256i bytes;
    __m256i sixWords;
    WeightsAvx2 weights;
};

QUILLMAR_INLINE_AVX2 __m256i LoadAvx2(const CombLines& lines, int row, int x)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lines.rows[row] + x));
}

// The bit mask of the combed pixels among the 32 at x; bits 0..15 are the first block.
QUILLMAR_INLINE_AVX2 std::uint32_t CombedAvx2(const CombLines& lines, int x, const ThresholdsAvx2& t)
{
    const __m256i b = LoadAvx2(lines, 1, x);
    const __m256i c = LoadAvx2(lines, 2, x);
    const __m256i d = LoadAvx2(lines, 3, x);
    const __m256i beyond = StandsOutAvx2(b, c, d, t.bytes);
    const __m256i a = LoadAvx2(lines, 0, x);
    const __m256i e = LoadAvx2(lines, 4, x);
    // Unpacking and packing both work within each 128-bit half, so they undo each other's order.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = FarFromFieldAvx2(_mm256_unpacklo_epi8(c, b), _mm256_unpacklo_epi8(a, d),
                                         _mm256_unpacklo_epi8(e, zero), t.weights, t.sixWords);
    const __m256i high = FarFromFieldAvx2(_mm256_unpackhi_epi8(c, b), _mm256_unpackhi_epi8(a, d),
                                          _mm256_unpackhi_epi8(e, zero), t.weights, t.sixWords);
    const __m256i far = _mm256_packs_epi16(low, high);
    const __m256i notBeyond = _mm256_cmpeq_epi8(beyond, zero);
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_andnot_si256(notBeyond, far)));
}

QUILLMAR_TARGET_COMB_AVX2 int CountLineAvx2(const CombLines& lines, int width, int threshold,
                                            std::uint16_t* blockCounts)
{
    if (width < 2 * kBlock)
        return CountLineSse2(lines, width, threshold, blockCounts);
    // The weights' pairs low byte first: 4 then -3, 1 then -3.
    const WeightsAvx2 weights{_mm256_set1_epi16(static_cast<short>(0xFD04)),
                              _mm256_set1_epi16(static_cast<short>(0xFD01))};
    const ThresholdsAvx2 t{_mm256_set1_epi8(static_cast<char>(threshold)),
                           _mm256_set1_epi16(static_cast<short>(6 * threshold)), weights};
    int total = 0;
    int x = 0;
    for (; x + 2 * kBlock <= width; x += 2 * kBlock) {
        const std::uint32_t combed = CombedAvx2(lines, x, t);
        const int first = __builtin_popcount(combed & 0xFFFFu);
        const int second = __builtin_popcount(combed >> 16);
        blockCounts[x / kBlock] = static_cast<std::uint16_t>(blockCounts[x / kBlock] + first);
        blockCounts[x / kBlock + 1] = static_cast<std::uint16_t>(blockCounts[x / kBlock + 1] + second);
        total += first + second;
    }
    // At most one more whole block and a part of one: the last 32 bytes, with the bits of the
    // columns already counted shifted out.
    if (x < width) {
        const std::uint32_t combed = CombedAvx2(lines, width - 2 * kBlock, t) >> (2 * kBlock - (width - x));
        const int first = __builtin_popcount(combed & 0xFFFFu);
        const int second = __builtin_popcount(combed >> 16);
        blockCounts[x / kBlock] = static_cast<std::uint16_t>(blockCounts[x / kBlock] + first);
        if (width - x > kBlock)
            blockCounts[x / kBlock + 1] = static_cast<std::uint16_t>(blockCounts[x / kBlock + 1] + second);
        total += first + second;
    }
    return total;
}

#endif

constexpr VectorPaths<LineCounter> kLineCounterPaths{
    CountLinePortable,
#ifdef QUILLMAR_COMB_SSE2
    CountLineSse2,
#else
    nullptr,
#endif
#ifdef QUILLMAR_COMB_AVX2
    CountLineAvx2,
#else
    nullptr,
#endif
};

}  // namespace

bool CCombMeter::PathAvailable(VectorPath path)
{
    return FunctionForPath(kLineCounterPaths, path) != nullptr;
}

int CCombMeter::CountLine(const CombLines& lines, int width, int threshold, std::uint16_t* blockCounts)
{
    static const LineCounter fastest = FastestPath(kLineCounterPaths);
    return fastest(lines, width, threshold, blockCounts);
}

int CCombMeter::CountLineOn(VectorPath path, const CombLines& lines, int width, int threshold,
                            std::uint16_t* blockCounts)
{
    const LineCounter counter = FunctionForPath(kLineCounterPaths, path);
    return counter ? counter(lines, width, threshold, blockCounts) : -1;
}
