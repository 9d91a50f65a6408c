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
//   integer), so truncating it gives the exact integer quotient. The AVX-512 path divides in
//   integers instead, by a looked-up reciprocal and one correction (see BoostArithmetic.h). The
//   divisions by 255 and 60 are multiplications by a reciprocal, exact over the ranges that occur.
// - The only clamp needed is the middle channel of a rising sector overshooting 255, which
//   saturating byte addition does for free.
#include "dsp/ColourBoost.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "dsp/Rgb24Planes.h"
#include "dsp/BoostArithmetic.h"

#ifdef QUILLMAR_RGB24_SSE2
#define QUILLMAR_BOOST_SSE2 1
#endif
#ifdef QUILLMAR_RGB24_AVX2
#define QUILLMAR_BOOST_AVX2 1
#endif
#ifdef QUILLMAR_RGB24_AVX512
#define QUILLMAR_BOOST_AVX512 1
#endif

namespace {

using colourboost::BoostPixel;

void BoostPortable(std::uint8_t* rgb, std::size_t pixelCount)
{
    for (std::size_t i = 0; i < pixelCount; ++i, rgb += 3)
        BoostPixel(rgb[0], rgb[1], rgb[2]);
}

// The vector paths work on blocks of a fixed size and never read or write outside the caller's
// pixels. A run shorter than a block goes through a zero-filled copy (zeros are grey, so the
// unused lanes hold nothing undefined). A longer run that does not divide into blocks ends
// with a block overlapping the one before it, computed from its original bytes, saved before
// the others are boosted, so the overlap gets the same values twice. Row by row calls of
// pictures whose width is no multiple of the block stay nearly as fast as whole pictures.
#ifdef QUILLMAR_BOOST_SSE2

void BoostBlockSse2(const std::uint8_t* in, std::uint8_t* out)
{
    __m128i r, g, b;
    rgb24::LoadPlanes(in, r, g, b);
    colourboost::BoostPlanesSse2(r, g, b);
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

// 32 pixels: the first 16 in the low lanes, the next 16 in the high ones.
QUILLMAR_INLINE_AVX2 void BoostBlockAvx2(const std::uint8_t* in, std::uint8_t* out)
{
    __m256i pieces[3];
    rgb24::LoadPieces(in, pieces);
    const __m256i r = rgb24::Channel(pieces, 0);
    const __m256i g = rgb24::Channel(pieces, 1);
    const __m256i b = rgb24::Channel(pieces, 2);

    __m256i middle, flip;
    colourboost::ChangeAvx2(r, g, b, middle, flip);

    // Straight on the packed bytes: every byte equal to its pixel's middle value takes the change.
    for (int piece = 0; piece < 3; ++piece) {
        const __m256i pixelMiddle = Shuffle(middle, kPieceFromPixels[piece]);
        const __m256i pixelChange = Shuffle(flip, kPieceFromPixels[piece]);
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

#ifdef QUILLMAR_BOOST_AVX512

struct alignas(64) ByteIndex64 {
    std::uint8_t index[64];
};

// Byte `channel` of each of 64 packed pixels: indexes 0-127 for a permute of the first two
// registers, 128-191 (their low six bits) for one of the third.
constexpr ByteIndex64 ChannelOfPieces(int channel)
{
    ByteIndex64 shuffle{};
    for (int i = 0; i < 64; ++i)
        shuffle.index[i] = static_cast<std::uint8_t>(3 * i + channel);
    return shuffle;
}

// As PieceFromPixels, for 64-byte pieces.
constexpr ByteIndex64 PieceFromPixels64(int piece)
{
    ByteIndex64 shuffle{};
    for (int i = 0; i < 64; ++i)
        shuffle.index[i] = static_cast<std::uint8_t>((64 * piece + i) / 3);
    return shuffle;
}

constexpr ByteIndex64 kChannelOfPieces[3] = {ChannelOfPieces(0), ChannelOfPieces(1), ChannelOfPieces(2)};
constexpr ByteIndex64 kPieceFromPixels64[3] = {PieceFromPixels64(0), PieceFromPixels64(1), PieceFromPixels64(2)};

QUILLMAR_INLINE_AVX512 __m512i ChannelAvx512(const __m512i (&pieces)[3], int channel)
{
    const __m512i index = _mm512_load_si512(kChannelOfPieces[channel].index);
    const __m512i fromFirstTwo = _mm512_permutex2var_epi8(pieces[0], index, pieces[1]);
    return _mm512_mask_permutexvar_epi8(fromFirstTwo, _mm512_movepi8_mask(index), index, pieces[2]);
}

// 64 pixels, changed straight on the packed bytes as in BoostBlockAvx2.
QUILLMAR_INLINE_AVX512 void BoostBlockAvx512(const colourboost::ReciprocalsAvx512& reciprocals,
                                             const std::uint8_t* in, std::uint8_t* out)
{
    __m512i pieces[3];
    for (int piece = 0; piece < 3; ++piece)
        pieces[piece] = _mm512_loadu_si512(in + 64 * piece);
    __m512i middle, moved;
    colourboost::ChangeAvx512(reciprocals, ChannelAvx512(pieces, 0), ChannelAvx512(pieces, 1),
                              ChannelAvx512(pieces, 2), middle, moved);
    for (int piece = 0; piece < 3; ++piece) {
        // Zero-masked with every lane on: GCC 12 warns of the unmasked permute's undefined source.
        const __mmask64 all = ~__mmask64{0};
        const __m512i index = _mm512_load_si512(kPieceFromPixels64[piece].index);
        const __m512i pixelMiddle = _mm512_maskz_permutexvar_epi8(all, index, middle);
        const __m512i pixelMoved = _mm512_maskz_permutexvar_epi8(all, index, moved);
        _mm512_storeu_si512(out + 64 * piece, _mm512_mask_mov_epi8(pieces[piece],
                                                                   _mm512_cmpeq_epi8_mask(pieces[piece], pixelMiddle),
                                                                   pixelMoved));
    }
}

QUILLMAR_TARGET_AVX512 void BoostAvx512(std::uint8_t* rgb, std::size_t pixelCount)
{
    constexpr std::size_t kBlockPixels = 64;
    const colourboost::ReciprocalsAvx512 reciprocals = colourboost::LoadReciprocalsAvx512();
    std::array<std::uint8_t, 3 * kBlockPixels> copy{};
    if (pixelCount < kBlockPixels) {
        if (pixelCount == 0)
            return;
        std::memcpy(copy.data(), rgb, 3 * pixelCount);
        BoostBlockAvx512(reciprocals, copy.data(), copy.data());
        std::memcpy(rgb, copy.data(), 3 * pixelCount);
        return;
    }
    std::uint8_t* lastBlock = rgb + 3 * (pixelCount - kBlockPixels);
    std::memcpy(copy.data(), lastBlock, copy.size());
    for (std::size_t done = 0; done + kBlockPixels <= pixelCount; done += kBlockPixels)
        BoostBlockAvx512(reciprocals, rgb + 3 * done, rgb + 3 * done);
    if (pixelCount % kBlockPixels != 0)
        BoostBlockAvx512(reciprocals, copy.data(), lastBlock);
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
#ifdef QUILLMAR_BOOST_AVX512
    BoostAvx512,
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
