// Vector helpers shared by the kernels that read packed RGB24 (the colour boost and the
// conversion back to YUV): splitting 16 or 32 pixels into one register per channel, and back.
// Include inside a source's own x86 code paths; every function is inline.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/VectorTargets.h"

#ifdef QUILLMAR_HAS_SSE2
#define QUILLMAR_RGB24_SSE2 1
#endif
#ifdef QUILLMAR_HAS_AVX2
#define QUILLMAR_RGB24_AVX2 1
#endif
#ifdef QUILLMAR_HAS_AVX512
#define QUILLMAR_RGB24_AVX512 1
#endif

namespace rgb24 {

#ifdef QUILLMAR_RGB24_SSE2

// SSE2 has no byte shuffle. Splitting 48 bytes in two halves and interleaving them byte by byte
// sends byte i to 2i mod 47, so four rounds send byte 3k + c to 16c + k: the planes R, G and B
// of 16 pixels. Undoing a round (even bytes first, then odd) four times packs them again.
inline void Riffle(__m128i& a, __m128i& b, __m128i& c)
{
    const __m128i t0 = _mm_unpacklo_epi8(a, _mm_unpackhi_epi64(b, b));
    const __m128i t1 = _mm_unpacklo_epi8(_mm_unpackhi_epi64(a, a), c);
    const __m128i t2 = _mm_unpacklo_epi8(b, _mm_unpackhi_epi64(c, c));
    a = t0;
    b = t1;
    c = t2;
}

inline void Unriffle(__m128i& a, __m128i& b, __m128i& c)
{
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i t0 = _mm_packus_epi16(_mm_and_si128(a, lowBytes), _mm_and_si128(b, lowBytes));
    const __m128i t1 = _mm_packus_epi16(_mm_and_si128(c, lowBytes), _mm_srli_epi16(a, 8));
    const __m128i t2 = _mm_packus_epi16(_mm_srli_epi16(b, 8), _mm_srli_epi16(c, 8));
    a = t0;
    b = t1;
    c = t2;
}

// The R, G and B planes of the 16 pixels at `rgb`.
inline void LoadPlanes(const std::uint8_t* rgb, __m128i& r, __m128i& g, __m128i& b)
{
    r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb));
    g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 16));
    b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 32));
    for (int round = 0; round < 4; ++round)
        Riffle(r, g, b);
}

#endif

#ifdef QUILLMAR_RGB24_AVX2

// Each 128-bit lane of a block holds 16 pixels as three 16-byte pieces, and byte shuffles
// within the lane move bytes between the packed layout and per-channel positions. The tables
// hold the same 16 indices for both lanes so that they load straight into the shuffles.
struct alignas(32) ByteShuffle {
    std::array<std::int8_t, 32> index{};
};

constexpr std::int8_t kZeroByte = -128;

// Channel `channel` of the 16 pixels, from piece `piece` of the packed bytes where it lies there.
constexpr ByteShuffle ChannelFromPiece(int piece, int channel)
{
    ByteShuffle shuffle;
    for (int i = 0; i < 32; ++i) {
        const int source = 3 * (i % 16) + channel - 16 * piece;
        shuffle.index[i] = source >= 0 && source < 16 ? static_cast<std::int8_t>(source) : kZeroByte;
    }
    return shuffle;
}

constexpr std::array<std::array<ByteShuffle, 3>, 3> kChannelFromPiece = {{
    {ChannelFromPiece(0, 0), ChannelFromPiece(1, 0), ChannelFromPiece(2, 0)},
    {ChannelFromPiece(0, 1), ChannelFromPiece(1, 1), ChannelFromPiece(2, 1)},
    {ChannelFromPiece(0, 2), ChannelFromPiece(1, 2), ChannelFromPiece(2, 2)},
}};

QUILLMAR_INLINE_AVX2 __m256i Shuffle(__m256i bytes, const ByteShuffle& shuffle)
{
    return _mm256_shuffle_epi8(bytes, _mm256_load_si256(reinterpret_cast<const __m256i*>(shuffle.index.data())));
}

// The packed bytes of 32 pixels: the first 16 in the low lanes, the next 16 in the high ones.
QUILLMAR_INLINE_AVX2 void LoadPieces(const std::uint8_t* rgb, __m256i (&pieces)[3])
{
    for (int piece = 0; piece < 3; ++piece)
        pieces[piece] = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 16 * piece))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 48 + 16 * piece)), 1);
}

QUILLMAR_INLINE_AVX2 __m256i Channel(const __m256i (&pieces)[3], int channel)
{
    return _mm256_or_si256(_mm256_or_si256(Shuffle(pieces[0], kChannelFromPiece[channel][0]),
                                           Shuffle(pieces[1], kChannelFromPiece[channel][1])),
                           Shuffle(pieces[2], kChannelFromPiece[channel][2]));
}

#endif

}  // namespace rgb24
