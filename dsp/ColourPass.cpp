// Every picture goes through here once, so the pass walks the picture by row pairs and never
// packs its pixels as RGB24: packing and unpacking them cost as much as the conversions' own
// arithmetic. Each block's RGB stays one register per channel, or, for the AVX2 boost, goes
// through a small stretch of planes in the cache (see BoostedStretchAvx2); the AVX-512 path is
// the AVX2 one with the boost done 64 pixels at a time, without float division.
//
// - YUV to RGB: Y, and Cb and Cr less 128, each times a coefficient, in 16-bit lanes with
//   5 fraction bits. Y << 8 goes through an unsigned high multiply by its scale times 2^13, the
//   chroma values (C - 128) << 8 through a signed one by theirs (below 2.15, so under 2^15 at
//   that scale). Each product is truncated (at most 1/32 of a level below), the coefficients are
//   rounded to within 1/2^14, which is at most 1/64 of a level over the samples' ranges, and the
//   bias holds the range's offset, the half that rounds and 1/32 that centres the truncations:
//   the result lies within 0.6 of the exact value before clipping, which clipping cannot make
//   worse. The sums stay within +-2^15; the shift back and the saturating pack to bytes clip.
// - The terms from Cb and Cr are computed once per 2x2 block and serve its four pixels.
// - The boost and the way back to YUV are the same steps as BoostColourPixels' and
//   RgbToYuv420's, from the headers they share with them, so the bytes are theirs.
//
// The vector paths take 16 or 32 columns of both rows at once; luma of even and odd pixels is
// computed in separate 16-bit lanes, each pair sharing its block's chroma terms, and interleaved
// into pixel order as it is packed to bytes. A row whose even columns do not divide into blocks
// ends with a block overlapping the one before it. In place, that one has already overwritten
// part of the last block's samples, so the last block reads a copy of them taken before the row
// pair is started. Rows narrower than a block, and the last column of an odd width, go through
// the portable code, which reads every sample of a block before writing any of its results.
#include "dsp/ColourPass.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "dsp/Rgb24Planes.h"
#include "dsp/RgbToYuvArithmetic.h"
#include "dsp/BoostArithmetic.h"

#ifdef QUILLMAR_RGB24_SSE2
#define QUILLMAR_COLOUR_PASS_SSE2 1
#endif
#ifdef QUILLMAR_RGB24_AVX2
#define QUILLMAR_COLOUR_PASS_AVX2 1
#endif
#ifdef QUILLMAR_RGB24_AVX512
#define QUILLMAR_COLOUR_PASS_AVX512 1
#endif

namespace {

using colourboost::BoostPixel;
using rgbtoyuv::Weights;

constexpr int kFractionBits = 5;

// Luma's scale is unsigned; the chroma coefficients are signed, G's negative.
struct RgbCoefficients {
    int luma;
    int crToR, cbToG, crToG, cbToB;
    int bias;
};

constexpr int Rounded(double value)
{
    return static_cast<int>(value < 0 ? value - 0.5 : value + 0.5);
}

// From the matrix's Kr and Kb: R = Y + 2 (1 - Kr) Cr, B = Y + 2 (1 - Kb) Cb, and G from
// Y = Kr R + Kg G + Kb B. Limited range stretches Y - 16 by 255/219 and chroma by 255/224.
constexpr RgbCoefficients CoefficientsFor(double kr, double kb, bool fullRange)
{
    const double lumaScale = fullRange ? 1.0 : 255.0 / 219.0;
    const double chromaScale = fullRange ? 1.0 : 255.0 / 224.0;
    const double kg = 1 - kr - kb;
    const double unit = 1 << (kFractionBits + 8);   // the samples come shifted by 8, the product by 16
    const double level = 1 << kFractionBits;
    return {Rounded(lumaScale * unit),
            Rounded(2 * (1 - kr) * chromaScale * unit),
            Rounded(-2 * (1 - kb) * kb / kg * chromaScale * unit),
            Rounded(-2 * (1 - kr) * kr / kg * chromaScale * unit),
            Rounded(2 * (1 - kb) * chromaScale * unit),
            Rounded(-(fullRange ? 0 : 16) * lumaScale * level) + static_cast<int>(level) / 2 + 1};
}

// Kr and Kb in the order of YuvMatrix: BT.601, BT.709, SMPTE 240M, FCC, BT.2020.
constexpr double kMatrixWeights[5][2] = {{0.299, 0.114}, {0.2126, 0.0722}, {0.212, 0.087}, {0.30, 0.11},
                                         {0.2627, 0.0593}};

constexpr std::array<RgbCoefficients, 10> MakeCoefficientTable()
{
    std::array<RgbCoefficients, 10> table{};
    for (int matrix = 0; matrix < 5; ++matrix)
        for (int fullRange = 0; fullRange < 2; ++fullRange)
            table[2 * matrix + fullRange] =
                CoefficientsFor(kMatrixWeights[matrix][0], kMatrixWeights[matrix][1], fullRange != 0);
    return table;
}

constexpr std::array<RgbCoefficients, 10> kCoefficients = MakeCoefficientTable();

const RgbCoefficients& CoefficientsOf(PictureColour colour)
{
    return kCoefficients[2 * static_cast<std::size_t>(colour.matrix) + (colour.fullRange ? 1 : 0)];
}

// The unsigned and the signed high multiplies of the vector paths.
int LumaTerm(const RgbCoefficients& c, int luma)
{
    return luma * 256 * c.luma >> 16;
}

int ChromaTerm(int chroma, int coefficient)
{
    return (chroma - 128) * 256 * coefficient >> 16;
}

// What the pixels of a 2x2 block share: the chroma terms with the bias, per channel.
struct BlockTerms {
    int r, g, b;
};

BlockTerms TermsOf(const RgbCoefficients& c, int cb, int cr)
{
    return {ChromaTerm(cr, c.crToR) + c.bias, ChromaTerm(cb, c.cbToG) + ChromaTerm(cr, c.crToG) + c.bias,
            ChromaTerm(cb, c.cbToB) + c.bias};
}

std::uint8_t ChannelOf(int sum)
{
    return static_cast<std::uint8_t>(std::clamp(sum >> kFractionBits, 0, 255));
}

void ToRgb(const RgbCoefficients& c, const BlockTerms& terms, int luma, std::uint8_t* rgb)
{
    const int term = LumaTerm(c, luma);
    rgb[0] = ChannelOf(term + terms.r);
    rgb[1] = ChannelOf(term + terms.g);
    rgb[2] = ChannelOf(term + terms.b);
}

struct Setup {
    RgbCoefficients rgb;
    Weights yuv;
    bool boost;
};

// Column x of two rows and of their chroma row: Y of both rows, Cb and Cr, read and written.
// For the last row of an odd height both rows are the same.
struct Columns {
    const std::uint8_t* in[4];
    std::uint8_t* out[4];
};

Columns At(const Columns& rows, int x)
{
    return {{rows.in[0] + x, rows.in[1] + x, rows.in[2] + x / 2, rows.in[3] + x / 2},
            {rows.out[0] + x, rows.out[1] + x, rows.out[2] + x / 2, rows.out[3] + x / 2}};
}

// Columns `first` (even) to `width` of a row pair.
void ColumnsPortable(const Columns& rows, const Setup& setup, int first, int width)
{
    const Weights& w = setup.yuv;
    for (int x = first; x < width; x += 2) {
        const int right = std::min(x + 1, width - 1);
        const BlockTerms terms = TermsOf(setup.rgb, rows.in[2][x / 2], rows.in[3][x / 2]);
        const int lumas[4] = {rows.in[0][x], rows.in[0][right], rows.in[1][x], rows.in[1][right]};
        std::uint8_t block[4][3];
        int sums[3] = {};
        for (int pixel = 0; pixel < 4; ++pixel) {
            ToRgb(setup.rgb, terms, lumas[pixel], block[pixel]);
            if (setup.boost)
                BoostPixel(block[pixel][0], block[pixel][1], block[pixel][2]);
            for (int channel = 0; channel < 3; ++channel)
                sums[channel] += block[pixel][channel];
        }
        rows.out[0][x] = rgbtoyuv::Luma(w, block[0]);
        rows.out[0][right] = rgbtoyuv::Luma(w, block[1]);
        rows.out[1][x] = rgbtoyuv::Luma(w, block[2]);
        rows.out[1][right] = rgbtoyuv::Luma(w, block[3]);
        rows.out[2][x / 2] = rgbtoyuv::Chroma(sums[0], sums[1], sums[2], w.cbR, w.cbG, w.cbB);
        rows.out[3][x / 2] = rgbtoyuv::Chroma(sums[0], sums[1], sums[2], w.crR, w.crG, w.crB);
    }
}

void RowPairPortable(const Columns& rows, const Setup& setup, int width)
{
    ColumnsPortable(rows, setup, 0, width);
}

// Where the vector paths hand over to the portable code: the even columns when there are
// enough of them for one block, else every column.
int PortableColumnsFrom(int width, int blockPixels)
{
    const int evenWidth = width & ~1;
    return evenWidth >= blockPixels ? evenWidth : 0;
}

// The samples of a row pair's last block, taken before any block of the row pair is written.
template <int kBlock>
class LastBlockCopy {
public:
    Columns Take(const Columns& rows, int x)
    {
        const Columns at = At(rows, x);
        std::uint8_t* parts[4] = {bytes.data(), bytes.data() + kBlock, bytes.data() + 2 * kBlock,
                                  bytes.data() + 2 * kBlock + kBlock / 2};
        for (int part = 0; part < 4; ++part)
            std::memcpy(parts[part], at.in[part], part < 2 ? kBlock : kBlock / 2);
        return {{parts[0], parts[1], parts[2], parts[3]}, {at.out[0], at.out[1], at.out[2], at.out[3]}};
    }

private:
    std::array<std::uint8_t, 3 * kBlock> bytes;
};

// The boost needs more registers than the conversions leave it, so boosted blocks go stage by
// stage through a stretch of up to 8 blocks held as planes in the cache: each stage's loop
// keeps its constants in registers. Every block's samples are read in the first stage, before
// the last stage writes any result.
constexpr int kStretchBlocks = 8;

template <int kBlock>
struct alignas(32) Stretch {
    std::uint8_t planes[kStretchBlocks][2][3][kBlock];
};

// The blocks of a row pair's vector columns, a stretch at a time; the last block, which may
// overlap the one before it, from `lastBlock`.
template <int kBlock>
class Stretches {
public:
    Stretches(const Columns& rows, int last, const Columns& lastBlock) : rows(rows), last(last), lastBlock(lastBlock) {}

    // The next stretch's blocks and their number, 0 when all have been handed out.
    int Next(Columns (&blocks)[kStretchBlocks])
    {
        int count = 0;
        for (; count < kStretchBlocks && x <= last; x = x < last ? std::min(x + kBlock, last) : last + 1)
            blocks[count++] = x < last ? At(rows, x) : lastBlock;
        return count;
    }

private:
    const Columns& rows;
    int last;
    const Columns& lastBlock;
    int x = 0;
};

#ifdef QUILLMAR_COLOUR_PASS_SSE2

struct CoefficientsSse2 {
    __m128i luma, crToR, cbToG, crToG, cbToB, bias;

    explicit CoefficientsSse2(const RgbCoefficients& c)
        : luma(_mm_set1_epi16(static_cast<short>(c.luma))), crToR(_mm_set1_epi16(static_cast<short>(c.crToR))),
          cbToG(_mm_set1_epi16(static_cast<short>(c.cbToG))), crToG(_mm_set1_epi16(static_cast<short>(c.crToG))),
          cbToB(_mm_set1_epi16(static_cast<short>(c.cbToB))), bias(_mm_set1_epi16(static_cast<short>(c.bias)))
    {
    }
};

// Even and odd pixels' sums as the bytes of the pixels in order, clipped.
inline __m128i PixelsSse2(__m128i even, __m128i odd)
{
    const __m128i bytes = _mm_packus_epi16(_mm_srai_epi16(even, kFractionBits), _mm_srai_epi16(odd, kFractionBits));
    return _mm_unpacklo_epi8(bytes, _mm_unpackhi_epi64(bytes, bytes));
}

// (C - 128) << 8 of eight chroma samples.
inline __m128i CenteredChromaSse2(const std::uint8_t* samples)
{
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples));
    return _mm_unpacklo_epi8(_mm_setzero_si128(), _mm_xor_si128(bytes, _mm_set1_epi8(-128)));
}

// RGB of 16 columns of two rows.
inline void ToRgbSse2(const CoefficientsSse2& k, const Columns& at, __m128i (&rows)[2][3])
{
    const __m128i cb = CenteredChromaSse2(at.in[2]);
    const __m128i cr = CenteredChromaSse2(at.in[3]);
    const __m128i terms[3] = {
        _mm_add_epi16(_mm_mulhi_epi16(cr, k.crToR), k.bias),
        _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epi16(cb, k.cbToG), _mm_mulhi_epi16(cr, k.crToG)), k.bias),
        _mm_add_epi16(_mm_mulhi_epi16(cb, k.cbToB), k.bias)};
    const __m128i highBytes = _mm_set1_epi16(static_cast<short>(0xFF00));
    for (int row = 0; row < 2; ++row) {
        const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at.in[row]));
        const __m128i even = _mm_mulhi_epu16(_mm_slli_epi16(luma, 8), k.luma);
        const __m128i odd = _mm_mulhi_epu16(_mm_and_si128(luma, highBytes), k.luma);
        for (int channel = 0; channel < 3; ++channel)
            rows[row][channel] =
                PixelsSse2(_mm_add_epi16(even, terms[channel]), _mm_add_epi16(odd, terms[channel]));
    }
}

// 16 columns of two rows, unboosted.
inline void BlockSse2(const CoefficientsSse2& k, const Weights& w, const Columns& at)
{
    __m128i rows[2][3];
    ToRgbSse2(k, at, rows);
    rgbtoyuv::StoreRowPairSse2(w, rows[0], rows[1], at.out[0], at.out[1], at.out[2], at.out[3]);
}

// As BoostedStretchAvx2.
void BoostedStretchSse2(const CoefficientsSse2& k, const Weights& w, const Columns* blocks, int count,
                        Stretch<16>& stretch)
{
    for (int block = 0; block < count; ++block) {
        __m128i rows[2][3];
        ToRgbSse2(k, blocks[block], rows);
        for (int row = 0; row < 2; ++row)
            for (int channel = 0; channel < 3; ++channel)
                _mm_store_si128(reinterpret_cast<__m128i*>(stretch.planes[block][row][channel]), rows[row][channel]);
    }
    for (int block = 0; block < count; ++block)
        for (int row = 0; row < 2; ++row) {
            std::uint8_t(&planes)[3][16] = stretch.planes[block][row];
            __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(planes[0]));
            __m128i g = _mm_load_si128(reinterpret_cast<const __m128i*>(planes[1]));
            __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(planes[2]));
            colourboost::BoostPlanesSse2(r, g, b);
            _mm_store_si128(reinterpret_cast<__m128i*>(planes[0]), r);
            _mm_store_si128(reinterpret_cast<__m128i*>(planes[1]), g);
            _mm_store_si128(reinterpret_cast<__m128i*>(planes[2]), b);
        }
    for (int block = 0; block < count; ++block) {
        __m128i rows[2][3];
        for (int row = 0; row < 2; ++row)
            for (int channel = 0; channel < 3; ++channel)
                rows[row][channel] =
                    _mm_load_si128(reinterpret_cast<const __m128i*>(stretch.planes[block][row][channel]));
        const Columns& at = blocks[block];
        rgbtoyuv::StoreRowPairSse2(w, rows[0], rows[1], at.out[0], at.out[1], at.out[2], at.out[3]);
    }
}

void RowPairSse2(const Columns& rows, const Setup& setup, int width)
{
    constexpr int kBlock = 16;
    // Copies, which the stores into the planes cannot touch: the compiler keeps them in
    // registers instead of reloading them after every store.
    const CoefficientsSse2 k(setup.rgb);
    const Weights w = setup.yuv;
    const int vectorWidth = PortableColumnsFrom(width, kBlock);
    if (vectorWidth > 0) {
        const int last = vectorWidth - kBlock;
        LastBlockCopy<kBlock> copy;
        const Columns lastBlock = last % kBlock ? copy.Take(rows, last) : At(rows, last);
        if (setup.boost) {
            Stretches<kBlock> stretches(rows, last, lastBlock);
            Columns blocks[kStretchBlocks];
            Stretch<kBlock> stretch;
            for (int count; (count = stretches.Next(blocks)) > 0;)
                BoostedStretchSse2(k, w, blocks, count, stretch);
        } else {
            for (int x = 0; x < last; x += kBlock)
                BlockSse2(k, w, At(rows, x));
            BlockSse2(k, w, lastBlock);
        }
    }
    ColumnsPortable(rows, setup, vectorWidth, width);
}


#endif

#ifdef QUILLMAR_COLOUR_PASS_AVX2

struct CoefficientsAvx2 {
    __m256i luma, crToR, cbToG, crToG, cbToB, bias;
};

QUILLMAR_INLINE_AVX2 CoefficientsAvx2 MakeCoefficientsAvx2(const RgbCoefficients& c)
{
    return {_mm256_set1_epi16(static_cast<short>(c.luma)),  _mm256_set1_epi16(static_cast<short>(c.crToR)),
            _mm256_set1_epi16(static_cast<short>(c.cbToG)), _mm256_set1_epi16(static_cast<short>(c.crToG)),
            _mm256_set1_epi16(static_cast<short>(c.cbToB)), _mm256_set1_epi16(static_cast<short>(c.bias))};
}

// As PixelsSse2, in each 128-bit lane: the pixels come out in order, the first 16 in the low
// lane, the next 16 in the high one.
QUILLMAR_INLINE_AVX2 __m256i PixelsAvx2(__m256i even, __m256i odd)
{
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_srai_epi16(even, kFractionBits), _mm256_srai_epi16(odd, kFractionBits));
    return _mm256_unpacklo_epi8(bytes, _mm256_unpackhi_epi64(bytes, bytes));
}

// (C - 128) << 8 of 16 chroma samples: blocks 0-7 in the low lane, 8-15 in the high one, where
// the pixels of each row they belong to lie.
QUILLMAR_INLINE_AVX2 __m256i CenteredChromaAvx2(const std::uint8_t* samples)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples));
    return _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_xor_si128(bytes, _mm_set1_epi8(-128))), 8);
}

// RGB of 32 columns of two rows.
QUILLMAR_INLINE_AVX2 void ToRgbAvx2(const CoefficientsAvx2& k, const Columns& at, __m256i (&rows)[2][3])
{
    const __m256i cb = CenteredChromaAvx2(at.in[2]);
    const __m256i cr = CenteredChromaAvx2(at.in[3]);
    const __m256i terms[3] = {
        _mm256_add_epi16(_mm256_mulhi_epi16(cr, k.crToR), k.bias),
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(cb, k.cbToG), _mm256_mulhi_epi16(cr, k.crToG)),
                         k.bias),
        _mm256_add_epi16(_mm256_mulhi_epi16(cb, k.cbToB), k.bias)};
    const __m256i highBytes = _mm256_set1_epi16(static_cast<short>(0xFF00));
    for (int row = 0; row < 2; ++row) {
        const __m256i luma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at.in[row]));
        const __m256i even = _mm256_mulhi_epu16(_mm256_slli_epi16(luma, 8), k.luma);
        const __m256i odd = _mm256_mulhi_epu16(_mm256_and_si256(luma, highBytes), k.luma);
        for (int channel = 0; channel < 3; ++channel)
            rows[row][channel] =
                PixelsAvx2(_mm256_add_epi16(even, terms[channel]), _mm256_add_epi16(odd, terms[channel]));
    }
}

// 32 columns of two rows, unboosted.
QUILLMAR_INLINE_AVX2 void BlockAvx2(const CoefficientsAvx2& k, const Weights& w, const Columns& at)
{
    __m256i rows[2][3];
    ToRgbAvx2(k, at, rows);
    rgbtoyuv::StoreRowPairAvx2(w, rows[0], rows[1], at.out[0], at.out[1], at.out[2], at.out[3]);
}

QUILLMAR_INLINE_AVX2 void BoostedStretchAvx2(const CoefficientsAvx2& k, const Weights& w, const Columns* blocks,
                                             int count, Stretch<32>& stretch)
{
    for (int block = 0; block < count; ++block) {
        __m256i rows[2][3];
        ToRgbAvx2(k, blocks[block], rows);
        for (int row = 0; row < 2; ++row)
            for (int channel = 0; channel < 3; ++channel)
                _mm256_store_si256(reinterpret_cast<__m256i*>(stretch.planes[block][row][channel]), rows[row][channel]);
    }
    for (int block = 0; block < count; ++block)
        for (int row = 0; row < 2; ++row) {
            std::uint8_t(&planes)[3][32] = stretch.planes[block][row];
            __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i*>(planes[0]));
            __m256i g = _mm256_load_si256(reinterpret_cast<const __m256i*>(planes[1]));
            __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(planes[2]));
            colourboost::BoostPlanesAvx2(r, g, b);
            _mm256_store_si256(reinterpret_cast<__m256i*>(planes[0]), r);
            _mm256_store_si256(reinterpret_cast<__m256i*>(planes[1]), g);
            _mm256_store_si256(reinterpret_cast<__m256i*>(planes[2]), b);
        }
    for (int block = 0; block < count; ++block) {
        __m256i rows[2][3];
        for (int row = 0; row < 2; ++row)
            for (int channel = 0; channel < 3; ++channel)
                rows[row][channel] =
                    _mm256_load_si256(reinterpret_cast<const __m256i*>(stretch.planes[block][row][channel]));
        const Columns& at = blocks[block];
        rgbtoyuv::StoreRowPairAvx2(w, rows[0], rows[1], at.out[0], at.out[1], at.out[2], at.out[3]);
    }
}

QUILLMAR_TARGET_AVX2 void RowPairAvx2(const Columns& rows, const Setup& setup, int width)
{
    constexpr int kBlock = 32;
    const CoefficientsAvx2 k = MakeCoefficientsAvx2(setup.rgb);   // as in RowPairSse2
    const Weights w = setup.yuv;
    const int vectorWidth = PortableColumnsFrom(width, kBlock);
    if (vectorWidth > 0) {
        const int last = vectorWidth - kBlock;
        LastBlockCopy<kBlock> copy;
        const Columns lastBlock = last % kBlock ? copy.Take(rows, last) : At(rows, last);
        if (setup.boost) {
            Stretches<kBlock> stretches(rows, last, lastBlock);
            Columns blocks[kStretchBlocks];
            Stretch<kBlock> stretch;
            for (int count; (count = stretches.Next(blocks)) > 0;)
                BoostedStretchAvx2(k, w, blocks, count, stretch);
        } else {
            for (int x = 0; x < last; x += kBlock)
                BlockAvx2(k, w, At(rows, x));
            BlockAvx2(k, w, lastBlock);
        }
    }
    // The compiler leaves this out before the tail call below; without it every SSE instruction
    // after the pass, ours or a library's, pays for the upper halves left in use.
    _mm256_zeroupper();
    ColumnsPortable(rows, setup, vectorWidth, width);
}

#endif

#ifdef QUILLMAR_COLOUR_PASS_AVX512

// The AVX2 path's conversions with the boost of 64 pixels at a time: the stretch holds each
// channel's two rows of a block side by side, one register's worth.
struct alignas(64) ChannelStretch {
    std::uint8_t planes[kStretchBlocks][3][2][32];
};

QUILLMAR_INLINE_AVX512 void BoostedStretchAvx512(const CoefficientsAvx2& k, const Weights& w,
                                                 const colourboost::ReciprocalsAvx512& reciprocals,
                                                 const Columns* blocks, int count, ChannelStretch& stretch)
{
    for (int block = 0; block < count; ++block) {
        __m256i rows[2][3];
        ToRgbAvx2(k, blocks[block], rows);
        for (int row = 0; row < 2; ++row)
            for (int channel = 0; channel < 3; ++channel)
                _mm256_store_si256(reinterpret_cast<__m256i*>(stretch.planes[block][channel][row]), rows[row][channel]);
    }
    for (int block = 0; block < count; ++block) {
        std::uint8_t(&planes)[3][2][32] = stretch.planes[block];
        __m512i r = _mm512_load_si512(planes[0]);
        __m512i g = _mm512_load_si512(planes[1]);
        __m512i b = _mm512_load_si512(planes[2]);
        colourboost::BoostPlanesAvx512(reciprocals, r, g, b);
        _mm512_store_si512(planes[0], r);
        _mm512_store_si512(planes[1], g);
        _mm512_store_si512(planes[2], b);
    }
    for (int block = 0; block < count; ++block) {
        __m256i rows[2][3];
        for (int row = 0; row < 2; ++row)
            for (int channel = 0; channel < 3; ++channel)
                rows[row][channel] =
                    _mm256_load_si256(reinterpret_cast<const __m256i*>(stretch.planes[block][channel][row]));
        const Columns& at = blocks[block];
        rgbtoyuv::StoreRowPairAvx2(w, rows[0], rows[1], at.out[0], at.out[1], at.out[2], at.out[3]);
    }
}

QUILLMAR_TARGET_AVX512 void RowPairAvx512(const Columns& rows, const Setup& setup, int width)
{
    if (!setup.boost) {
        RowPairAvx2(rows, setup, width);
        return;
    }
    constexpr int kBlock = 32;
    const CoefficientsAvx2 k = MakeCoefficientsAvx2(setup.rgb);   // as in RowPairSse2
    const Weights w = setup.yuv;
    const colourboost::ReciprocalsAvx512 reciprocals = colourboost::LoadReciprocalsAvx512();
    const int vectorWidth = PortableColumnsFrom(width, kBlock);
    if (vectorWidth > 0) {
        const int last = vectorWidth - kBlock;
        LastBlockCopy<kBlock> copy;
        const Columns lastBlock = last % kBlock ? copy.Take(rows, last) : At(rows, last);
        Stretches<kBlock> stretches(rows, last, lastBlock);
        Columns blocks[kStretchBlocks];
        ChannelStretch stretch;
        for (int count; (count = stretches.Next(blocks)) > 0;)
            BoostedStretchAvx512(k, w, reciprocals, blocks, count, stretch);
    }
    _mm256_zeroupper();   // as in RowPairAvx2
    ColumnsPortable(rows, setup, vectorWidth, width);
}

#endif

using RowPairFunction = void (*)(const Columns&, const Setup&, int);

constexpr VectorPaths<RowPairFunction> kRowPairPaths{
    RowPairPortable,
#ifdef QUILLMAR_COLOUR_PASS_SSE2
    RowPairSse2,
#else
    nullptr,
#endif
#ifdef QUILLMAR_COLOUR_PASS_AVX2
    RowPairAvx2,
#else
    nullptr,
#endif
#ifdef QUILLMAR_COLOUR_PASS_AVX512
    RowPairAvx512,
#else
    nullptr,
#endif
};

void Convert(RowPairFunction function, const std::uint8_t* const source[3], const int sourceStrides[3], int width,
             int height, PictureColour sourceColour, YuvMatrix outputMatrix, bool boost,
             std::uint8_t* const target[3], const int targetStrides[3])
{
    if (!function || !source || !sourceStrides || !target || !targetStrides || width <= 0 || height <= 0)
        return;
    const Setup setup{CoefficientsOf(sourceColour), rgbtoyuv::WeightsFor(outputMatrix), boost};
    for (int y = 0; y < height; y += 2) {
        const std::ptrdiff_t rows[2] = {y, std::min(y + 1, height - 1)};
        const Columns columns = {
            {source[0] + rows[0] * sourceStrides[0], source[0] + rows[1] * sourceStrides[0],
             source[1] + y / 2 * std::ptrdiff_t{sourceStrides[1]}, source[2] + y / 2 * std::ptrdiff_t{sourceStrides[2]}},
            {target[0] + rows[0] * targetStrides[0], target[0] + rows[1] * targetStrides[0],
             target[1] + y / 2 * std::ptrdiff_t{targetStrides[1]}, target[2] + y / 2 * std::ptrdiff_t{targetStrides[2]}}};
        function(columns, setup, width);
    }
}

}  // namespace

void ConvertColours(const std::uint8_t* const source[3], const int sourceStrides[3], int width, int height,
                    PictureColour sourceColour, YuvMatrix outputMatrix, bool boost, std::uint8_t* const target[3],
                    const int targetStrides[3])
{
    static const RowPairFunction fastest = FastestPath(kRowPairPaths);
    Convert(fastest, source, sourceStrides, width, height, sourceColour, outputMatrix, boost, target, targetStrides);
}

bool ColourPassPathAvailable(VectorPath path)
{
    return FunctionForPath(kRowPairPaths, path) != nullptr;
}

void ConvertColoursOn(VectorPath path, const std::uint8_t* const source[3], const int sourceStrides[3], int width,
                      int height, PictureColour sourceColour, YuvMatrix outputMatrix, bool boost,
                      std::uint8_t* const target[3], const int targetStrides[3])
{
    Convert(FunctionForPath(kRowPairPaths, path), source, sourceStrides, width, height, sourceColour, outputMatrix,
            boost, target, targetStrides);
}

void YuvToRgb24(const std::uint8_t* const source[3], const int sourceStrides[3], int width, int height,
                PictureColour sourceColour, std::uint8_t* rgb, int rgbStride)
{
    if (!source || !sourceStrides || !rgb || width <= 0 || height <= 0)
        return;
    const RgbCoefficients& c = CoefficientsOf(sourceColour);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* luma = source[0] + y * std::ptrdiff_t{sourceStrides[0]};
        const std::uint8_t* cb = source[1] + y / 2 * std::ptrdiff_t{sourceStrides[1]};
        const std::uint8_t* cr = source[2] + y / 2 * std::ptrdiff_t{sourceStrides[2]};
        std::uint8_t* pixel = rgb + y * std::ptrdiff_t{rgbStride};
        for (int x = 0; x < width; ++x, pixel += 3)
            ToRgb(c, TermsOf(c, cb[x / 2], cr[x / 2]), luma[x], pixel);
    }
}
