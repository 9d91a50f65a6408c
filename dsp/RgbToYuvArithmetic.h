// The integer steps from RGB to limited-range YUV 4:2:0 (see RgbToYuv420.cpp), shared by the
// conversion of packed RGB24 pictures and by the colour pass, which holds its pixels one register
// per channel and never packs them: both give the same bytes because they run the same steps.
// Every function is inline.
#pragma once

#include <cstdint>

#include "dsp/PictureColour.h"
#include "dsp/Rgb24Planes.h"

namespace rgbtoyuv {

// Luma weights are 219/255 of the matrix's, chroma weights 224/255 of its Cb and Cr rows; the
// middle chroma weight is rounded so that each chroma row adds up to zero.
struct Weights {
    int lumaR, lumaG, lumaB;
    int cbR, cbG, cbB;
    int crR, crG, crB;
};

constexpr Weights kBt601{16829, 33039, 6416, -9714, -19070, 28784, 28784, -24103, -4681};
constexpr Weights kBt709{11966, 40254, 4064, -6596, -22188, 28784, 28784, -26145, -2639};

constexpr int kLumaOffset = 16 * 256 + 128;
constexpr int kChromaOffset = 128 * 128 + 64;

inline const Weights& WeightsFor(YuvMatrix matrix)
{
    return matrix == YuvMatrix::Bt709 ? kBt709 : kBt601;
}

inline std::uint8_t Luma(const Weights& w, const std::uint8_t* pixel)
{
    return static_cast<std::uint8_t>(
        (((pixel[0] * w.lumaR) >> 8) + ((pixel[1] * w.lumaG) >> 8) + ((pixel[2] * w.lumaB) >> 8) + kLumaOffset) >> 8);
}

inline std::uint8_t Chroma(int sumR, int sumG, int sumB, int weightR, int weightG, int weightB)
{
    return static_cast<std::uint8_t>(
        (kChromaOffset + ((sumR * weightR) >> 11) + ((sumG * weightG) >> 11) + ((sumB * weightB) >> 11)) >> 7);
}

#ifdef QUILLMAR_RGB24_SSE2

// Even pixels are shifted into the high byte of their 16-bit lane and odd ones masked there, so
// that neither needs unpacking; the odd results land in the high bytes where they belong.
inline __m128i LumaSse2(const Weights& w, __m128i r, __m128i g, __m128i b)
{
    const __m128i highBytes = _mm_set1_epi16(static_cast<short>(0xFF00));
    const __m128i weightR = _mm_set1_epi16(static_cast<short>(w.lumaR));
    const __m128i weightG = _mm_set1_epi16(static_cast<short>(w.lumaG));
    const __m128i weightB = _mm_set1_epi16(static_cast<short>(w.lumaB));
    const __m128i offset = _mm_set1_epi16(static_cast<short>(kLumaOffset));
    const __m128i even = _mm_add_epi16(
        _mm_add_epi16(_mm_mulhi_epu16(_mm_slli_epi16(r, 8), weightR), _mm_mulhi_epu16(_mm_slli_epi16(g, 8), weightG)),
        _mm_add_epi16(_mm_mulhi_epu16(_mm_slli_epi16(b, 8), weightB), offset));
    const __m128i odd = _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epu16(_mm_and_si128(r, highBytes), weightR),
                                                    _mm_mulhi_epu16(_mm_and_si128(g, highBytes), weightG)),
                                      _mm_add_epi16(_mm_mulhi_epu16(_mm_and_si128(b, highBytes), weightB), offset));
    return _mm_or_si128(_mm_srli_epi16(even, 8), _mm_and_si128(odd, highBytes));
}

// The four-pixel sums of one channel, shifted for the signed high multiply.
inline __m128i BlockSumsSse2(__m128i row0, __m128i row1)
{
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i sums = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(row0, lowBytes), _mm_srli_epi16(row0, 8)),
                                       _mm_add_epi16(_mm_and_si128(row1, lowBytes), _mm_srli_epi16(row1, 8)));
    return _mm_slli_epi16(sums, 5);
}

inline __m128i ChromaSse2(__m128i sumR, __m128i sumG, __m128i sumB, int weightR, int weightG, int weightB)
{
    const __m128i total = _mm_add_epi16(
        _mm_add_epi16(_mm_mulhi_epi16(sumR, _mm_set1_epi16(static_cast<short>(weightR))),
                      _mm_mulhi_epi16(sumG, _mm_set1_epi16(static_cast<short>(weightG)))),
        _mm_add_epi16(_mm_mulhi_epi16(sumB, _mm_set1_epi16(static_cast<short>(weightB))),
                      _mm_set1_epi16(static_cast<short>(kChromaOffset))));
    return _mm_srli_epi16(total, 7);
}

// Y of two rows of 16 pixels, and Cb and Cr of their 8 blocks.
inline void StoreRowPairSse2(const Weights& w, const __m128i (&row0)[3], const __m128i (&row1)[3],
                             std::uint8_t* luma0, std::uint8_t* luma1, std::uint8_t* cb, std::uint8_t* cr)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(luma0), LumaSse2(w, row0[0], row0[1], row0[2]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(luma1), LumaSse2(w, row1[0], row1[1], row1[2]));

    const __m128i sumR = BlockSumsSse2(row0[0], row1[0]);
    const __m128i sumG = BlockSumsSse2(row0[1], row1[1]);
    const __m128i sumB = BlockSumsSse2(row0[2], row1[2]);
    const __m128i chroma = _mm_packus_epi16(ChromaSse2(sumR, sumG, sumB, w.cbR, w.cbG, w.cbB),
                                            ChromaSse2(sumR, sumG, sumB, w.crR, w.crG, w.crB));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb), chroma);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr), _mm_srli_si128(chroma, 8));
}

#endif

#ifdef QUILLMAR_RGB24_AVX2

// As LumaSse2.
QUILLMAR_INLINE_AVX2 __m256i LumaAvx2(const Weights& w, const __m256i (&channels)[3])
{
    const __m256i highBytes = _mm256_set1_epi16(static_cast<short>(0xFF00));
    const __m256i weights[3] = {_mm256_set1_epi16(static_cast<short>(w.lumaR)),
                                _mm256_set1_epi16(static_cast<short>(w.lumaG)),
                                _mm256_set1_epi16(static_cast<short>(w.lumaB))};
    __m256i even = _mm256_set1_epi16(static_cast<short>(kLumaOffset));
    __m256i odd = even;
    for (int channel = 0; channel < 3; ++channel) {
        even = _mm256_add_epi16(even, _mm256_mulhi_epu16(_mm256_slli_epi16(channels[channel], 8), weights[channel]));
        odd = _mm256_add_epi16(odd,
                               _mm256_mulhi_epu16(_mm256_and_si256(channels[channel], highBytes), weights[channel]));
    }
    return _mm256_or_si256(_mm256_srli_epi16(even, 8), _mm256_and_si256(odd, highBytes));
}

QUILLMAR_INLINE_AVX2 __m256i ChromaAvx2(const __m256i (&sums)[3], int weightR, int weightG, int weightB)
{
    const __m256i total = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mulhi_epi16(sums[0], _mm256_set1_epi16(static_cast<short>(weightR))),
                         _mm256_mulhi_epi16(sums[1], _mm256_set1_epi16(static_cast<short>(weightG)))),
        _mm256_add_epi16(_mm256_mulhi_epi16(sums[2], _mm256_set1_epi16(static_cast<short>(weightB))),
                         _mm256_set1_epi16(static_cast<short>(kChromaOffset))));
    return _mm256_srli_epi16(total, 7);
}

// The sums of the channels of one row's 32 pixels (the first 16 in the low lanes, the next 16
// in the high ones) over each block's two columns, added to `sums`. Multiplying neighbouring
// bytes by 32 and adding them gives their sum in 16-bit lanes already shifted for the high
// multiply, in one step.
QUILLMAR_INLINE_AVX2 void AddBlockSumsAvx2(const __m256i (&row)[3], __m256i (&sums)[3])
{
    const __m256i times32 = _mm256_set1_epi8(32);
    for (int channel = 0; channel < 3; ++channel)
        sums[channel] = _mm256_add_epi16(sums[channel], _mm256_maddubs_epi16(row[channel], times32));
}

// Cb and Cr of 16 blocks from the sums of both their rows.
QUILLMAR_INLINE_AVX2 void StoreChromaAvx2(const Weights& w, const __m256i (&sums)[3], std::uint8_t* cb,
                                          std::uint8_t* cr)
{
    // Cb and Cr of blocks 0-7 in the low lane, of blocks 8-15 in the high one: the permute puts
    // all of Cb low and all of Cr high.
    const __m256i chroma = _mm256_permute4x64_epi64(
        _mm256_packus_epi16(ChromaAvx2(sums, w.cbR, w.cbG, w.cbB), ChromaAvx2(sums, w.crR, w.crG, w.crB)), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb), _mm256_castsi256_si128(chroma));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr), _mm256_extracti128_si256(chroma, 1));
}

// Y of two rows of 32 pixels, and Cb and Cr of their 16 blocks.
QUILLMAR_INLINE_AVX2 void StoreRowPairAvx2(const Weights& w, const __m256i (&row0)[3], const __m256i (&row1)[3],
                                           std::uint8_t* luma0, std::uint8_t* luma1, std::uint8_t* cb,
                                           std::uint8_t* cr)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(luma0), LumaAvx2(w, row0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(luma1), LumaAvx2(w, row1));
    __m256i sums[3] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    AddBlockSumsAvx2(row0, sums);
    AddBlockSumsAvx2(row1, sums);
    StoreChromaAvx2(w, sums, cb, cr);
}

#endif

}  // namespace rgbtoyuv
