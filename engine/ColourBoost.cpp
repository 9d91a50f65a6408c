// The boost runs on every pixel of every picture, so the HSV-style recipe is recast into a form
// that vectorises without branches, yet yields the recipe's bytes for every input:
//
// - The largest and the smallest channel always come back unchanged and in their own places;
//   only the middle channel is recomputed. The hue sector is fixed by which channel is largest
//   and which is in the middle; the offset within the sector is 60 * off / delta, with off the
//   middle channel's distance from the smallest (a "rising" sector) or from the largest (a
//   "falling" one), and the middle channel becomes min + offset * c / 60 or max - offset * c / 60.
// - The sector is rising exactly when the channels, largest first, run R G B in cyclic order
//   (R>G>B, G>B>R, B>R>G). Of the three tests R<=G, G<=B, B<=R an odd number holds then.
// - Whenever the offset would be 60 (the middle channel ties with the end it is measured
//   against, including grey), the recipe gives the pixel back unchanged. Every other tie gives
//   offset 0, which puts the middle channel back where it was: so the pixel is unchanged when
//   off == delta, and writing the new value to every channel equal to the middle one is right
//   even when channels tie.
// - The two divisions by a variable (255 * delta / max and 60 * off / delta) have numerators
//   below 2^16 and divisors below 256: a correctly rounded single-precision quotient then lies
//   closer to the true one than any fractional part it could have (at least 1/255 from the next
//   integer), so truncating it gives the exact integer quotient. The divisions by 255 and 60 are
//   multiplications by a reciprocal, exact over the ranges that occur.
// - The only clamp needed is the middle channel of a rising sector overshooting 255, which
//   saturating byte addition does for free.
#include "engine/ColourBoost.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "decoder/Rgb24Planes.h"

#ifdef QUILLMAR_RGB24_SSE2
#define QUILLMAR_BOOST_SSE2 1
#endif
#ifdef QUILLMAR_RGB24_AVX2
#define QUILLMAR_BOOST_AVX2 1
#endif

namespace {

void BoostPixel(std::uint8_t* pixel)
{
    const int r = pixel[0];
    const int g = pixel[1];
    const int b = pixel[2];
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
    for (int channel = 0; channel < 3; ++channel)
        if (pixel[channel] == middle)
            pixel[channel] = boosted;
}

void BoostPortable(std::uint8_t* rgb, std::size_t pixelCount)
{
    for (std::size_t i = 0; i < pixelCount; ++i)
        BoostPixel(rgb + 3 * i);
}

// x / 255 == (x * 0x8081) >> 23 for every x below 2^16; x / 60 == ((x * 0x8889) >> 16) >> 5 for
// every x below 2^14 (the products: saturation * max <= 65025, offset * c <= 60 * 255).
constexpr std::uint16_t kOver255 = 0x8081;
constexpr int kOver255Shift = 7;
constexpr std::uint16_t kOver60 = 0x8889;
constexpr int kOver60Shift = 5;

// The vector paths work on blocks of a fixed size and never read or write outside the caller's
// pixels. A run shorter than a block goes through a zero-filled copy (zeros are grey, so the
// unused lanes hold nothing undefined). A longer run that does not divide into blocks ends
// with a block overlapping the one before it, computed from its original bytes, saved before
// the others are boosted, so the overlap gets the same values twice. Row by row calls of
// pictures whose width is no multiple of the block stay nearly as fast as whole pictures.
#ifdef QUILLMAR_BOOST_SSE2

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

void BoostBlockSse2(const std::uint8_t* in, std::uint8_t* out)
{
    __m128i r, g, b;
    rgb24::LoadPlanes(in, r, g, b);

    const __m128i zero = _mm_setzero_si128();
    const __m128i highRg = _mm_max_epu8(r, g);
    const __m128i lowRg = _mm_min_epu8(r, g);
    const __m128i high = _mm_max_epu8(highRg, b);
    const __m128i low = _mm_min_epu8(lowRg, b);
    const __m128i middle = _mm_max_epu8(lowRg, _mm_min_epu8(highRg, b));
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
    const __m128i change = _mm_andnot_si128(unchanged, _mm_xor_si128(moved, middle));

    r = _mm_xor_si128(r, _mm_and_si128(change, _mm_cmpeq_epi8(r, middle)));
    g = _mm_xor_si128(g, _mm_and_si128(change, _mm_cmpeq_epi8(g, middle)));
    b = _mm_xor_si128(b, _mm_and_si128(change, _mm_cmpeq_epi8(b, middle)));
    for (int round = 0; round < 4; ++round)
        rgb24::Unriffle(r, g, b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), g);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), b);
}

void BoostSse2(std::uint8_t* rgb, std::size_t pixelCount)
{
    constexpr std::size_t kBlockPixels = 16;
    std::array<std::uint8_t, 3 * kBlockPixels> copy{};
    if (pixelCount < kBlockPixels) {
        if (pixelCount == 0)
            return;
        std::memcpy(copy.data(), rgb, 3 * pixelCount);
        BoostBlockSse2(copy.data(), copy.data());
        std::memcpy(rgb, copy.data(), 3 * pixelCount);
        return;
    }
    std::uint8_t* lastBlock = rgb + 3 * (pixelCount - kBlockPixels);
    std::memcpy(copy.data(), lastBlock, copy.size());
    for (std::size_t done = 0; done + kBlockPixels <= pixelCount; done += kBlockPixels)
        BoostBlockSse2(rgb + 3 * done, rgb + 3 * done);
    if (pixelCount % kBlockPixels != 0)
        BoostBlockSse2(copy.data(), lastBlock);
}

#endif

#ifdef QUILLMAR_BOOST_AVX2

using rgb24::ByteShuffle;
using rgb24::Shuffle;

// A per-pixel byte repeated into the three bytes of each pixel that piece `piece` holds.
constexpr ByteShuffle PieceFromPixels(int piece)
{
    ByteShuffle shuffle;
    for (int i = 0; i < 32; ++i)
        shuffle.index[i] = static_cast<std::int8_t>((16 * piece + i % 16) / 3);
    return shuffle;
}

constexpr std::array<ByteShuffle, 3> kPieceFromPixels = {PieceFromPixels(0), PieceFromPixels(1), PieceFromPixels(2)};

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

// 32 pixels: the first 16 in the low lanes, the next 16 in the high ones.
QUILLMAR_INLINE_AVX2 void BoostBlockAvx2(const std::uint8_t* in, std::uint8_t* out)
{
    __m256i pieces[3];
    rgb24::LoadPieces(in, pieces);
    const __m256i r = rgb24::Channel(pieces, 0);
    const __m256i g = rgb24::Channel(pieces, 1);
    const __m256i b = rgb24::Channel(pieces, 2);

    const __m256i highRg = _mm256_max_epu8(r, g);
    const __m256i lowRg = _mm256_min_epu8(r, g);
    const __m256i high = _mm256_max_epu8(highRg, b);
    const __m256i low = _mm256_min_epu8(lowRg, b);
    const __m256i middle = _mm256_max_epu8(lowRg, _mm256_min_epu8(highRg, b));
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
    const __m256i change = _mm256_andnot_si256(unchanged, _mm256_xor_si256(moved, middle));

    // Straight on the packed bytes: every byte equal to its pixel's middle value takes the change.
    for (int piece = 0; piece < 3; ++piece) {
        const __m256i pixelMiddle = Shuffle(middle, kPieceFromPixels[piece]);
        const __m256i pixelChange = Shuffle(change, kPieceFromPixels[piece]);
        const __m256i boosted = _mm256_xor_si256(
            pieces[piece], _mm256_and_si256(pixelChange, _mm256_cmpeq_epi8(pieces[piece], pixelMiddle)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * piece), _mm256_castsi256_si128(boosted));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48 + 16 * piece), _mm256_extracti128_si256(boosted, 1));
    }
}

QUILLMAR_TARGET_AVX2 void BoostAvx2(std::uint8_t* rgb, std::size_t pixelCount)
{
    constexpr std::size_t kBlockPixels = 32;
    std::array<std::uint8_t, 3 * kBlockPixels> copy{};
    if (pixelCount < kBlockPixels) {
        if (pixelCount == 0)
            return;
        std::memcpy(copy.data(), rgb, 3 * pixelCount);
        BoostBlockAvx2(copy.data(), copy.data());
        std::memcpy(rgb, copy.data(), 3 * pixelCount);
        return;
    }
    std::uint8_t* lastBlock = rgb + 3 * (pixelCount - kBlockPixels);
    std::memcpy(copy.data(), lastBlock, copy.size());
    for (std::size_t done = 0; done + kBlockPixels <= pixelCount; done += kBlockPixels)
        BoostBlockAvx2(rgb + 3 * done, rgb + 3 * done);
    if (pixelCount % kBlockPixels != 0)
        BoostBlockAvx2(copy.data(), lastBlock);
}

#endif

using BoostFunction = void (*)(std::uint8_t*, std::size_t);

constexpr VectorPaths<BoostFunction> kBoostPaths{
    BoostPortable,
#ifdef QUILLMAR_BOOST_SSE2
    BoostSse2,
#else
    nullptr,
#endif
#ifdef QUILLMAR_BOOST_AVX2
    BoostAvx2,
#else
    nullptr,
#endif
};

}  // namespace

void BoostColourPixels(std::uint8_t* rgb, std::size_t pixelCount)
{
    static const BoostFunction fastest = FastestPath(kBoostPaths);
    fastest(rgb, pixelCount);
}

bool BoostPathAvailable(VectorPath path)
{
    return FunctionForPath(kBoostPaths, path) != nullptr;
}

void BoostColourPixelsOn(VectorPath path, std::uint8_t* rgb, std::size_t pixelCount)
{
    if (const BoostFunction function = FunctionForPath(kBoostPaths, path))
        function(rgb, pixelCount);
}
