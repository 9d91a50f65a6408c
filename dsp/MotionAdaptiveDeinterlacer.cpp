// CMotionAdaptiveDeinterlacer: each line of the second field made from the rows around it in
// the three pictures, one pixel at a time in the portable code, a byte vector at a time on the
// vector paths.
//
// For a line y of the second field, with c and e the kept field's lines y - 1 and y + 1 of the
// current picture:
// - the temporal prediction d is the average of line y in the previous and the current picture
//   (the second field half a field before and after the kept one);
// - how far the result may stray from d is the largest of half |previous - current| at y, the
//   mean change of the kept lines from the previous picture and to the next one, and, where d
//   stands above both kept lines and one of the second field's lines two away (b, f: averaged as
//   d is) stands above its kept neighbour too, the lesser of how far they do; the same below.
//   A line standing out from the kept ones in step with its own field's is what combing looks
//   like, so there the spatial prediction may take over even where nothing changes in time;
// - the spatial prediction is the average of c and e, or of the kept lines along the diagonal
//   (one or two columns either way) whose three-pixel windows above and below match best, a
//   diagonal two columns out being tried only when the one column out won;
// - the result is the spatial prediction clamped to d plus or minus that bound.
// Rows beyond the plane's top and bottom are mirrored back into it about its edge line, which
// keeps their field; columns beyond its sides take its first or last column. A plane of one line
// has no line of the kept field: when that line is the second field's it is copied as it is.
//
// The vector paths work in bytes: the averages round down as avg - ((a ^ b) & 1), the bound's
// parts below zero never count (diff >= 0), so they are taken with saturating subtractions, and
// the final clamp with saturating ones. The spatial scores, sums of three differences, are
// compared in bytes saturating at 255 where that decides exactly as the sums would (SpatialAvx2
// says when), and in 16-bit lanes elsewhere; the pair of kept pixels a diagonal wins is carried
// along and averaged once at the end.
//
// A line of the vector paths is made of a vector at each side, which reads the kept lines from a
// small copy of their first or last columns padded the way the portable code clamps them, and
// vectors between those, whose reach of three columns either way stays inside the line. The
// last of these may overlap the one before it, and the side vectors overlap their neighbours:
// the source and the destination are separate, so an overlap just gets the same bytes twice.
// Lines narrower than a vector go to the next narrower path.
#include "dsp/MotionAdaptiveDeinterlacer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dsp/VectorTargets.h"

#ifdef QUILLMAR_HAS_SSE2
#define QUILLMAR_ADAPTIVE_SSE2 1
#endif
#ifdef QUILLMAR_HAS_AVX2
#define QUILLMAR_ADAPTIVE_AVX2 1
#endif

namespace {

// How many columns either side of a pixel its spatial prediction reads.
constexpr int kReach = 3;

// The rows one line of the second field is made from, already mirrored into the plane.
struct Rows {
    const std::uint8_t* above;            // current, y - 1 (c)
    const std::uint8_t* below;            // current, y + 1 (e)
    const std::uint8_t* earlier;          // previous, y
    const std::uint8_t* later;            // current, y
    const std::uint8_t* earlierAbove;     // previous, y - 1
    const std::uint8_t* earlierBelow;     // previous, y + 1
    const std::uint8_t* nextAbove;        // next, y - 1
    const std::uint8_t* nextBelow;        // next, y + 1
    const std::uint8_t* earlierTwoAbove;  // previous, y - 2
    const std::uint8_t* laterTwoAbove;    // current, y - 2
    const std::uint8_t* earlierTwoBelow;  // previous, y + 2
    const std::uint8_t* laterTwoBelow;    // current, y + 2
};

using LineMaker = void (*)(const Rows& rows, std::uint8_t* out, int width);

// kClamp: x lies within kReach of a side, where the spatial taps are clamped to the plane.
template <bool kClamp>
std::uint8_t MakePixel(const Rows& r, int x, int width)
{
    auto up = [&](int offset) -> int { return r.above[kClamp ? std::clamp(x + offset, 0, width - 1) : x + offset]; };
    auto down = [&](int offset) -> int { return r.below[kClamp ? std::clamp(x + offset, 0, width - 1) : x + offset]; };
    const int c = r.above[x];
    const int e = r.below[x];
    const int earlier = r.earlier[x];
    const int later = r.later[x];
    const int d = (earlier + later) >> 1;
    const int sinceEarlier = (std::abs(r.earlierAbove[x] - c) + std::abs(r.earlierBelow[x] - e)) >> 1;
    const int untilNext = (std::abs(r.nextAbove[x] - c) + std::abs(r.nextBelow[x] - e)) >> 1;
    int diff = std::max({std::abs(earlier - later) >> 1, sinceEarlier, untilNext});

    int score = std::abs(up(-1) - down(-1)) + std::abs(c - e) + std::abs(up(1) - down(1)) - 1;
    int spatial = (c + e) >> 1;
    auto tryDiagonal = [&](int k) {
        const int diagonal =
            std::abs(up(k - 1) - down(-k - 1)) + std::abs(up(k) - down(-k)) + std::abs(up(k + 1) - down(-k + 1));
        if (diagonal >= score)
            return false;
        score = diagonal;
        spatial = (up(k) + down(-k)) >> 1;
        return true;
    };
    if (tryDiagonal(-1))
        tryDiagonal(-2);
    if (tryDiagonal(1))
        tryDiagonal(2);

    const int b = (r.earlierTwoAbove[x] + r.laterTwoAbove[x]) >> 1;
    const int f = (r.earlierTwoBelow[x] + r.laterTwoBelow[x]) >> 1;
    const int highest = std::max({d - e, d - c, std::min(b - c, f - e)});
    const int lowest = std::min({d - e, d - c, std::max(b - c, f - e)});
    diff = std::max({diff, lowest, -highest});
    return static_cast<std::uint8_t>(std::clamp(std::clamp(spatial, d - diff, d + diff), 0, 255));
}

void MakeColumns(const Rows& rows, std::uint8_t* out, int from, int to, int width)
{
    for (int x = from; x < to; ++x)
        out[x] = MakePixel<true>(rows, x, width);
}

void MakeLinePortable(const Rows& rows, std::uint8_t* out, int width)
{
    if (width <= 2 * kReach) {
        MakeColumns(rows, out, 0, width, width);
        return;
    }
    MakeColumns(rows, out, 0, kReach, width);
    for (int x = kReach; x < width - kReach; ++x)
        out[x] = MakePixel<false>(rows, x, width);
    MakeColumns(rows, out, width - kReach, width, width);
}

// The kept lines' bytes around one vector at a side of a line, as the portable code reads
// them: columns from - kReach .. from + kVector + kReach - 1, those beyond the row's ends taking
// its first or last byte. The line is at least kVector wide.
template <int kVector>
void PadLeft(const std::uint8_t* row, int width, std::uint8_t* pad)
{
    std::memset(pad, row[0], kReach);
    if (width >= kVector + kReach) {
        std::memcpy(pad + kReach, row, kVector + kReach);
    } else {
        std::memcpy(pad + kReach, row, static_cast<std::size_t>(width));
        std::memset(pad + kReach + width, row[width - 1], static_cast<std::size_t>(kVector + kReach - width));
    }
}

template <int kVector>
void PadRight(const std::uint8_t* row, int width, std::uint8_t* pad)
{
    const int first = width - kVector - kReach;
    if (first >= 0) {
        std::memcpy(pad, row + first, kVector + kReach);
    } else {
        std::memset(pad, row[0], static_cast<std::size_t>(-first));
        std::memcpy(pad - first, row, static_cast<std::size_t>(width));
    }
    std::memset(pad + kVector + kReach, row[width - 1], kReach);
}

#ifdef QUILLMAR_ADAPTIVE_SSE2

inline __m128i LoadSse2(const std::uint8_t* row, int x)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
}

inline __m128i AbsDiffSse2(__m128i a, __m128i b)
{
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

inline __m128i FloorAverageSse2(__m128i a, __m128i b)
{
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

inline __m128i SelectSse2(__m128i mask, __m128i ifSet, __m128i otherwise)
{
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, otherwise));
}

// Sixteen pixels as two vectors of eight 16-bit lanes.
struct WordsSse2 {
    __m128i low, high;
};

// The sum over j = -1..1 of |up[k + j] - down[-k + j]|.
inline WordsSse2 ScoreSse2(const std::uint8_t* up, const std::uint8_t* down, int k)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i left = AbsDiffSse2(LoadSse2(up, k - 1), LoadSse2(down, -k - 1));
    const __m128i middle = AbsDiffSse2(LoadSse2(up, k), LoadSse2(down, -k));
    const __m128i right = AbsDiffSse2(LoadSse2(up, k + 1), LoadSse2(down, -k + 1));
    return {_mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(left, zero), _mm_unpacklo_epi8(middle, zero)),
                          _mm_unpacklo_epi8(right, zero)),
            _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(left, zero), _mm_unpackhi_epi8(middle, zero)),
                          _mm_unpackhi_epi8(right, zero))};
}

// The spatial prediction's two pixels, chosen along the way and averaged at the end.
struct ChosenSse2 {
    __m128i up, down;
};

// Takes the diagonal at offset k where it scores below the best so far and, for the second step
// in a direction, where the first step was taken; returns where it is taken.
inline WordsSse2 TryDiagonalSse2(const std::uint8_t* up, const std::uint8_t* down, int k, const WordsSse2* firstStep,
                                 WordsSse2& score, ChosenSse2& chosen)
{
    const WordsSse2 diagonal = ScoreSse2(up, down, k);
    WordsSse2 better{_mm_cmpgt_epi16(score.low, diagonal.low), _mm_cmpgt_epi16(score.high, diagonal.high)};
    if (firstStep) {
        better = {_mm_and_si128(better.low, firstStep->low), _mm_and_si128(better.high, firstStep->high)};
        score = {SelectSse2(better.low, diagonal.low, score.low), SelectSse2(better.high, diagonal.high, score.high)};
    } else {
        score = {_mm_min_epi16(score.low, diagonal.low), _mm_min_epi16(score.high, diagonal.high)};
    }
    const __m128i taken = _mm_packs_epi16(better.low, better.high);
    chosen = {SelectSse2(taken, LoadSse2(up, k), chosen.up), SelectSse2(taken, LoadSse2(down, -k), chosen.down)};
    return better;
}

// The exact spatial prediction, with the scores in 16-bit lanes.
inline __m128i SpatialInWordsSse2(const std::uint8_t* up, const std::uint8_t* down)
{
    WordsSse2 score = ScoreSse2(up, down, 0);
    const __m128i one = _mm_set1_epi16(1);
    score = {_mm_sub_epi16(score.low, one), _mm_sub_epi16(score.high, one)};
    ChosenSse2 chosen{LoadSse2(up, 0), LoadSse2(down, 0)};
    const WordsSse2 left = TryDiagonalSse2(up, down, -1, nullptr, score, chosen);
    TryDiagonalSse2(up, down, -2, &left, score, chosen);
    const WordsSse2 right = TryDiagonalSse2(up, down, 1, nullptr, score, chosen);
    TryDiagonalSse2(up, down, 2, &right, score, chosen);
    return FloorAverageSse2(chosen.up, chosen.down);
}

// The sum over j = -1..1 of |up[k + j] - down[-k + j]| in bytes, saturating at 255.
inline __m128i SaturatedScoreSse2(const std::uint8_t* up, const std::uint8_t* down, int k)
{
    const __m128i left = AbsDiffSse2(LoadSse2(up, k - 1), LoadSse2(down, -k - 1));
    const __m128i middle = AbsDiffSse2(LoadSse2(up, k), LoadSse2(down, -k));
    const __m128i right = AbsDiffSse2(LoadSse2(up, k + 1), LoadSse2(down, -k + 1));
    return _mm_adds_epu8(_mm_adds_epu8(left, right), middle);
}

// As TryDiagonalSse2 with the scores in bytes; returns where the diagonal is not taken.
inline __m128i TryDiagonalInBytesSse2(const std::uint8_t* up, const std::uint8_t* down, int k,
                                      const __m128i* firstStepMissed, __m128i& best, ChosenSse2& chosen)
{
    const __m128i diagonal = SaturatedScoreSse2(up, down, k);
    __m128i missed = _mm_cmpeq_epi8(_mm_subs_epu8(best, diagonal), _mm_setzero_si128());
    if (firstStepMissed) {
        missed = _mm_or_si128(missed, *firstStepMissed);
        best = SelectSse2(missed, best, diagonal);
    } else {
        best = _mm_min_epu8(best, diagonal);
    }
    chosen = {SelectSse2(missed, chosen.up, LoadSse2(up, k)), SelectSse2(missed, chosen.down, LoadSse2(down, -k))};
    return missed;
}

// Bytes where they decide as the sums would, as SpatialAvx2 explains.
inline __m128i SpatialSse2(const std::uint8_t* up, const std::uint8_t* down)
{
    const __m128i vertical = SaturatedScoreSse2(up, down, 0);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(vertical, _mm_set1_epi8(-1))) != 0)
        return SpatialInWordsSse2(up, down);
    __m128i best = _mm_subs_epu8(vertical, _mm_set1_epi8(1));
    ChosenSse2 chosen{LoadSse2(up, 0), LoadSse2(down, 0)};
    const __m128i left = TryDiagonalInBytesSse2(up, down, -1, nullptr, best, chosen);
    TryDiagonalInBytesSse2(up, down, -2, &left, best, chosen);
    const __m128i right = TryDiagonalInBytesSse2(up, down, 1, nullptr, best, chosen);
    TryDiagonalInBytesSse2(up, down, 2, &right, best, chosen);
    return FloorAverageSse2(chosen.up, chosen.down);
}

inline void MakeBlockSse2(const Rows& r, int x, const std::uint8_t* up, const std::uint8_t* down, std::uint8_t* out)
{
    const __m128i c = LoadSse2(up, 0);
    const __m128i e = LoadSse2(down, 0);
    const __m128i earlier = LoadSse2(r.earlier, x);
    const __m128i later = LoadSse2(r.later, x);
    const __m128i d = FloorAverageSse2(earlier, later);
    const __m128i halfChange = _mm_and_si128(_mm_srli_epi16(AbsDiffSse2(earlier, later), 1), _mm_set1_epi8(0x7F));
    const __m128i sinceEarlier =
        FloorAverageSse2(AbsDiffSse2(LoadSse2(r.earlierAbove, x), c), AbsDiffSse2(LoadSse2(r.earlierBelow, x), e));
    const __m128i untilNext =
        FloorAverageSse2(AbsDiffSse2(LoadSse2(r.nextAbove, x), c), AbsDiffSse2(LoadSse2(r.nextBelow, x), e));
    const __m128i b = FloorAverageSse2(LoadSse2(r.earlierTwoAbove, x), LoadSse2(r.laterTwoAbove, x));
    const __m128i f = FloorAverageSse2(LoadSse2(r.earlierTwoBelow, x), LoadSse2(r.laterTwoBelow, x));
    const __m128i standsAbove = _mm_min_epu8(_mm_min_epu8(_mm_subs_epu8(d, e), _mm_subs_epu8(d, c)),
                                             _mm_max_epu8(_mm_subs_epu8(b, c), _mm_subs_epu8(f, e)));
    const __m128i standsBelow = _mm_min_epu8(_mm_min_epu8(_mm_subs_epu8(e, d), _mm_subs_epu8(c, d)),
                                             _mm_max_epu8(_mm_subs_epu8(c, b), _mm_subs_epu8(e, f)));
    const __m128i diff = _mm_max_epu8(_mm_max_epu8(halfChange, _mm_max_epu8(sinceEarlier, untilNext)),
                                      _mm_max_epu8(standsAbove, standsBelow));
    const __m128i lowest = _mm_subs_epu8(d, diff);
    const __m128i highest = _mm_adds_epu8(d, diff);
    const __m128i result = _mm_min_epu8(_mm_max_epu8(SpatialSse2(up, down), lowest), highest);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), result);
}

void MakeLineSse2(const Rows& rows, std::uint8_t* out, int width)
{
    constexpr int kVector = 16;
    if (width < kVector) {
        MakeLinePortable(rows, out, width);
        return;
    }
    // A copy of its own, which the stores to `out` cannot change, keeps the row pointers in
    // registers.
    const Rows r = rows;
    alignas(16) std::uint8_t padAbove[kVector + 2 * kReach];
    alignas(16) std::uint8_t padBelow[kVector + 2 * kReach];
    PadLeft<kVector>(r.above, width, padAbove);
    PadLeft<kVector>(r.below, width, padBelow);
    MakeBlockSse2(r, 0, padAbove + kReach, padBelow + kReach, out);
    for (int x = kVector; x < width - kVector; x += kVector) {
        const int at = std::min(x, width - kVector - kReach);
        MakeBlockSse2(r, at, r.above + at, r.below + at, out);
    }
    PadRight<kVector>(r.above, width, padAbove);
    PadRight<kVector>(r.below, width, padBelow);
    MakeBlockSse2(r, width - kVector, padAbove + kReach, padBelow + kReach, out);
}

#endif

#ifdef QUILLMAR_ADAPTIVE_AVX2

QUILLMAR_INLINE_AVX2 __m256i LoadAvx2(const std::uint8_t* row, int x)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
}

QUILLMAR_INLINE_AVX2 __m256i AbsDiffAvx2(__m256i a, __m256i b)
{
    return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}

QUILLMAR_INLINE_AVX2 __m256i FloorAverageAvx2(__m256i a, __m256i b)
{
    return _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
}

// Thirty-two pixels as two vectors of sixteen 16-bit lanes, each holding the low or the high
// eight bytes of each 128-bit half; packing the two undoes the order.
struct WordsAvx2 {
    __m256i low, high;
};

// The sum over j = -1..1 of |up[k + j] - down[-k + j]|: the outer two as byte pairs multiplied
// by one and added, the middle one added to them.
QUILLMAR_INLINE_AVX2 WordsAvx2 ScoreAvx2(const std::uint8_t* up, const std::uint8_t* down, int k)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i left = AbsDiffAvx2(LoadAvx2(up, k - 1), LoadAvx2(down, -k - 1));
    const __m256i middle = AbsDiffAvx2(LoadAvx2(up, k), LoadAvx2(down, -k));
    const __m256i right = AbsDiffAvx2(LoadAvx2(up, k + 1), LoadAvx2(down, -k + 1));
    return {_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(left, right), ones),
                             _mm256_unpacklo_epi8(middle, zero)),
            _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(left, right), ones),
                             _mm256_unpackhi_epi8(middle, zero))};
}

struct ChosenAvx2 {
    __m256i up, down;
};

QUILLMAR_INLINE_AVX2 WordsAvx2 TryDiagonalAvx2(const std::uint8_t* up, const std::uint8_t* down, int k,
                                               const WordsAvx2* firstStep, WordsAvx2& score, ChosenAvx2& chosen)
{
    const WordsAvx2 diagonal = ScoreAvx2(up, down, k);
    WordsAvx2 better{_mm256_cmpgt_epi16(score.low, diagonal.low), _mm256_cmpgt_epi16(score.high, diagonal.high)};
    if (firstStep) {
        better = {_mm256_and_si256(better.low, firstStep->low), _mm256_and_si256(better.high, firstStep->high)};
        score = {_mm256_blendv_epi8(score.low, diagonal.low, better.low),
                 _mm256_blendv_epi8(score.high, diagonal.high, better.high)};
    } else {
        score = {_mm256_min_epi16(score.low, diagonal.low), _mm256_min_epi16(score.high, diagonal.high)};
    }
    const __m256i taken = _mm256_packs_epi16(better.low, better.high);
    chosen = {_mm256_blendv_epi8(chosen.up, LoadAvx2(up, k), taken),
              _mm256_blendv_epi8(chosen.down, LoadAvx2(down, -k), taken)};
    return better;
}

// The exact spatial prediction, with the scores in 16-bit lanes.
QUILLMAR_INLINE_AVX2 __m256i SpatialInWordsAvx2(const std::uint8_t* up, const std::uint8_t* down)
{
    WordsAvx2 score = ScoreAvx2(up, down, 0);
    const __m256i one = _mm256_set1_epi16(1);
    score = {_mm256_sub_epi16(score.low, one), _mm256_sub_epi16(score.high, one)};
    ChosenAvx2 chosen{LoadAvx2(up, 0), LoadAvx2(down, 0)};
    const WordsAvx2 left = TryDiagonalAvx2(up, down, -1, nullptr, score, chosen);
    TryDiagonalAvx2(up, down, -2, &left, score, chosen);
    const WordsAvx2 right = TryDiagonalAvx2(up, down, 1, nullptr, score, chosen);
    TryDiagonalAvx2(up, down, 2, &right, score, chosen);
    return FloorAverageAvx2(chosen.up, chosen.down);
}

// The sum over j = -1..1 of |up[k + j] - down[-k + j]| in bytes, saturating at 255.
QUILLMAR_INLINE_AVX2 __m256i SaturatedScoreAvx2(const std::uint8_t* up, const std::uint8_t* down, int k)
{
    const __m256i left = AbsDiffAvx2(LoadAvx2(up, k - 1), LoadAvx2(down, -k - 1));
    const __m256i middle = AbsDiffAvx2(LoadAvx2(up, k), LoadAvx2(down, -k));
    const __m256i right = AbsDiffAvx2(LoadAvx2(up, k + 1), LoadAvx2(down, -k + 1));
    return _mm256_adds_epu8(_mm256_adds_epu8(left, right), middle);
}

// As TryDiagonalAvx2 with the scores in bytes; returns where the diagonal is not taken.
QUILLMAR_INLINE_AVX2 __m256i TryDiagonalInBytesAvx2(const std::uint8_t* up, const std::uint8_t* down, int k,
                                                    const __m256i* firstStepMissed, __m256i& best, ChosenAvx2& chosen)
{
    const __m256i diagonal = SaturatedScoreAvx2(up, down, k);
    __m256i missed = _mm256_cmpeq_epi8(_mm256_subs_epu8(best, diagonal), _mm256_setzero_si256());
    if (firstStepMissed) {
        missed = _mm256_or_si256(missed, *firstStepMissed);
        best = _mm256_blendv_epi8(diagonal, best, missed);
    } else {
        best = _mm256_min_epu8(best, diagonal);
    }
    chosen = {_mm256_blendv_epi8(LoadAvx2(up, k), chosen.up, missed),
              _mm256_blendv_epi8(LoadAvx2(down, -k), chosen.down, missed)};
    return missed;
}

// Where every pixel's vertical score is below 255, the best score so far stays below 255
// whichever diagonals win, and a diagonal's score saturated at 255 compares with it just as
// the whole sum would (255 or more loses either way), so bytes decide exactly; the best score,
// one less than the vertical, clamped at 0 rather than -1 takes no diagonal either way. Natural
// pictures seldom hold an edge that steep across the lines, so the 16-bit lanes are left for
// the vectors that do.
QUILLMAR_INLINE_AVX2 __m256i SpatialAvx2(const std::uint8_t* up, const std::uint8_t* down)
{
    const __m256i vertical = SaturatedScoreAvx2(up, down, 0);
    const __m256i full = _mm256_cmpeq_epi8(vertical, _mm256_set1_epi8(-1));
    if (!_mm256_testz_si256(full, full))
        return SpatialInWordsAvx2(up, down);
    __m256i best = _mm256_subs_epu8(vertical, _mm256_set1_epi8(1));
    ChosenAvx2 chosen{LoadAvx2(up, 0), LoadAvx2(down, 0)};
    const __m256i left = TryDiagonalInBytesAvx2(up, down, -1, nullptr, best, chosen);
    TryDiagonalInBytesAvx2(up, down, -2, &left, best, chosen);
    const __m256i right = TryDiagonalInBytesAvx2(up, down, 1, nullptr, best, chosen);
    TryDiagonalInBytesAvx2(up, down, 2, &right, best, chosen);
    return FloorAverageAvx2(chosen.up, chosen.down);
}

QUILLMAR_INLINE_AVX2 void MakeBlockAvx2(const Rows& r, int x, const std::uint8_t* up, const std::uint8_t* down,
                                        std::uint8_t* out)
{
    const __m256i c = LoadAvx2(up, 0);
    const __m256i e = LoadAvx2(down, 0);
    const __m256i earlier = LoadAvx2(r.earlier, x);
    const __m256i later = LoadAvx2(r.later, x);
    const __m256i d = FloorAverageAvx2(earlier, later);
    const __m256i halfChange =
        _mm256_and_si256(_mm256_srli_epi16(AbsDiffAvx2(earlier, later), 1), _mm256_set1_epi8(0x7F));
    const __m256i sinceEarlier =
        FloorAverageAvx2(AbsDiffAvx2(LoadAvx2(r.earlierAbove, x), c), AbsDiffAvx2(LoadAvx2(r.earlierBelow, x), e));
    const __m256i untilNext =
        FloorAverageAvx2(AbsDiffAvx2(LoadAvx2(r.nextAbove, x), c), AbsDiffAvx2(LoadAvx2(r.nextBelow, x), e));
    const __m256i b = FloorAverageAvx2(LoadAvx2(r.earlierTwoAbove, x), LoadAvx2(r.laterTwoAbove, x));
    const __m256i f = FloorAverageAvx2(LoadAvx2(r.earlierTwoBelow, x), LoadAvx2(r.laterTwoBelow, x));
    const __m256i standsAbove = _mm256_min_epu8(_mm256_min_epu8(_mm256_subs_epu8(d, e), _mm256_subs_epu8(d, c)),
                                                _mm256_max_epu8(_mm256_subs_epu8(b, c), _mm256_subs_epu8(f, e)));
    const __m256i standsBelow = _mm256_min_epu8(_mm256_min_epu8(_mm256_subs_epu8(e, d), _mm256_subs_epu8(c, d)),
                                                _mm256_max_epu8(_mm256_subs_epu8(c, b), _mm256_subs_epu8(e, f)));
    const __m256i diff = _mm256_max_epu8(_mm256_max_epu8(halfChange, _mm256_max_epu8(sinceEarlier, untilNext)),
                                         _mm256_max_epu8(standsAbove, standsBelow));
    const __m256i lowest = _mm256_subs_epu8(d, diff);
    const __m256i highest = _mm256_adds_epu8(d, diff);
    const __m256i result = _mm256_min_epu8(_mm256_max_epu8(SpatialAvx2(up, down), lowest), highest);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), result);
}

QUILLMAR_TARGET_AVX2 void MakeLineAvx2(const Rows& rows, std::uint8_t* out, int width)
{
    constexpr int kVector = 32;
    if (width < kVector) {
        MakeLineSse2(rows, out, width);
        return;
    }
    const Rows r = rows;
    alignas(32) std::uint8_t padAbove[kVector + 2 * kReach];
    alignas(32) std::uint8_t padBelow[kVector + 2 * kReach];
    PadLeft<kVector>(r.above, width, padAbove);
    PadLeft<kVector>(r.below, width, padBelow);
    MakeBlockAvx2(r, 0, padAbove + kReach, padBelow + kReach, out);
    for (int x = kVector; x < width - kVector; x += kVector) {
        const int at = std::min(x, width - kVector - kReach);
        MakeBlockAvx2(r, at, r.above + at, r.below + at, out);
    }
    PadRight<kVector>(r.above, width, padAbove);
    PadRight<kVector>(r.below, width, padBelow);
    MakeBlockAvx2(r, width - kVector, padAbove + kReach, padBelow + kReach, out);
}

#endif

constexpr VectorPaths<LineMaker> kLineMakerPaths{
    MakeLinePortable,
#ifdef QUILLMAR_ADAPTIVE_SSE2
    MakeLineSse2,
#else
    nullptr,
#endif
#ifdef QUILLMAR_ADAPTIVE_AVX2
    MakeLineAvx2,
#else
    nullptr,
#endif
};

// A line index reflected about the plane's first and last lines until it falls inside; the
// period is even, so the reflection keeps the line's field. height >= 2.
int Mirror(int line, int height)
{
    if (line >= 0 && line < height)
        return line;
    const int period = 2 * (height - 1);
    line %= period;
    if (line < 0)
        line += period;
    return line < height ? line : period - line;
}

struct PlaneIn {
    const std::uint8_t* data;
    std::ptrdiff_t stride;
    const std::uint8_t* Row(int y) const { return data + y * stride; }
};

void DeinterlacePlane(LineMaker make, PlaneIn previous, PlaneIn current, PlaneIn next, std::uint8_t* destination,
                      std::ptrdiff_t destinationStride, int width, int height, bool keepTop)
{
    const int keptParity = keepTop ? 0 : 1;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = destination + y * destinationStride;
        if (y % 2 == keptParity || height == 1) {
            std::memcpy(out, current.Row(y), static_cast<std::size_t>(width));
            continue;
        }
        const int above = Mirror(y - 1, height);
        const int below = Mirror(y + 1, height);
        const int twoAbove = Mirror(y - 2, height);
        const int twoBelow = Mirror(y + 2, height);
        const Rows rows{current.Row(above),     current.Row(below),    previous.Row(y),        current.Row(y),
                        previous.Row(above),    previous.Row(below),   next.Row(above),        next.Row(below),
                        previous.Row(twoAbove), current.Row(twoAbove), previous.Row(twoBelow), current.Row(twoBelow)};
        make(rows, out, width);
    }
}

bool Deinterlace(LineMaker make, const AVFrame& previous, const AVFrame& current, const AVFrame& next,
                 AVFrame& destination, int width, int height, bool keepTop)
{
    if (!make || width <= 0 || height <= 0)
        return false;
    const int planeWidths[3] = {width, (width + 1) / 2, (width + 1) / 2};
    const int planeHeights[3] = {height, (height + 1) / 2, (height + 1) / 2};
    for (int plane = 0; plane < 3; ++plane)
        for (const AVFrame* frame : {&previous, &current, &next, static_cast<const AVFrame*>(&destination)})
            if (!frame->data[plane] || std::abs(frame->linesize[plane]) < planeWidths[plane])
                return false;
    for (int plane = 0; plane < 3; ++plane)
        DeinterlacePlane(make, {previous.data[plane], previous.linesize[plane]},
                         {current.data[plane], current.linesize[plane]}, {next.data[plane], next.linesize[plane]},
                         destination.data[plane], destination.linesize[plane], planeWidths[plane], planeHeights[plane],
                         keepTop);
    return true;
}

}  // namespace

bool CMotionAdaptiveDeinterlacer::PathAvailable(VectorPath path)
{
    return FunctionForPath(kLineMakerPaths, path) != nullptr;
}

bool CMotionAdaptiveDeinterlacer::Run(const AVFrame& previous, const AVFrame& current, const AVFrame& next,
                                      AVFrame& destination, int width, int height, bool keepTop)
{
    static const LineMaker fastest = FastestPath(kLineMakerPaths);
    return Deinterlace(fastest, previous, current, next, destination, width, height, keepTop);
}

bool CMotionAdaptiveDeinterlacer::RunOn(VectorPath path, const AVFrame& previous, const AVFrame& current,
                                        const AVFrame& next, AVFrame& destination, int width, int height, bool keepTop)
{
    return Deinterlace(FunctionForPath(kLineMakerPaths, path), previous, current, next, destination, width, height,
                       keepTop);
}
