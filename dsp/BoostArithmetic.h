// The colour boost's arithmetic on one pixel and on blocks of 16, 32 or 64 pixels held one
// register per channel, shared by the boost of packed RGB24 pictures and by the colour pass,
// which never packs its pixels: both give the same bytes because they run the same steps. Why
// the steps give the recipe's bytes is told in ColourBoost.cpp. Every function is inline.
#pragma once

#include <algorithm>
#include <cstdint>

#include "dsp/Rgb24Planes.h"

namespace colourboost {

inline void BoostPixel(std::uint8_t& r, std::uint8_t& g, std::uint8_t& b)
{
    const int high = std::max(std::max(r, g), b);
    const int low = std::min(std::min(r, g), b);
    const int middle = std::max(std::min(r, g), std::min(std::max(r, g), b));
    const int delta = high - low;
    const bool rising = (r <= g) != ((g <= b) != (b <= r));
    const int off = rising ? middle - low : high - middle;
    if (off == delta)
        return;
    // off < delta, so neither divisor below can be zero.
    const int saturation = std::min(255 * delta / high + 7, 255);
    const int chroma = saturation * high / 255;
    const int step = 60 * off / delta * chroma / 60;
    const auto boosted = static_cast<std::uint8_t>(rising ? std::min(low + step, 255) : high - step);
    for (std::uint8_t* channel : {&r, &g, &b})
        if (*channel == middle)
            *channel = boosted;
}

// x / 255 == (x * 0x8081) >> 23 for every x below 2^16; x / 60 == ((x * 0x8889) >> 16) >> 5 for
// every x below 2^14 (the products: saturation * max <= 65025, offset * c <= 60 * 255).
constexpr std::uint16_t kOver255 = 0x8081;
constexpr int kOver255Shift = 7;
constexpr std::uint16_t kOver60 = 0x8889;
constexpr int kOver60Shift = 5;

#ifdef QUILLMAR_RGB24_SSE2

inline __m128i Select(__m128i mask, __m128i ifSet, __m128i ifClear)
{
    return _mm_xor_si128(ifClear, _mm_and_si128(mask, _mm_xor_si128(ifSet, ifClear)));
}

// 255 * delta / high and 60 * off / delta for four pixels held as 32-bit lanes.
inline void DivideSse2(__m128i delta, __m128i high, __m128i off, __m128i& saturation, __m128i& offset)
{
    const __m128 d = _mm_cvtepi32_ps(delta);
    saturation = _mm_cvttps_epi32(_mm_div_ps(_mm_mul_ps(d, _mm_set1_ps(255.0f)), _mm_cvtepi32_ps(high)));
    offset = _mm_cvttps_epi32(_mm_div_ps(_mm_mul_ps(_mm_cvtepi32_ps(off), _mm_set1_ps(60.0f)), d));
}

// The step offset * c / 60 of eight pixels in 16-bit lanes.
inline __m128i StepSse2(__m128i saturation, __m128i offset, __m128i high)
{
    const __m128i boosted = _mm_min_epi16(_mm_add_epi16(saturation, _mm_set1_epi16(7)), _mm_set1_epi16(255));
    const __m128i chroma =
        _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(boosted, high), _mm_set1_epi16(static_cast<short>(kOver255))),
                       kOver255Shift);
    return _mm_srli_epi16(
        _mm_mulhi_epu16(_mm_mullo_epi16(offset, chroma), _mm_set1_epi16(static_cast<short>(kOver60))), kOver60Shift);
}

// Each pixel's middle channel, and what to XOR into every channel equal to it (zero for the
// pixels that stay as they are).
inline void ChangeSse2(__m128i r, __m128i g, __m128i b, __m128i& middle, __m128i& flip)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i highRg = _mm_max_epu8(r, g);
    const __m128i lowRg = _mm_min_epu8(r, g);
    const __m128i high = _mm_max_epu8(highRg, b);
    const __m128i low = _mm_min_epu8(lowRg, b);
    middle = _mm_max_epu8(lowRg, _mm_min_epu8(highRg, b));
    const __m128i delta = _mm_sub_epi8(high, low);
    const __m128i rising = _mm_xor_si128(
        _mm_xor_si128(_mm_cmpeq_epi8(highRg, g), _mm_cmpeq_epi8(_mm_max_epu8(g, b), b)),
        _mm_cmpeq_epi8(_mm_min_epu8(b, r), b));
    const __m128i fromLow = _mm_sub_epi8(middle, low);
    const __m128i off = Select(rising, fromLow, _mm_sub_epi8(delta, fromLow));
    const __m128i unchanged = _mm_cmpeq_epi8(off, delta);
    // Pixels with a zero divisor are unchanged anyway; 1 keeps their lanes free of NaNs.
    const __m128i one = _mm_set1_epi8(1);
    const __m128i divisor = _mm_max_epu8(delta, one);
    const __m128i highDivisor = _mm_max_epu8(high, one);

    __m128i step[2];
    for (int half = 0; half < 2; ++half) {
        const __m128i d16 = half ? _mm_unpackhi_epi8(divisor, zero) : _mm_unpacklo_epi8(divisor, zero);
        const __m128i h16 = half ? _mm_unpackhi_epi8(highDivisor, zero) : _mm_unpacklo_epi8(highDivisor, zero);
        const __m128i o16 = half ? _mm_unpackhi_epi8(off, zero) : _mm_unpacklo_epi8(off, zero);
        __m128i s0, s1, q0, q1;
        DivideSse2(_mm_unpacklo_epi16(d16, zero), _mm_unpacklo_epi16(h16, zero), _mm_unpacklo_epi16(o16, zero), s0, q0);
        DivideSse2(_mm_unpackhi_epi16(d16, zero), _mm_unpackhi_epi16(h16, zero), _mm_unpackhi_epi16(o16, zero), s1, q1);
        step[half] = StepSse2(_mm_packs_epi32(s0, s1), _mm_packs_epi32(q0, q1), h16);
    }
    const __m128i steps = _mm_packus_epi16(step[0], step[1]);
    const __m128i moved = Select(rising, _mm_adds_epu8(low, steps), _mm_subs_epu8(high, steps));
    flip = _mm_andnot_si128(unchanged, _mm_xor_si128(moved, middle));
}

// Boosts 16 pixels held one register per channel.
inline void BoostPlanesSse2(__m128i& r, __m128i& g, __m128i& b)
{
    __m128i middle, flip;
    ChangeSse2(r, g, b, middle, flip);
    r = _mm_xor_si128(r, _mm_and_si128(flip, _mm_cmpeq_epi8(r, middle)));
    g = _mm_xor_si128(g, _mm_and_si128(flip, _mm_cmpeq_epi8(g, middle)));
    b = _mm_xor_si128(b, _mm_and_si128(flip, _mm_cmpeq_epi8(b, middle)));
}

#endif

#ifdef QUILLMAR_RGB24_AVX2

// Byte `quarter` of every 32-bit lane as a float, scaled by 2^(8 * quarter) except for the top
// byte: a masked byte converts as it stands, and numerator and divisor taken from the same
// quarter share the power of two, which leaves their quotient exactly as it was. Masks instead
// of shuffles keep the shuffle unit free for the packed layout; the pixels come out in the
// order 0, 4, 8, 12 (quarter 0), 1, 5, 9, 13 (quarter 1) and so on, which the packing back
// below undoes.
QUILLMAR_INLINE_AVX2 __m256 Quarter(__m256i bytes, int quarter)
{
    if (quarter == 3)
        return _mm256_cvtepi32_ps(_mm256_srli_epi32(bytes, 24));
    return _mm256_cvtepi32_ps(_mm256_and_si256(bytes, _mm256_set1_epi32(0xFF << (8 * quarter))));
}

// Two quarters' 32-bit results as the 16-bit lanes of the even (0 and 2) or odd (1 and 3) bytes.
QUILLMAR_INLINE_AVX2 __m256i Words(__m256i lowQuarter, __m256i highQuarter)
{
    return _mm256_or_si256(lowQuarter, _mm256_slli_epi32(highQuarter, 16));
}

// The step offset * c / 60 of sixteen pixels in 16-bit lanes.
QUILLMAR_INLINE_AVX2 __m256i StepAvx2(__m256i saturation, __m256i offset, __m256i high)
{
    const __m256i boosted =
        _mm256_min_epi16(_mm256_add_epi16(saturation, _mm256_set1_epi16(7)), _mm256_set1_epi16(255));
    const __m256i chroma = _mm256_srli_epi16(
        _mm256_mulhi_epu16(_mm256_mullo_epi16(boosted, high), _mm256_set1_epi16(static_cast<short>(kOver255))),
        kOver255Shift);
    return _mm256_srli_epi16(
        _mm256_mulhi_epu16(_mm256_mullo_epi16(offset, chroma), _mm256_set1_epi16(static_cast<short>(kOver60))),
        kOver60Shift);
}

// As ChangeSse2, for 32 pixels in any order the three channels share.
QUILLMAR_INLINE_AVX2 void ChangeAvx2(__m256i r, __m256i g, __m256i b, __m256i& middle, __m256i& flip)
{
    const __m256i highRg = _mm256_max_epu8(r, g);
    const __m256i lowRg = _mm256_min_epu8(r, g);
    const __m256i high = _mm256_max_epu8(highRg, b);
    const __m256i low = _mm256_min_epu8(lowRg, b);
    middle = _mm256_max_epu8(lowRg, _mm256_min_epu8(highRg, b));
    const __m256i delta = _mm256_sub_epi8(high, low);
    const __m256i rising = _mm256_xor_si256(_mm256_xor_si256(_mm256_cmpeq_epi8(highRg, g),
                                                             _mm256_cmpeq_epi8(_mm256_max_epu8(g, b), b)),
                                            _mm256_cmpeq_epi8(_mm256_min_epu8(b, r), b));
    const __m256i fromLow = _mm256_sub_epi8(middle, low);
    const __m256i off = _mm256_blendv_epi8(_mm256_sub_epi8(delta, fromLow), fromLow, rising);
    const __m256i unchanged = _mm256_cmpeq_epi8(off, delta);
    // Pixels with a zero divisor are unchanged anyway; 1 keeps their lanes free of NaNs.
    const __m256i one = _mm256_set1_epi8(1);
    const __m256i divisor = _mm256_max_epu8(delta, one);
    const __m256i highDivisor = _mm256_max_epu8(high, one);

    __m256i saturation[4];
    __m256i offset[4];
    for (int quarter = 0; quarter < 4; ++quarter) {
        const __m256 d = Quarter(divisor, quarter);
        const __m256 h = Quarter(highDivisor, quarter);
        const __m256 o = Quarter(off, quarter);
        saturation[quarter] = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_mul_ps(d, _mm256_set1_ps(255.0f)), h));
        offset[quarter] = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_mul_ps(o, _mm256_set1_ps(60.0f)), d));
    }

    const __m256i evenSteps = StepAvx2(Words(saturation[0], saturation[2]), Words(offset[0], offset[2]),
                                       _mm256_and_si256(high, _mm256_set1_epi16(0xFF)));
    const __m256i oddSteps = StepAvx2(Words(saturation[1], saturation[3]), Words(offset[1], offset[3]),
                                      _mm256_srli_epi16(high, 8));
    const __m256i steps = _mm256_or_si256(evenSteps, _mm256_slli_epi16(oddSteps, 8));
    const __m256i moved = _mm256_blendv_epi8(_mm256_subs_epu8(high, steps), _mm256_adds_epu8(low, steps), rising);
    flip = _mm256_andnot_si256(unchanged, _mm256_xor_si256(moved, middle));
}

// Boosts 32 pixels held one register per channel.
QUILLMAR_INLINE_AVX2 void BoostPlanesAvx2(__m256i& r, __m256i& g, __m256i& b)
{
    __m256i middle, flip;
    ChangeAvx2(r, g, b, middle, flip);
    r = _mm256_xor_si256(r, _mm256_and_si256(flip, _mm256_cmpeq_epi8(r, middle)));
    g = _mm256_xor_si256(g, _mm256_and_si256(flip, _mm256_cmpeq_epi8(g, middle)));
    b = _mm256_xor_si256(b, _mm256_and_si256(flip, _mm256_cmpeq_epi8(b, middle)));
}

#endif

#ifdef QUILLMAR_RGB24_AVX512

// The AVX-512 path divides in integers, 64 divisors at a time. For a divisor d (1..255) take
// m = floor(65536 / d), 65535 for d = 1 so that it fits 16 bits: m = 65536 / d - e with
// 0 <= e <= 1. For a numerator n < 2^16 the high half of n * m, q0 = floor(n / d - n * e / 65536),
// floors a value in (n / d - 1, n / d], so it is the quotient q or q - 1: the remainder
// n - q0 * d is below 2 * d, and one comparison of it with d finishes the division. The test
// over all 2^24 pixels runs every numerator and divisor that occur. The low and the high bytes
// of m come from two 256-byte tables, looked up with byte permutes of 128 entries each.
struct Reciprocals {
    alignas(64) std::uint8_t low[256];
    alignas(64) std::uint8_t high[256];
};

// Divisor 0 belongs to pixels that stay as they are; its quotient is never used.
constexpr Reciprocals MakeReciprocals()
{
    Reciprocals table{};
    for (int d = 1; d < 256; ++d) {
        const int m = d == 1 ? 65535 : 65536 / d;
        table.low[d] = static_cast<std::uint8_t>(m);
        table.high[d] = static_cast<std::uint8_t>(m >> 8);
    }
    return table;
}

inline constexpr Reciprocals kReciprocals = MakeReciprocals();

// The tables in registers, loaded once by the caller's loop.
struct ReciprocalsAvx512 {
    __m512i low[4];
    __m512i high[4];
};

QUILLMAR_INLINE_AVX512 ReciprocalsAvx512 LoadReciprocalsAvx512()
{
    ReciprocalsAvx512 tables;
    for (int part = 0; part < 4; ++part) {
        tables.low[part] = _mm512_load_si512(kReciprocals.low + 64 * part);
        tables.high[part] = _mm512_load_si512(kReciprocals.high + 64 * part);
    }
    return tables;
}

// Entry `index` of a 256-byte table for each byte: a permute per half, the top bit choosing.
QUILLMAR_INLINE_AVX512 __m512i LookUpAvx512(const __m512i (&table)[4], __m512i index)
{
    const __m512i below128 = _mm512_permutex2var_epi8(table[0], index, table[1]);
    const __m512i from128 = _mm512_permutex2var_epi8(table[2], index, table[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), below128, from128);
}

constexpr __mmask64 kOddBytes = 0xAAAAAAAAAAAAAAAAull;

// Even pixels (the low bytes of the 16-bit lanes) and odd ones as 16-bit lanes, the order the
// AVX2 path uses: no shuffles, and the bytes go back with a blend.
QUILLMAR_INLINE_AVX512 __m512i EvenAvx512(__m512i bytes)
{
    return _mm512_and_si512(bytes, _mm512_set1_epi16(0xFF));
}

QUILLMAR_INLINE_AVX512 __m512i OddAvx512(__m512i bytes)
{
    return _mm512_srli_epi16(bytes, 8);
}

// n / d in 16-bit lanes, m the reciprocal of d as above.
QUILLMAR_INLINE_AVX512 __m512i QuotientAvx512(__m512i n, __m512i d, __m512i m)
{
    const __m512i q = _mm512_mulhi_epu16(n, m);
    const __m512i rest = _mm512_sub_epi16(n, _mm512_mullo_epi16(q, d));
    return _mm512_mask_add_epi16(q, _mm512_cmpge_epu16_mask(rest, d), q, _mm512_set1_epi16(1));
}

// The step of the even or the odd pixels from their bytes' 16-bit lanes.
QUILLMAR_INLINE_AVX512 __m512i StepAvx512(__m512i delta, __m512i high, __m512i off, __m512i deltaM, __m512i highM)
{
    const __m512i saturation = QuotientAvx512(_mm512_mullo_epi16(delta, _mm512_set1_epi16(255)), high, highM);
    const __m512i offset = QuotientAvx512(_mm512_mullo_epi16(off, _mm512_set1_epi16(60)), delta, deltaM);
    const __m512i boosted =
        _mm512_min_epi16(_mm512_add_epi16(saturation, _mm512_set1_epi16(7)), _mm512_set1_epi16(255));
    const __m512i chroma = _mm512_srli_epi16(
        _mm512_mulhi_epu16(_mm512_mullo_epi16(boosted, high), _mm512_set1_epi16(static_cast<short>(kOver255))),
        kOver255Shift);
    return _mm512_srli_epi16(
        _mm512_mulhi_epu16(_mm512_mullo_epi16(offset, chroma), _mm512_set1_epi16(static_cast<short>(kOver60))),
        kOver60Shift);
}

// Each pixel's middle channel and what every channel equal to it becomes (the middle channel
// itself for the pixels that stay as they are), for 64 pixels in any order the channels share.
QUILLMAR_INLINE_AVX512 void ChangeAvx512(const ReciprocalsAvx512& reciprocals, __m512i r, __m512i g, __m512i b,
                                         __m512i& middle, __m512i& moved)
{
    const __m512i highRg = _mm512_max_epu8(r, g);
    const __m512i lowRg = _mm512_min_epu8(r, g);
    const __m512i high = _mm512_max_epu8(highRg, b);
    const __m512i low = _mm512_min_epu8(lowRg, b);
    middle = _mm512_max_epu8(lowRg, _mm512_min_epu8(highRg, b));
    const __m512i delta = _mm512_sub_epi8(high, low);
    const __mmask64 rising =
        _cvtu64_mask64(_cvtmask64_u64(_mm512_cmple_epu8_mask(r, g)) ^ _cvtmask64_u64(_mm512_cmple_epu8_mask(g, b)) ^
                       _cvtmask64_u64(_mm512_cmple_epu8_mask(b, r)));
    const __m512i off = _mm512_mask_sub_epi8(_mm512_sub_epi8(high, middle), rising, middle, low);
    const __mmask64 changed = _mm512_cmpneq_epi8_mask(off, delta);

    const __m512i deltaLow = LookUpAvx512(reciprocals.low, delta);
    const __m512i deltaHigh = LookUpAvx512(reciprocals.high, delta);
    const __m512i highLow = LookUpAvx512(reciprocals.low, high);
    const __m512i highHigh = LookUpAvx512(reciprocals.high, high);
    const __m512i evenSteps =
        StepAvx512(EvenAvx512(delta), EvenAvx512(high), EvenAvx512(off),
                   _mm512_mask_blend_epi8(kOddBytes, deltaLow, _mm512_slli_epi16(deltaHigh, 8)),
                   _mm512_mask_blend_epi8(kOddBytes, highLow, _mm512_slli_epi16(highHigh, 8)));
    const __m512i oddSteps = StepAvx512(OddAvx512(delta), OddAvx512(high), OddAvx512(off),
                                        _mm512_mask_blend_epi8(kOddBytes, _mm512_srli_epi16(deltaLow, 8), deltaHigh),
                                        _mm512_mask_blend_epi8(kOddBytes, _mm512_srli_epi16(highLow, 8), highHigh));
    const __m512i steps = _mm512_mask_blend_epi8(kOddBytes, evenSteps, _mm512_slli_epi16(oddSteps, 8));
    const __m512i boosted = _mm512_mask_adds_epu8(_mm512_subs_epu8(high, steps), rising, low, steps);
    moved = _mm512_mask_mov_epi8(middle, changed, boosted);
}

// Boosts 64 pixels held one register per channel.
QUILLMAR_INLINE_AVX512 void BoostPlanesAvx512(const ReciprocalsAvx512& reciprocals, __m512i& r, __m512i& g,
                                              __m512i& b)
{
    __m512i middle, moved;
    ChangeAvx512(reciprocals, r, g, b, middle, moved);
    r = _mm512_mask_mov_epi8(r, _mm512_cmpeq_epi8_mask(r, middle), moved);
    g = _mm512_mask_mov_epi8(g, _mm512_cmpeq_epi8_mask(g, middle), moved);
    b = _mm512_mask_mov_epi8(b, _mm512_cmpeq_epi8_mask(b, middle), moved);
}

#endif

}  // namespace colourboost
