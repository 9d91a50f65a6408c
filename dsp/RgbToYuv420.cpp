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
#include "dsp/RgbToYuv420.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "dsp/Rgb24Planes.h"
#include "dsp/RgbToYuvArithmetic.h"

#ifdef QUILLMAR_RGB24_SSE2
#define QUILLMAR_RGB_TO_YUV_SSE2 1
#endif
#ifdef QUILLMAR_RGB24_AVX2
#define QUILLMAR_RGB_TO_YUV_AVX2 1
#endif

namespace {

using namespace rgbtoyuv;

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

void BlockSse2(const RowPair& rows, const Weights& w, int x)
{
    __m128i row0[3];
    __m128i row1[3];
    rgb24::LoadPlanes(rows.rgb0 + 3 * x, row0[0], row0[1], row0[2]);
    rgb24::LoadPlanes(rows.rgb1 + 3 * x, row1[0], row1[1], row1[2]);
    StoreRowPairSse2(w, row0, row1, rows.luma0 + x, rows.luma1 + x, rows.cb + x / 2, rows.cr + x / 2);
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

QUILLMAR_INLINE_AVX2 void BlockAvx2(const RowPair& rows, const Weights& w, int x)
{
    __m256i row0[3];
    __m256i row1[3];
    PlanesAvx2(rows.rgb0 + 3 * x, row0);
    PlanesAvx2(rows.rgb1 + 3 * x, row1);
    StoreRowPairAvx2(w, row0, row1, rows.luma0 + x, rows.luma1 + x, rows.cb + x / 2, rows.cr + x / 2);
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
    // The compiler leaves this out before the tail call below; without it every SSE instruction
    // after the conversion, ours or a library's, pays for the upper halves left in use.
    _mm256_zeroupper();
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
