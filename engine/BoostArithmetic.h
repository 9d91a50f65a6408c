// The colour boost's arithmetic on one pixel and on blocks of 16 or 32 pixels held one register
// per channel, shared by the boost of packed RGB24 pictures and by the colour pass, which never
// packs its pixels: both give the same bytes because they run the same steps. Why the steps
// give the recipe's bytes is told in ColourBoost.cpp. Every function is inline.
#pragma once

#include <algorithm>
#include <cstdint>

#include "decoder/Rgb24Planes.h"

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

}  // namespace colourboost
