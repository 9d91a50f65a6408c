// Every picture of every movie passes through here once, so the conversion is fixed-point
// arithmetic chosen to run in 16-bit vector lanes, with the portable code doing exactly the same
// integer steps so that every path gives the same bytes:
//
// - Luma: each channel times its coefficient scaled by 2^16 keeps 8 fraction bits,
//   (v * c) >> 8, which a vector gets from an unsigned high multiply of v << 8 by c. The three
//   terms and the offset 16.5 * 256 (the half rounds) stay below 2^16. The coefficients are
//   219/255 of the BT.601 or BT.709 weights; their truncated fractions cost under 3/256 of a level, so the
//   result is the correctly rounded value except within that distance below a half.
// - Chroma: the sums of the 2x2 blocks' channels (at most 1020) times the coefficients scaled by
//   2^16 keep 7 fraction bits of the block mean, (s * c) >> 11, a signed high multiply of s << 5
//   by c. The sum with the offset 128.5 * 128 lies in 16 bits. The Cb weights are rounded so
//   that they add up to zero like the Cr weights: grey then gives exactly 128 for both.
// - At an odd right or bottom edge the last column or row stands in for the missing one, which
//   makes the block sums twice (or four times) those of the pixels that exist: their mean.
//
// The vector paths convert two rows at once in blocks of a fixed width. A row whose width does
// not divide into blocks ends with a block overlapping the one before it; input and output are
// apart, so the overlap just gets the same values twice. Rows narrower than a block, and the
// last column of an odd width, go through the portable code.
#include "decoder/RgbToYuv420.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "decoder/Rgb24Planes.h"

#ifdef QUILLMAR_RGB24_SSE2
#define QUILLMAR_RGB_TO_YUV_SSE2 1
#endif
#ifdef QUILLMAR_RGB24_AVX2
#define QUILLMAR_RGB_TO_YUV_AVX2 1
#endif

namespace {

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

const Weights& WeightsFor(YuvMatrix matrix)
{
    return matrix == YuvMatrix::Bt709 ? kBt709 : kBt601;
}

// Two rows of the picture and the rows of the planes they go to. For the last row of an odd
// height both rows are the same.
struct RowPair {
    const Weights* weights;
    const std::uint8_t* rgb0;
    const std::uint8_t* rgb1;
    std::uint8_t* luma0;
    std::uint8_t* luma1;
    std::uint8_t* cb;
    std::uint8_t* cr;
};

std::uint8_t Luma(const Weights& w, const std::uint8_t* pixel)
{
    return static_cast<std::uint8_t>(
        (((pixel[0] * w.lumaR) >> 8) + ((pixel[1] * w.lumaG) >> 8) + ((pixel[2] * w.lumaB) >> 8) + kLumaOffset) >> 8);
}

std::uint8_t Chroma(int sumR, int sumG, int sumB, int weightR, int weightG, int weightB)
{
    return static_cast<std::uint8_t>(
        (kChromaOffset + ((sumR * weightR) >> 11) + ((sumG * weightG) >> 11) + ((sumB * weightB) >> 11)) >> 7);
}

// Columns `first` (even) to `width` of a row pair.
void RowPairColumnsPortable(const RowPair& rows, int first, int width)
{
    const Weights w = *rows.weights;   // as in RowPairSse2
    for (int x = first; x < width; x += 2) {
        const int right = std::min(x + 1, width - 1);
        const std::uint8_t* block[4] = {rows.rgb0 + 3 * x, rows.rgb0 + 3 * right, rows.rgb1 + 3 * x,
                                        rows.rgb1 + 3 * right};
        rows.luma0[x] = Luma(w, block[0]);
        rows.luma0[right] = Luma(w, block[1]);
        rows.luma1[x] = Luma(w, block[2]);
        rows.luma1[right] = Luma(w, block[3]);
        int sums[3] = {};
        for (const std::uint8_t* pixel : block)
            for (int channel = 0; channel < 3; ++channel)
                sums[channel] += pixel[channel];
        rows.cb[x / 2] = Chroma(sums[0], sums[1], sums[2], w.cbR, w.cbG, w.cbB);
        rows.cr[x / 2] = Chroma(sums[0], sums[1], sums[2], w.crR, w.crG, w.crB);
    }
}

void RowPairPortable(const RowPair& rows, int width)
{
    RowPairColumnsPortable(rows, 0, width);
}

// Where the vector paths hand over to the portable code: the even columns when there are
// enough of them for one block, else every column.
int PortableColumnsFrom(int width, int blockPixels)
{
    const int evenWidth = width & ~1;
    return evenWidth >= blockPixels ? evenWidth : 0;
}

#ifdef QUILLMAR_RGB_TO_YUV_SSE2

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

void BlockSse2(const RowPair& rows, const Weights& w, int x)
{
    __m128i r0, g0, b0, r1, g1, b1;
    rgb24::LoadPlanes(rows.rgb0 + 3 * x, r0, g0, b0);
    rgb24::LoadPlanes(rows.rgb1 + 3 * x, r1, g1, b1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.luma0 + x), LumaSse2(w, r0, g0, b0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.luma1 + x), LumaSse2(w, r1, g1, b1));

    const __m128i sumR = BlockSumsSse2(r0, r1);
    const __m128i sumG = BlockSumsSse2(g0, g1);
    const __m128i sumB = BlockSumsSse2(b0, b1);
    const __m128i chroma = _mm_packus_epi16(ChromaSse2(sumR, sumG, sumB, w.cbR, w.cbG, w.cbB),
                                            ChromaSse2(sumR, sumG, sumB, w.crR, w.crG, w.crB));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.cb + x / 2), chroma);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.cr + x / 2), _mm_srli_si128(chroma, 8));
}

void RowPairSse2(const RowPair& rows, int width)
{
    // A copy of the weights, which the stores into the planes cannot touch: the compiler keeps
    // them in registers instead of reloading them after every store.
    const Weights weights = *rows.weights;
    const int vectorWidth = PortableColumnsFrom(width, 16);
    for (int x = 0; x < vectorWidth; x = std::min(x + 16, vectorWidth - 16)) {
        BlockSse2(rows, weights, x);
        if (x == vectorWidth - 16)
            break;
    }
    RowPairColumnsPortable(rows, vectorWidth, width);
}

#endif

#ifdef QUILLMAR_RGB_TO_YUV_AVX2

// 32 pixels: the first 16 in the low lanes, the next 16 in the high ones.
QUILLMAR_INLINE_AVX2 void PlanesAvx2(const std::uint8_t* rgb, __m256i (&channels)[3])
{
    __m256i pieces[3];
    rgb24::LoadPieces(rgb, pieces);
    for (int channel = 0; channel < 3; ++channel)
        channels[channel] = rgb24::Channel(pieces, channel);
}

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

QUILLMAR_INLINE_AVX2 void BlockAvx2(const RowPair& rows, const Weights& w, int x)
{
    __m256i row0[3];
    __m256i row1[3];
    PlanesAvx2(rows.rgb0 + 3 * x, row0);
    PlanesAvx2(rows.rgb1 + 3 * x, row1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows.luma0 + x), LumaAvx2(w, row0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows.luma1 + x), LumaAvx2(w, row1));

    // Multiplying neighbouring bytes by 32 and adding them gives their sum in 16-bit lanes
    // already shifted for the high multiply, in one step.
    const __m256i times32 = _mm256_set1_epi8(32);
    __m256i sums[3];
    for (int channel = 0; channel < 3; ++channel)
        sums[channel] = _mm256_add_epi16(_mm256_maddubs_epi16(row0[channel], times32),
                                         _mm256_maddubs_epi16(row1[channel], times32));
    // Cb and Cr of blocks 0-7 in the low lane, of blocks 8-15 in the high one: the permute puts
    // all of Cb low and all of Cr high.
    const __m256i chroma = _mm256_permute4x64_epi64(
        _mm256_packus_epi16(ChromaAvx2(sums, w.cbR, w.cbG, w.cbB), ChromaAvx2(sums, w.crR, w.crG, w.crB)), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.cb + x / 2), _mm256_castsi256_si128(chroma));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.cr + x / 2), _mm256_extracti128_si256(chroma, 1));
}

QUILLMAR_TARGET_AVX2 void RowPairAvx2(const RowPair& rows, int width)
{
    const Weights weights = *rows.weights;   // as in RowPairSse2
    const int vectorWidth = PortableColumnsFrom(width, 32);
    for (int x = 0; x < vectorWidth; x = std::min(x + 32, vectorWidth - 32)) {
        BlockAvx2(rows, weights, x);
        if (x == vectorWidth - 32)
            break;
    }
    RowPairColumnsPortable(rows, vectorWidth, width);
}

#endif

using RowPairFunction = void (*)(const RowPair&, int);

constexpr VectorPaths<RowPairFunction> kRowPairPaths{
    RowPairPortable,
#ifdef QUILLMAR_RGB_TO_YUV_SSE2
    RowPairSse2,
#else
    nullptr,
#endif
#ifdef QUILLMAR_RGB_TO_YUV_AVX2
    RowPairAvx2,
#else
    nullptr,
#endif
};

void Convert(RowPairFunction function, YuvMatrix matrix, const std::uint8_t* rgb, int rgbLineSize, int width,
             int height, std::uint8_t* const* planes, const int* lineSizes)
{
    if (!function || !rgb || !planes || !lineSizes || width <= 0 || height <= 0)
        return;
    for (int y = 0; y < height; y += 2) {
        const std::ptrdiff_t next = std::min(y + 1, height - 1);
        const RowPair rows = {&WeightsFor(matrix),
                              rgb + y * std::ptrdiff_t{rgbLineSize},
                              rgb + next * rgbLineSize,
                              planes[0] + y * std::ptrdiff_t{lineSizes[0]},
                              planes[0] + next * lineSizes[0],
                              planes[1] + y / 2 * std::ptrdiff_t{lineSizes[1]},
                              planes[2] + y / 2 * std::ptrdiff_t{lineSizes[2]}};
        function(rows, width);
    }
}

}  // namespace

void RgbToYuv420(const std::uint8_t* rgb, int rgbLineSize, int width, int height, std::uint8_t* const* planes,
                 const int* lineSizes, YuvMatrix matrix)
{
    static const RowPairFunction fastest = FastestPath(kRowPairPaths);
    Convert(fastest, matrix, rgb, rgbLineSize, width, height, planes, lineSizes);
}

bool RgbToYuvPathAvailable(VectorPath path)
{
    return FunctionForPath(kRowPairPaths, path) != nullptr;
}

void RgbToYuv420On(VectorPath path, const std::uint8_t* rgb, int rgbLineSize, int width, int height,
                   std::uint8_t* const* planes, const int* lineSizes, YuvMatrix matrix)
{
    Convert(FunctionForPath(kRowPairPaths, path), matrix, rgb, rgbLineSize, width, height, planes, lineSizes);
}
