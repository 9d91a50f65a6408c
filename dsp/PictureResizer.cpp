// Fixed point throughout, with the portable code doing exactly the integer steps of the vector
// paths so that every path gives the same bytes:
//
// - Coefficients carry 14 fraction bits and sum to exactly 2^14 per output sample, so that a
//   flat picture stays flat. The cubic's lobes keep every coefficient, and every partial sum of
//   a pixel times a coefficient, well inside 16 and 32 bits.
// - A pass alone goes from bytes to bytes, rounding once. When both directions change, the
//   horizontal pass keeps 6 fraction bits in 16-bit words (at most about 1.2 x 255 x 64 with the
//   overshoot), which the vertical pass takes down to bytes, rounding once more.
// - The edges repeat the first and last sample: coefficients that would fall outside the source
//   are added to the edge sample's. Each output's window is then moved inside the source, and
//   widened with zero coefficients to a multiple of what the vector paths take at once (four
//   taps across, two rows down); a source narrower than that keeps its own width, and the
//   vector paths hand such a plane to the portable code.
//
// Across, the AVX2 path loads 16 source bytes for a block of eight output pixels (or for each
// pair of them when shrinking) and shuffles every tap into place with a table made at set-up;
// filters of more than 12 taps, and the SSE2 path, which has no byte shuffle, gather each
// pixel's taps instead. Both multiply-add in 16-bit pairs. Down, the vector paths take 16 or 32
// pixels of a row pair at a time. A row whose width does not divide into blocks ends with a
// block overlapping the one before it (downwards) or with the portable code (across), so no
// store passes a row's end.
#include "dsp/PictureResizer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "dsp/VectorTargets.h"

#ifdef QUILLMAR_HAS_SSE2
#define QUILLMAR_RESIZE_SSE2 1
#endif
#ifdef QUILLMAR_HAS_AVX2
#define QUILLMAR_RESIZE_AVX2 1
#endif

namespace {

constexpr int kCoefficientBits = 14;
constexpr int kWordFractionBits = 6;
constexpr int kByteRound = 1 << (kCoefficientBits - 1);
constexpr int kWordShift = kCoefficientBits - kWordFractionBits;
constexpr int kWordRound = 1 << (kWordShift - 1);
constexpr int kWordsToBytesShift = kCoefficientBits + kWordFractionBits;
constexpr int kWordsToBytesRound = 1 << (kWordsToBytesShift - 1);
constexpr int kHorizontalTapAlignment = 4;
constexpr int kVerticalTapAlignment = 2;
// Far beyond any picture the decoder hands out; keeps every index and product in range.
constexpr int kLargestSide = 1 << 15;

// The cubic with B = 0 and C = 0.6 (Mitchell and Netravali's family), as SWS_BICUBIC uses by
// default: sharper than Catmull-Rom's C = 0.5.
double Cubic(double distance)
{
    constexpr double b = 0.0, c = 0.6;
    const double x = std::fabs(distance);
    if (x < 1)
        return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
    if (x < 2)
        return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) / 6;
    return 0;
}

std::uint8_t ClampToByte(int value)
{
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

std::int16_t ClampToWord(int value)
{
    return static_cast<std::int16_t>(std::clamp(value, -32768, 32767));
}

// What one pass across needs of a filter.
struct Across {
    const std::int32_t* starts;
    const std::int16_t* coefficients;
    int taps;
    int width;   // output samples
    // Null when the filter has no blocks.
    const std::int32_t* blockStarts;
    const std::uint8_t* blockShuffles;
    const std::int16_t* blockCoefficients;
    int blockChunks;
    bool blocksShareLoad;
};

// The byte shuffle's blocks: eight output pixels in two registers of two lanes, each lane
// holding two pixels' taps four at a time (a chunk). The lanes' pairwise sums, added pairwise
// once more, give the pixels in order. Each lane shuffles the 16 source bytes loaded for its
// pair of pixels, or for the whole block when its windows are that close together.
constexpr int kBlockPixels = 8;
constexpr int kChunkTaps = 4;
constexpr int kMostBlockTaps = 12;
constexpr int kBlockSourceBytes = 16;

// The register and lane of the pair of pixels `pair` (0-3) of a block.
int PairRegister(int pair)
{
    return pair % 2;
}

int PairLane(int pair)
{
    return pair / 2;
}

// Where tap `tap` (0-3) of chunk `chunk` of pixel `pixel` of a block goes among its words.
int BlockWord(int chunk, int pixel, int tap)
{
    const int pair = pixel / 2;
    return chunk * 32 + PairRegister(pair) * 16 + PairLane(pair) * 8 + pixel % 2 * 4 + tap;
}

// What one output row of a pass down needs.
template <typename Sample>
struct Down {
    const Sample* const* rows;
    const std::int16_t* coefficients;
    int taps;
    int width;
};

int SumAcross(const std::uint8_t* source, const Across& filter, int x)
{
    const std::uint8_t* samples = source + filter.starts[x];
    const std::int16_t* coefficients = filter.coefficients + std::ptrdiff_t{x} * filter.taps;
    int sum = 0;
    for (int tap = 0; tap < filter.taps; ++tap)
        sum += samples[tap] * coefficients[tap];
    return sum;
}

void AcrossToBytesFrom(int first, const std::uint8_t* source, const Across& filter, std::uint8_t* target)
{
    for (int x = first; x < filter.width; ++x)
        target[x] = ClampToByte((SumAcross(source, filter, x) + kByteRound) >> kCoefficientBits);
}

void AcrossToWordsFrom(int first, const std::uint8_t* source, const Across& filter, std::int16_t* target)
{
    for (int x = first; x < filter.width; ++x)
        target[x] = ClampToWord((SumAcross(source, filter, x) + kWordRound) >> kWordShift);
}

template <typename Sample>
int SumDown(const Down<Sample>& filter, int x)
{
    int sum = 0;
    for (int tap = 0; tap < filter.taps; ++tap)
        sum += filter.rows[tap][x] * filter.coefficients[tap];
    return sum;
}

void DownFromBytesFrom(int first, const Down<std::uint8_t>& filter, std::uint8_t* target)
{
    for (int x = first; x < filter.width; ++x)
        target[x] = ClampToByte((SumDown(filter, x) + kByteRound) >> kCoefficientBits);
}

void DownFromWordsFrom(int first, const Down<std::int16_t>& filter, std::uint8_t* target)
{
    for (int x = first; x < filter.width; ++x)
        target[x] = ClampToByte((SumDown(filter, x) + kWordsToBytesRound) >> kWordsToBytesShift);
}

void AcrossToBytesPortable(const std::uint8_t* source, const Across& filter, std::uint8_t* target)
{
    AcrossToBytesFrom(0, source, filter, target);
}

void AcrossToWordsPortable(const std::uint8_t* source, const Across& filter, std::int16_t* target)
{
    AcrossToWordsFrom(0, source, filter, target);
}

void DownFromBytesPortable(const Down<std::uint8_t>& filter, std::uint8_t* target)
{
    DownFromBytesFrom(0, filter, target);
}

void DownFromWordsPortable(const Down<std::int16_t>& filter, std::uint8_t* target)
{
    DownFromWordsFrom(0, filter, target);
}

#ifdef QUILLMAR_RESIZE_SSE2

// The taps of two output pixels side by side, as 16-bit words: four from each, starting at
// `tap` of their windows.
inline __m128i GatherPairSse2(const std::uint8_t* source, const Across& filter, int x, int tap)
{
    std::uint32_t first, second;
    std::memcpy(&first, source + filter.starts[x] + tap, 4);
    std::memcpy(&second, source + filter.starts[x + 1] + tap, 4);
    const __m128i bytes = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(first)),
                                             _mm_cvtsi32_si128(static_cast<int>(second)));
    return _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
}

inline __m128i CoefficientPairSse2(const Across& filter, int x, int tap)
{
    const std::int16_t* coefficients = filter.coefficients + std::ptrdiff_t{x} * filter.taps + tap;
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(coefficients)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coefficients + filter.taps)));
}

// The unrounded sums of output pixels x to x + 3.
// kTaps is the filter's taps when known at compile time (the four of every enlargement), which
// lets the compiler unroll; 0 otherwise.
template <int kTaps>
inline __m128i SumsAcrossSse2(const std::uint8_t* source, const Across& filter, int x)
{
    const int taps = kTaps ? kTaps : filter.taps;
    __m128i pair01 = _mm_setzero_si128();
    __m128i pair23 = _mm_setzero_si128();
    for (int tap = 0; tap < taps; tap += 4) {
        pair01 = _mm_add_epi32(pair01, _mm_madd_epi16(GatherPairSse2(source, filter, x, tap),
                                                      CoefficientPairSse2(filter, x, tap)));
        pair23 = _mm_add_epi32(pair23, _mm_madd_epi16(GatherPairSse2(source, filter, x + 2, tap),
                                                      CoefficientPairSse2(filter, x + 2, tap)));
    }
    // Each pixel has two partial sums side by side.
    const __m128 a = _mm_castsi128_ps(pair01);
    const __m128 b = _mm_castsi128_ps(pair23);
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
}

int AcrossVectorWidth(const Across& filter, int block)
{
    return filter.taps % kHorizontalTapAlignment == 0 ? filter.width / block * block : 0;
}

template <int kTaps>
void AcrossToBytesSse2(const std::uint8_t* source, const Across& filter, std::uint8_t* target)
{
    // A copy the stores cannot alias, kept in registers.
    const Across local = filter;
    const int vectorWidth = AcrossVectorWidth(filter, 4);
    const __m128i round = _mm_set1_epi32(kByteRound);
    for (int x = 0; x < vectorWidth; x += 4) {
        const __m128i values =
            _mm_srai_epi32(_mm_add_epi32(SumsAcrossSse2<kTaps>(source, local, x), round), kCoefficientBits);
        const __m128i words = _mm_packs_epi32(values, values);
        const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        std::memcpy(target + x, &bytes, 4);
    }
    AcrossToBytesFrom(vectorWidth, source, filter, target);
}

template <int kTaps>
void AcrossToWordsSse2(const std::uint8_t* source, const Across& filter, std::int16_t* target)
{
    const Across local = filter;   // as in AcrossToBytesSse2
    const int vectorWidth = AcrossVectorWidth(filter, 4);
    const __m128i round = _mm_set1_epi32(kWordRound);
    for (int x = 0; x < vectorWidth; x += 4) {
        const __m128i values = _mm_srai_epi32(_mm_add_epi32(SumsAcrossSse2<kTaps>(source, local, x), round), kWordShift);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(target + x), _mm_packs_epi32(values, values));
    }
    AcrossToWordsFrom(vectorWidth, source, filter, target);
}

void AcrossToBytesSse2(const std::uint8_t* source, const Across& filter, std::uint8_t* target)
{
    if (filter.taps == 4)
        return AcrossToBytesSse2<4>(source, filter, target);
    AcrossToBytesSse2<0>(source, filter, target);
}

void AcrossToWordsSse2(const std::uint8_t* source, const Across& filter, std::int16_t* target)
{
    if (filter.taps == 4)
        return AcrossToWordsSse2<4>(source, filter, target);
    AcrossToWordsSse2<0>(source, filter, target);
}

// The rows of a pass down in pairs with their coefficients side by side for the multiply-add,
// copied out of the filter: the compiler need not reload them after every store then, which it
// must for the filter's own (a byte store may alias anything). An odd last row pairs with
// itself at coefficient 0. More rows than this go through the portable code.
constexpr int kMostVectorTaps = 32;

template <typename Sample>
struct RowPairs {
    int count = 0;
    const Sample* first[kMostVectorTaps / 2];
    const Sample* second[kMostVectorTaps / 2];
    std::int32_t coefficients[kMostVectorTaps / 2];
};

template <typename Sample>
bool PairRows(const Down<Sample>& filter, RowPairs<Sample>& pairs)
{
    if (filter.taps > kMostVectorTaps)
        return false;
    pairs.count = (filter.taps + 1) / 2;
    for (int pair = 0; pair < pairs.count; ++pair) {
        const int tap = 2 * pair;
        const bool alone = tap + 1 == filter.taps;
        pairs.first[pair] = filter.rows[tap];
        pairs.second[pair] = filter.rows[alone ? tap : tap + 1];
        const int second = alone ? 0 : filter.coefficients[tap + 1];
        pairs.coefficients[pair] = static_cast<std::int32_t>((static_cast<std::uint32_t>(second) << 16) |
                                                             static_cast<std::uint16_t>(filter.coefficients[tap]));
    }
    return true;
}

// Where the blocks of a pass down start: every `block` pixels, the last one moved back to end
// at the row's end; none when the row is narrower than a block.
inline int NextBlock(int x, int block, int width)
{
    return x + block < width ? std::min(x + block, width - block) : width;
}

// The sums of a block of a pass down, four vectors of 32-bit lanes.
struct SumsSse2 {
    __m128i s0, s1, s2, s3;
};

// 16 pixels from 8-bit rows: four sums of four pixels each.
inline SumsSse2 SumsDownFromBytesSse2(const RowPairs<std::uint8_t>& pairs, int x)
{
    const __m128i zero = _mm_setzero_si128();
    SumsSse2 sums{zero, zero, zero, zero};
    for (int pair = 0; pair < pairs.count; ++pair) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs.first[pair] + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs.second[pair] + x));
        const __m128i lowWords = _mm_unpacklo_epi8(a, b);    // a0 b0 a1 b1 ... as bytes
        const __m128i highWords = _mm_unpackhi_epi8(a, b);
        const __m128i coefficients = _mm_set1_epi32(pairs.coefficients[pair]);
        sums.s0 = _mm_add_epi32(sums.s0, _mm_madd_epi16(_mm_unpacklo_epi8(lowWords, zero), coefficients));
        sums.s1 = _mm_add_epi32(sums.s1, _mm_madd_epi16(_mm_unpackhi_epi8(lowWords, zero), coefficients));
        sums.s2 = _mm_add_epi32(sums.s2, _mm_madd_epi16(_mm_unpacklo_epi8(highWords, zero), coefficients));
        sums.s3 = _mm_add_epi32(sums.s3, _mm_madd_epi16(_mm_unpackhi_epi8(highWords, zero), coefficients));
    }
    return sums;
}

inline SumsSse2 SumsDownFromWordsSse2(const RowPairs<std::int16_t>& pairs, int x)
{
    const __m128i zero = _mm_setzero_si128();
    SumsSse2 sums{zero, zero, zero, zero};
    for (int pair = 0; pair < pairs.count; ++pair) {
        const __m128i coefficients = _mm_set1_epi32(pairs.coefficients[pair]);
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs.first[pair] + x));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs.second[pair] + x));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs.first[pair] + x + 8));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs.second[pair] + x + 8));
        sums.s0 = _mm_add_epi32(sums.s0, _mm_madd_epi16(_mm_unpacklo_epi16(a0, b0), coefficients));
        sums.s1 = _mm_add_epi32(sums.s1, _mm_madd_epi16(_mm_unpackhi_epi16(a0, b0), coefficients));
        sums.s2 = _mm_add_epi32(sums.s2, _mm_madd_epi16(_mm_unpacklo_epi16(a1, b1), coefficients));
        sums.s3 = _mm_add_epi32(sums.s3, _mm_madd_epi16(_mm_unpackhi_epi16(a1, b1), coefficients));
    }
    return sums;
}

template <int kShift>
inline void StoreSixteenSse2(SumsSse2 sums, std::uint8_t* target)
{
    const __m128i rounding = _mm_set1_epi32(1 << (kShift - 1));
    const __m128i first = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(sums.s0, rounding), kShift),
                                          _mm_srai_epi32(_mm_add_epi32(sums.s1, rounding), kShift));
    const __m128i second = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(sums.s2, rounding), kShift),
                                           _mm_srai_epi32(_mm_add_epi32(sums.s3, rounding), kShift));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm_packus_epi16(first, second));
}

void DownFromBytesSse2(const Down<std::uint8_t>& filter, std::uint8_t* target)
{
    RowPairs<std::uint8_t> pairs;
    if (filter.width < 16 || !PairRows(filter, pairs))
        return DownFromBytesFrom(0, filter, target);
    for (int x = 0; x < filter.width; x = NextBlock(x, 16, filter.width)) {
        StoreSixteenSse2<kCoefficientBits>(SumsDownFromBytesSse2(pairs, x), target + x);
    }
}

void DownFromWordsSse2(const Down<std::int16_t>& filter, std::uint8_t* target)
{
    RowPairs<std::int16_t> pairs;
    if (filter.width < 16 || !PairRows(filter, pairs))
        return DownFromWordsFrom(0, filter, target);
    for (int x = 0; x < filter.width; x = NextBlock(x, 16, filter.width)) {
        StoreSixteenSse2<kWordsToBytesShift>(SumsDownFromWordsSse2(pairs, x), target + x);
    }
}

#endif

#ifdef QUILLMAR_RESIZE_AVX2

// As GatherPairSse2 for pixels x, x + 1 in the low lane and x + 4, x + 5 in the high one.
QUILLMAR_INLINE_AVX2 __m256i GatherPairsAvx2(const std::uint8_t* source, const Across& filter, int x, int tap)
{
    const __m128i low = GatherPairSse2(source, filter, x, tap);
    const __m128i high = GatherPairSse2(source, filter, x + 4, tap);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

QUILLMAR_INLINE_AVX2 __m256i CoefficientPairsAvx2(const Across& filter, int x, int tap)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(CoefficientPairSse2(filter, x, tap)),
                                   CoefficientPairSse2(filter, x + 4, tap), 1);
}

// The unrounded sums of output pixels x to x + 7, in order.
QUILLMAR_INLINE_AVX2 __m256i SumsAcrossAvx2(const std::uint8_t* source, const Across& filter, int x)
{
    __m256i pairs01 = _mm256_setzero_si256();
    __m256i pairs23 = _mm256_setzero_si256();
    for (int tap = 0; tap < filter.taps; tap += 4) {
        pairs01 = _mm256_add_epi32(pairs01, _mm256_madd_epi16(GatherPairsAvx2(source, filter, x, tap),
                                                              CoefficientPairsAvx2(filter, x, tap)));
        pairs23 = _mm256_add_epi32(pairs23, _mm256_madd_epi16(GatherPairsAvx2(source, filter, x + 2, tap),
                                                              CoefficientPairsAvx2(filter, x + 2, tap)));
    }
    const __m256 a = _mm256_castsi256_ps(pairs01);
    const __m256 b = _mm256_castsi256_ps(pairs23);
    return _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                            _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
}

// A filter's blocks, copied out of it so that the compiler need not reload them after every
// store.
struct Blocks {
    const std::int32_t* starts;   // four per block, one per pair of pixels
    const std::uint8_t* shuffles;
    const std::int16_t* coefficients;
    int count;
};

// The unrounded sums of the eight pixels of block `block`, in order.
template <bool kShareLoad, int kChunks>
QUILLMAR_INLINE_AVX2 __m256i BlockSumsAvx2(const std::uint8_t* source, const Blocks& blocks, int block)
{
    const std::int32_t* starts = blocks.starts + 4 * block;
    auto load = [source](std::int32_t start) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + start));
    };
    __m256i first, second;
    if (kShareLoad) {
        first = second = _mm256_broadcastsi128_si256(load(starts[0]));
    } else {
        first = _mm256_inserti128_si256(_mm256_castsi128_si256(load(starts[0])), load(starts[2]), 1);
        second = _mm256_inserti128_si256(_mm256_castsi128_si256(load(starts[1])), load(starts[3]), 1);
    }
    const auto* shuffles = reinterpret_cast<const __m256i*>(blocks.shuffles) + 2 * kChunks * block;
    const auto* coefficients = reinterpret_cast<const __m256i*>(blocks.coefficients) + 2 * kChunks * block;
    __m256i firstSums = _mm256_madd_epi16(_mm256_shuffle_epi8(first, _mm256_loadu_si256(shuffles)),
                                          _mm256_loadu_si256(coefficients));
    __m256i secondSums = _mm256_madd_epi16(_mm256_shuffle_epi8(second, _mm256_loadu_si256(shuffles + 1)),
                                           _mm256_loadu_si256(coefficients + 1));
    for (int chunk = 1; chunk < kChunks; ++chunk) {
        firstSums = _mm256_add_epi32(firstSums,
                                     _mm256_madd_epi16(_mm256_shuffle_epi8(first, _mm256_loadu_si256(shuffles + 2 * chunk)),
                                                       _mm256_loadu_si256(coefficients + 2 * chunk)));
        secondSums = _mm256_add_epi32(
            secondSums, _mm256_madd_epi16(_mm256_shuffle_epi8(second, _mm256_loadu_si256(shuffles + 2 * chunk + 1)),
                                          _mm256_loadu_si256(coefficients + 2 * chunk + 1)));
    }
    return _mm256_hadd_epi32(firstSums, secondSums);
}

template <bool kShareLoad, int kChunks, int kShift>
QUILLMAR_INLINE_AVX2 __m256i BlockValuesAvx2(const std::uint8_t* source, const Blocks& blocks, int block)
{
    const __m256i round = _mm256_set1_epi32(1 << (kShift - 1));
    return _mm256_srai_epi32(_mm256_add_epi32(BlockSumsAvx2<kShareLoad, kChunks>(source, blocks, block), round),
                             kShift);
}

QUILLMAR_INLINE_AVX2 Blocks BlocksOf(const Across& filter)
{
    return {filter.blockStarts, filter.blockShuffles, filter.blockCoefficients, filter.width / kBlockPixels};
}

// Two blocks at a time: the packing within lanes leaves pixels 0-3, 8-11 | 4-7, 12-15.
template <bool kShareLoad, int kChunks>
QUILLMAR_INLINE_AVX2 int BlocksToBytesAvx2(const std::uint8_t* source, const Across& filter, std::uint8_t* target)
{
    const Blocks blocks = BlocksOf(filter);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0);
    int block = 0;
    for (; block + 2 <= blocks.count; block += 2) {
        const __m256i words =
            _mm256_packs_epi32(BlockValuesAvx2<kShareLoad, kChunks, kCoefficientBits>(source, blocks, block),
                               BlockValuesAvx2<kShareLoad, kChunks, kCoefficientBits>(source, blocks, block + 1));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + block * kBlockPixels), _mm256_castsi256_si128(bytes));
    }
    if (block < blocks.count) {
        const __m256i words = _mm256_packs_epi32(BlockValuesAvx2<kShareLoad, kChunks, kCoefficientBits>(source, blocks, block),
                                                 _mm256_setzero_si256());
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(target + block * kBlockPixels), _mm256_castsi256_si128(bytes));
    }
    return blocks.count * kBlockPixels;
}

template <bool kShareLoad, int kChunks>
QUILLMAR_INLINE_AVX2 int BlocksToWordsAvx2(const std::uint8_t* source, const Across& filter, std::int16_t* target)
{
    const Blocks blocks = BlocksOf(filter);
    for (int block = 0; block < blocks.count; ++block) {
        const __m256i values = BlockValuesAvx2<kShareLoad, kChunks, kWordShift>(source, blocks, block);
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(values, values), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + block * kBlockPixels), _mm256_castsi256_si128(words));
    }
    return blocks.count * kBlockPixels;
}

// The block code made for the filter's kind of blocks, so that its loops know their counts.
// Returns how many pixels it did.
template <bool kShareLoad, int kChunks>
QUILLMAR_INLINE_AVX2 int BlocksOfKindAvx2(const std::uint8_t* source, const Across& filter, std::uint8_t* target)
{
    return BlocksToBytesAvx2<kShareLoad, kChunks>(source, filter, target);
}

template <bool kShareLoad, int kChunks>
QUILLMAR_INLINE_AVX2 int BlocksOfKindAvx2(const std::uint8_t* source, const Across& filter, std::int16_t* target)
{
    return BlocksToWordsAvx2<kShareLoad, kChunks>(source, filter, target);
}

template <typename Sample>
QUILLMAR_INLINE_AVX2 int BlocksAvx2(const std::uint8_t* source, const Across& filter, Sample* target)
{
    switch (filter.blockChunks + (filter.blocksShareLoad ? 0 : 3)) {
    case 1:
        return BlocksOfKindAvx2<true, 1>(source, filter, target);
    case 2:
        return BlocksOfKindAvx2<true, 2>(source, filter, target);
    case 3:
        return BlocksOfKindAvx2<true, 3>(source, filter, target);
    case 4:
        return BlocksOfKindAvx2<false, 1>(source, filter, target);
    case 5:
        return BlocksOfKindAvx2<false, 2>(source, filter, target);
    default:
        return BlocksOfKindAvx2<false, 3>(source, filter, target);
    }
}

// Returns how many pixels it did.
QUILLMAR_INLINE_AVX2 int GatherToBytesAvx2(const std::uint8_t* source, const Across& filter, std::uint8_t* target)
{
    // A copy the stores cannot alias, kept in registers.
    const Across local = filter;
    const int vectorWidth = AcrossVectorWidth(filter, 8);
    const __m256i round = _mm256_set1_epi32(kByteRound);
    for (int x = 0; x < vectorWidth; x += 8) {
        const __m256i values =
            _mm256_srai_epi32(_mm256_add_epi32(SumsAcrossAvx2(source, local, x), round), kCoefficientBits);
        // Packing works within each lane: bytes 0-3 of each lane are the pixels.
        const __m256i words = _mm256_packs_epi32(values, values);
        const __m256i bytes = _mm256_packus_epi16(words, words);
        const int low = _mm256_cvtsi256_si32(bytes);
        const int high = _mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1));
        std::memcpy(target + x, &low, 4);
        std::memcpy(target + x + 4, &high, 4);
    }
    return vectorWidth;
}

QUILLMAR_INLINE_AVX2 int GatherToWordsAvx2(const std::uint8_t* source, const Across& filter, std::int16_t* target)
{
    const Across local = filter;   // as in GatherToBytesAvx2
    const int vectorWidth = AcrossVectorWidth(filter, 8);
    const __m256i round = _mm256_set1_epi32(kWordRound);
    for (int x = 0; x < vectorWidth; x += 8) {
        const __m256i values =
            _mm256_srai_epi32(_mm256_add_epi32(SumsAcrossAvx2(source, local, x), round), kWordShift);
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(values, values), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + x), _mm256_castsi256_si128(words));
    }
    return vectorWidth;
}

// The compiler does not always clear the upper halves of the vector registers on the way out
// (not before a tail call, for one); the portable and SSE2 code after them would then run at a
// fraction of its speed on some processors.
QUILLMAR_INLINE_AVX2 void LeaveAvx2()
{
    _mm256_zeroupper();
}

QUILLMAR_TARGET_AVX2 void AcrossToBytesAvx2(const std::uint8_t* source, const Across& filter, std::uint8_t* target)
{
    const int done =
        filter.blockStarts ? BlocksAvx2(source, filter, target) : GatherToBytesAvx2(source, filter, target);
    LeaveAvx2();
    AcrossToBytesFrom(done, source, filter, target);
}

QUILLMAR_TARGET_AVX2 void AcrossToWordsAvx2(const std::uint8_t* source, const Across& filter, std::int16_t* target)
{
    const int done =
        filter.blockStarts ? BlocksAvx2(source, filter, target) : GatherToWordsAvx2(source, filter, target);
    LeaveAvx2();
    AcrossToWordsFrom(done, source, filter, target);
}

struct SumsAvx2 {
    __m256i s0, s1, s2, s3;
};

// 32 pixels from 8-bit rows. The unpacking works within lanes, so sums 0 and 1 hold pixels
// 0-3, 16-19 and 4-7, 20-23, and so on; the packing on the way out puts them back in order.
QUILLMAR_INLINE_AVX2 SumsAvx2 SumsDownFromBytesAvx2(const RowPairs<std::uint8_t>& pairs, int x)
{
    const __m256i zero = _mm256_setzero_si256();
    SumsAvx2 sums{zero, zero, zero, zero};
    for (int pair = 0; pair < pairs.count; ++pair) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs.first[pair] + x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs.second[pair] + x));
        const __m256i lowWords = _mm256_unpacklo_epi8(a, b);
        const __m256i highWords = _mm256_unpackhi_epi8(a, b);
        const __m256i coefficients = _mm256_set1_epi32(pairs.coefficients[pair]);
        sums.s0 = _mm256_add_epi32(sums.s0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lowWords, zero), coefficients));
        sums.s1 = _mm256_add_epi32(sums.s1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lowWords, zero), coefficients));
        sums.s2 = _mm256_add_epi32(sums.s2, _mm256_madd_epi16(_mm256_unpacklo_epi8(highWords, zero), coefficients));
        sums.s3 = _mm256_add_epi32(sums.s3, _mm256_madd_epi16(_mm256_unpackhi_epi8(highWords, zero), coefficients));
    }
    return sums;
}

// 32 pixels from 16-bit rows, two loads of 16 per row: sums 0 and 1 hold pixels 0-3, 8-11 and
// 4-7, 12-15, sums 2 and 3 the same of pixels 16-31.
QUILLMAR_INLINE_AVX2 SumsAvx2 SumsDownFromWordsAvx2(const RowPairs<std::int16_t>& pairs, int x)
{
    const __m256i zero = _mm256_setzero_si256();
    SumsAvx2 sums{zero, zero, zero, zero};
    for (int pair = 0; pair < pairs.count; ++pair) {
        const __m256i coefficients = _mm256_set1_epi32(pairs.coefficients[pair]);
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs.first[pair] + x));
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs.second[pair] + x));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs.first[pair] + x + 16));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs.second[pair] + x + 16));
        sums.s0 = _mm256_add_epi32(sums.s0, _mm256_madd_epi16(_mm256_unpacklo_epi16(a0, b0), coefficients));
        sums.s1 = _mm256_add_epi32(sums.s1, _mm256_madd_epi16(_mm256_unpackhi_epi16(a0, b0), coefficients));
        sums.s2 = _mm256_add_epi32(sums.s2, _mm256_madd_epi16(_mm256_unpacklo_epi16(a1, b1), coefficients));
        sums.s3 = _mm256_add_epi32(sums.s3, _mm256_madd_epi16(_mm256_unpackhi_epi16(a1, b1), coefficients));
    }
    return sums;
}

template <int kShift>
QUILLMAR_INLINE_AVX2 void StoreThirtyTwoAvx2(SumsAvx2 sums, bool fromWords, std::uint8_t* target)
{
    const __m256i rounding = _mm256_set1_epi32(1 << (kShift - 1));
    // Within each lane the 32-bit packing restores the order the unpacking took apart.
    const __m256i firstWords = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(sums.s0, rounding), kShift),
                                                  _mm256_srai_epi32(_mm256_add_epi32(sums.s1, rounding), kShift));
    const __m256i secondWords = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(sums.s2, rounding), kShift),
                                                   _mm256_srai_epi32(_mm256_add_epi32(sums.s3, rounding), kShift));
    __m256i bytes;
    if (fromWords) {
        // Lanes: first = pixels 0-7 | 8-15, second = 16-23 | 24-31.
        bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(firstWords, secondWords), 0xD8);
    } else {
        // Lanes: first = 0-7 | 16-23, second = 8-15 | 24-31: the byte packing puts them in order.
        bytes = _mm256_packus_epi16(firstWords, secondWords);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target), bytes);
}

QUILLMAR_TARGET_AVX2 void DownFromBytesAvx2(const Down<std::uint8_t>& filter, std::uint8_t* target)
{
    RowPairs<std::uint8_t> pairs;
    if (filter.width < 32 || !PairRows(filter, pairs))
        return DownFromBytesSse2(filter, target);
    for (int x = 0; x < filter.width; x = NextBlock(x, 32, filter.width))
        StoreThirtyTwoAvx2<kCoefficientBits>(SumsDownFromBytesAvx2(pairs, x), false, target + x);
    LeaveAvx2();
}

QUILLMAR_TARGET_AVX2 void DownFromWordsAvx2(const Down<std::int16_t>& filter, std::uint8_t* target)
{
    RowPairs<std::int16_t> pairs;
    if (filter.width < 32 || !PairRows(filter, pairs))
        return DownFromWordsSse2(filter, target);
    for (int x = 0; x < filter.width; x = NextBlock(x, 32, filter.width))
        StoreThirtyTwoAvx2<kWordsToBytesShift>(SumsDownFromWordsAvx2(pairs, x), true, target + x);
    LeaveAvx2();
}

#endif

}  // namespace

struct CPictureResizer::Kernels {
    void (*acrossToBytes)(const std::uint8_t*, const Across&, std::uint8_t*);
    void (*acrossToWords)(const std::uint8_t*, const Across&, std::int16_t*);
    void (*downFromBytes)(const Down<std::uint8_t>&, std::uint8_t*);
    void (*downFromWords)(const Down<std::int16_t>&, std::uint8_t*);
};

namespace {

constexpr CPictureResizer::Kernels kPortable{AcrossToBytesPortable, AcrossToWordsPortable, DownFromBytesPortable,
                                            DownFromWordsPortable};
#ifdef QUILLMAR_RESIZE_SSE2
constexpr CPictureResizer::Kernels kSse2{AcrossToBytesSse2, AcrossToWordsSse2, DownFromBytesSse2, DownFromWordsSse2};
#endif
#ifdef QUILLMAR_RESIZE_AVX2
constexpr CPictureResizer::Kernels kAvx2{AcrossToBytesAvx2, AcrossToWordsAvx2, DownFromBytesAvx2, DownFromWordsAvx2};
#endif

constexpr VectorPaths<const CPictureResizer::Kernels*> kPaths{
    &kPortable,
#ifdef QUILLMAR_RESIZE_SSE2
    &kSse2,
#else
    nullptr,
#endif
#ifdef QUILLMAR_RESIZE_AVX2
    &kAvx2,
#else
    nullptr,
#endif
};

// Coefficients of one output sample in 14-bit fixed point summing to exactly 2^14: the
// rounding error goes to the largest, where it matters least.
void Quantise(const std::vector<double>& weights, std::int16_t* coefficients)
{
    double total = 0;
    for (const double weight : weights)
        total += weight;
    int sum = 0;
    std::size_t largest = 0;
    for (std::size_t tap = 0; tap < weights.size(); ++tap) {
        coefficients[tap] = static_cast<std::int16_t>(std::lround(weights[tap] / total * (1 << kCoefficientBits)));
        sum += coefficients[tap];
        if (std::fabs(weights[tap]) > std::fabs(weights[largest]))
            largest = tap;
    }
    coefficients[largest] = static_cast<std::int16_t>(coefficients[largest] + (1 << kCoefficientBits) - sum);
}

// A plane's filter across as the kernels take it.
template <typename PlaneFilters>
Across AcrossOf(const PlaneFilters& plane)
{
    const auto& filter = plane.horizontal;
    const bool blocks = !filter.blockStarts.empty();
    return {filter.starts.data(),
            filter.coefficients.data(),
            filter.taps,
            plane.output.width,
            blocks ? filter.blockStarts.data() : nullptr,
            blocks ? filter.blockShuffles.data() : nullptr,
            blocks ? filter.blockCoefficients.data() : nullptr,
            filter.taps / kChunkTaps,
            filter.blocksShareLoad};
}

}  // namespace

// Output sample i's centre lies at source position (i + 0.5) * ratio - 0.5. Shrinking widens
// the cubic by the ratio, so that it averages over every source sample it covers.
void CPictureResizer::MakeFilter(int sourceLength, int outputLength, int tapAlignment, Filter& filter)
{
    const double ratio = static_cast<double>(sourceLength) / outputLength;
    const double stretch = std::max(1.0, ratio);
    const int reach = static_cast<int>(std::ceil(4 * stretch));
    int taps = (reach + tapAlignment - 1) / tapAlignment * tapAlignment;
    if (taps > sourceLength)
        taps = sourceLength;
    filter.taps = taps;
    filter.starts.assign(outputLength, 0);
    filter.coefficients.assign(static_cast<std::size_t>(outputLength) * taps, 0);
    std::vector<double> weights(taps);
    for (int i = 0; i < outputLength; ++i) {
        const double centre = (i + 0.5) * ratio - 0.5;
        const int first = static_cast<int>(std::floor(centre - 2 * stretch)) + 1;
        const int start = std::clamp(first, 0, sourceLength - taps);
        std::fill(weights.begin(), weights.end(), 0.0);
        for (int k = first; k < first + reach; ++k)
            weights[std::clamp(k, 0, sourceLength - 1) - start] += Cubic((k - centre) / stretch);
        filter.starts[i] = start;
        Quantise(weights, filter.coefficients.data() + std::ptrdiff_t{i} * taps);
    }
}

namespace {

// Where the 16 source bytes for output pixels first to last (each reading `taps` from its start)
// begin, or -1 when their windows do not fit in 16 bytes. Near the right edge they are the
// row's last 16.
int SharedStart(const std::vector<std::int32_t>& starts, int first, int last, int taps, int sourceLength)
{
    const int start = std::min(starts[first], sourceLength - kBlockSourceBytes);
    return starts[last] + taps - start <= kBlockSourceBytes ? start : -1;
}

}  // namespace

// All or nothing: a pair of pixels whose windows do not fit in 16 bytes (shrinking by three or
// more), or a source narrower than that, leaves the filter to the gathering code. One load per
// block serves when every block's windows fit in 16 bytes, as they do when enlarging.
void CPictureResizer::MakeBlocks(int sourceLength, Filter& filter)
{
    filter.blockStarts.clear();
    filter.blockShuffles.clear();
    filter.blockCoefficients.clear();
    const int taps = filter.taps;
    const int blocks = static_cast<int>(filter.starts.size()) / kBlockPixels;
    if (taps % kChunkTaps != 0 || taps > kMostBlockTaps || sourceLength < kBlockSourceBytes || blocks == 0)
        return;
    bool shareLoad = true;
    std::vector<std::int32_t> starts(static_cast<std::size_t>(blocks) * 4);
    for (int block = 0; block < blocks; ++block) {
        const int first = block * kBlockPixels;
        shareLoad = shareLoad && SharedStart(filter.starts, first, first + kBlockPixels - 1, taps, sourceLength) >= 0;
        for (int pair = 0; pair < 4; ++pair) {
            starts[4 * block + pair] = SharedStart(filter.starts, first + 2 * pair, first + 2 * pair + 1, taps, sourceLength);
            if (starts[4 * block + pair] < 0)
                return;
        }
    }
    if (shareLoad)
        for (int block = 0; block < blocks; ++block)
            std::fill_n(starts.begin() + 4 * block, 4,
                        SharedStart(filter.starts, block * kBlockPixels, block * kBlockPixels + kBlockPixels - 1, taps,
                                    sourceLength));
    const int chunks = taps / kChunkTaps;
    std::vector<std::uint8_t> shuffles(static_cast<std::size_t>(blocks) * chunks * 64);
    std::vector<std::int16_t> coefficients(static_cast<std::size_t>(blocks) * chunks * 32);
    for (int block = 0; block < blocks; ++block)
        for (int pixel = 0; pixel < kBlockPixels; ++pixel) {
            const int x = block * kBlockPixels + pixel;
            const int start = starts[4 * block + pixel / 2];
            for (int tap = 0; tap < taps; ++tap) {
                const int word = block * chunks * 32 + BlockWord(tap / kChunkTaps, pixel, tap % kChunkTaps);
                shuffles[2 * word] = static_cast<std::uint8_t>(filter.starts[x] + tap - start);
                shuffles[2 * word + 1] = 0x80;   // the high byte of the word: zero
                coefficients[word] = filter.coefficients[std::ptrdiff_t{x} * taps + tap];
            }
        }
    filter.blockStarts = std::move(starts);
    filter.blockShuffles = std::move(shuffles);
    filter.blockCoefficients = std::move(coefficients);
    filter.blocksShareLoad = shareLoad;
}

bool CPictureResizer::Setup(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight)
{
    luma = PlaneFilters{};
    chroma = PlaneFilters{};
    const int sides[] = {sourceWidth, sourceHeight, outputWidth, outputHeight};
    for (const int side : sides)
        if (side <= 0 || side > kLargestSide)
            return false;
    PlaneFilters lumaFilters{{sourceWidth, sourceHeight}, {outputWidth, outputHeight}, {}, {}};
    PlaneFilters chromaFilters{{(sourceWidth + 1) / 2, (sourceHeight + 1) / 2},
                               {(outputWidth + 1) / 2, (outputHeight + 1) / 2}, {}, {}};
    std::size_t ringWords = 0, rows = 0;
    for (PlaneFilters* plane : {&lumaFilters, &chromaFilters}) {
        MakeFilter(plane->source.width, plane->output.width, kHorizontalTapAlignment, plane->horizontal);
        MakeBlocks(plane->source.width, plane->horizontal);
        MakeFilter(plane->source.height, plane->output.height, kVerticalTapAlignment, plane->vertical);
        const auto taps = static_cast<std::size_t>(plane->vertical.taps);
        ringWords = std::max(ringWords, taps * static_cast<std::size_t>(plane->output.width));
        rows = std::max(rows, taps);
    }
    ring.assign(ringWords, 0);
    ringRows.assign(rows, nullptr);
    sourceRows.assign(rows, nullptr);
    luma = std::move(lumaFilters);
    chroma = std::move(chromaFilters);
    return true;
}

// Both directions: each source row is filtered across once, into the ring, when the first
// output row that needs it comes up; the rows an output row reads are then consecutive in the
// ring, counted round.
void CPictureResizer::ResizeBothWays(const Kernels& kernels, const PlaneFilters& plane, const std::uint8_t* source,
                                     int sourceStride, std::uint8_t* target, int targetStride)
{
    const Filter& down = plane.vertical;
    const Across across = AcrossOf(plane);
    const int taps = down.taps;
    int nextRow = 0;
    for (int y = 0; y < plane.output.height; ++y) {
        const int start = down.starts[y];
        for (int row = std::max(nextRow, start); row < start + taps; ++row)
            kernels.acrossToWords(source + std::ptrdiff_t{row} * sourceStride, across,
                                  ring.data() + std::ptrdiff_t{row % taps} * plane.output.width);
        nextRow = start + taps;
        for (int tap = 0; tap < taps; ++tap)
            ringRows[tap] = ring.data() + std::ptrdiff_t{(start + tap) % taps} * plane.output.width;
        const Down<std::int16_t> filter{ringRows.data(), down.coefficients.data() + std::ptrdiff_t{y} * taps, taps,
                                        plane.output.width};
        kernels.downFromWords(filter, target + std::ptrdiff_t{y} * targetStride);
    }
}

void CPictureResizer::ResizePlane(const Kernels& kernels, const PlaneFilters& plane, const std::uint8_t* source,
                                  int sourceStride, std::uint8_t* target, int targetStride)
{
    const bool across = plane.source.width != plane.output.width;
    const bool down = plane.source.height != plane.output.height;
    if (across && down)
        return ResizeBothWays(kernels, plane, source, sourceStride, target, targetStride);
    if (across) {
        const Across filter = AcrossOf(plane);
        for (int y = 0; y < plane.output.height; ++y)
            kernels.acrossToBytes(source + std::ptrdiff_t{y} * sourceStride, filter,
                                  target + std::ptrdiff_t{y} * targetStride);
        return;
    }
    if (down) {
        const Filter& vertical = plane.vertical;
        for (int y = 0; y < plane.output.height; ++y) {
            for (int tap = 0; tap < vertical.taps; ++tap)
                sourceRows[tap] = source + std::ptrdiff_t{vertical.starts[y] + tap} * sourceStride;
            const Down<std::uint8_t> filter{sourceRows.data(),
                                            vertical.coefficients.data() + std::ptrdiff_t{y} * vertical.taps,
                                            vertical.taps, plane.output.width};
            kernels.downFromBytes(filter, target + std::ptrdiff_t{y} * targetStride);
        }
        return;
    }
    for (int y = 0; y < plane.output.height; ++y)
        std::memcpy(target + std::ptrdiff_t{y} * targetStride, source + std::ptrdiff_t{y} * sourceStride,
                    static_cast<std::size_t>(plane.output.width));
}

void CPictureResizer::ResizeWith(const Kernels* kernels, const std::uint8_t* const source[3],
                                 const int sourceStrides[3], std::uint8_t* const target[3],
                                 const int targetStrides[3])
{
    if (!kernels || !IsSetUp() || !source || !sourceStrides || !target || !targetStrides)
        return;
    for (int plane = 0; plane < 3; ++plane)
        ResizePlane(*kernels, plane ? chroma : luma, source[plane], sourceStrides[plane], target[plane],
                    targetStrides[plane]);
}

void CPictureResizer::Resize(const std::uint8_t* const source[3], const int sourceStrides[3],
                             std::uint8_t* const target[3], const int targetStrides[3])
{
    static const Kernels* const fastest = FastestPath(kPaths);
    ResizeWith(fastest, source, sourceStrides, target, targetStrides);
}

bool CPictureResizer::PathAvailable(VectorPath path)
{
    return FunctionForPath(kPaths, path) != nullptr;
}

void CPictureResizer::ResizeOn(VectorPath path, const std::uint8_t* const source[3], const int sourceStrides[3],
                               std::uint8_t* const target[3], const int targetStrides[3])
{
    ResizeWith(FunctionForPath(kPaths, path), source, sourceStrides, target, targetStrides);
}
