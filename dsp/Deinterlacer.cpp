// CDeinterlacer: the filter one line at a time, a vector of bytes at a time where the processor
// offers one.
#include "dsp/Deinterlacer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dsp/VectorTargets.h"

#ifdef QUILLMAR_HAS_SSE2
#define QUILLMAR_DEINTERLACE_SSE2 1
#endif
#ifdef QUILLMAR_HAS_AVX2
#define QUILLMAR_DEINTERLACE_AVX2 1
#endif

namespace {

// The five lines around an odd line, top to bottom, already clamped to the plane.
struct Taps {
    const std::uint8_t* rows[5];
};

using LineFilter = void (*)(const Taps& taps, std::uint8_t* out, int width);

// Processors without SSE2 run this, and the vector paths on lines shorter than one vector.
// Separate pointers it may assume do not overlap let the compiler vectorise it at -O3 (at -O2
// GCC's cost model declines).
void FilterLinePortable(const Taps& taps, std::uint8_t* __restrict out, int width)
{
    const std::uint8_t* __restrict t = taps.rows[0];
    const std::uint8_t* __restrict a = taps.rows[1];
    const std::uint8_t* __restrict b = taps.rows[2];
    const std::uint8_t* __restrict c = taps.rows[3];
    const std::uint8_t* __restrict e = taps.rows[4];
    for (int x = 0; x < width; ++x) {
        // C++20 defines >> of a negative number as the floor the vector shifts give.
        const int value = (8 * ((a[x] + c[x] + 1) >> 1) + 2 * b[x] - t[x] - e[x]) >> 3;
        out[x] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
    }
}

// A line no multiple of the vector width ends with a vector overlapping the one before it: the
// source and destination are separate, so the overlap just gets the same bytes twice. Lines
// shorter than one vector go through the portable loop.
#ifdef QUILLMAR_DEINTERLACE_SSE2

// The sum lies in [-510, 2550], so 16-bit lanes hold it; packus does the clamp.
inline __m128i HalfSse2(__m128i average, __m128i centre, __m128i outer)
{
    const __m128i sum = _mm_sub_epi16(_mm_add_epi16(_mm_slli_epi16(average, 3), _mm_slli_epi16(centre, 1)), outer);
    return _mm_srai_epi16(sum, 3);
}

inline __m128i LoadSse2(const Taps& taps, int row, int x)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps.rows[row] + x));
}

inline void FilterBlockSse2(const Taps& taps, std::uint8_t* out, int x)
{
    auto load = [&](int row) { return LoadSse2(taps, row, x); };
    const __m128i zero = _mm_setzero_si128();
    const __m128i t = load(0);
    const __m128i average = _mm_avg_epu8(load(1), load(3));
    const __m128i b = load(2);
    const __m128i e = load(4);
    const __m128i outerLow = _mm_add_epi16(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(e, zero));
    const __m128i outerHigh = _mm_add_epi16(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(e, zero));
    const __m128i low = HalfSse2(_mm_unpacklo_epi8(average, zero), _mm_unpacklo_epi8(b, zero), outerLow);
    const __m128i high = HalfSse2(_mm_unpackhi_epi8(average, zero), _mm_unpackhi_epi8(b, zero), outerHigh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(low, high));
}

void FilterLineSse2(const Taps& taps, std::uint8_t* out, int width)
{
    constexpr int kBlock = 16;
    if (width < kBlock) {
        FilterLinePortable(taps, out, width);
        return;
    }
    int x = 0;
    for (; x + kBlock <= width; x += kBlock)
        FilterBlockSse2(taps, out, x);
    if (x < width)
        FilterBlockSse2(taps, out, width - kBlock);
}

#endif

#ifdef QUILLMAR_DEINTERLACE_AVX2

// Unpacking and packing both work within each 128-bit half, so they undo each other's order.
QUILLMAR_INLINE_AVX2 __m256i HalfAvx2(__m256i average, __m256i centre, __m256i outer)
{
    const __m256i sum =
        _mm256_sub_epi16(_mm256_add_epi16(_mm256_slli_epi16(average, 3), _mm256_slli_epi16(centre, 1)), outer);
    return _mm256_srai_epi16(sum, 3);
}

QUILLMAR_INLINE_AVX2 __m256i LoadAvx2(const Taps& taps, int row, int x)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps.rows[row] + x));
}

QUILLMAR_INLINE_AVX2 void FilterBlockAvx2(const Taps& taps, std::uint8_t* out, int x)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i t = LoadAvx2(taps, 0, x);
    const __m256i average = _mm256_avg_epu8(LoadAvx2(taps, 1, x), LoadAvx2(taps, 3, x));
    const __m256i b = LoadAvx2(taps, 2, x);
    const __m256i e = LoadAvx2(taps, 4, x);
    const __m256i outerLow = _mm256_add_epi16(_mm256_unpacklo_epi8(t, zero), _mm256_unpacklo_epi8(e, zero));
    const __m256i outerHigh = _mm256_add_epi16(_mm256_unpackhi_epi8(t, zero), _mm256_unpackhi_epi8(e, zero));
    const __m256i low = HalfAvx2(_mm256_unpacklo_epi8(average, zero), _mm256_unpacklo_epi8(b, zero), outerLow);
    const __m256i high = HalfAvx2(_mm256_unpackhi_epi8(average, zero), _mm256_unpackhi_epi8(b, zero), outerHigh);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(low, high));
}

QUILLMAR_TARGET_AVX2 void FilterLineAvx2(const Taps& taps, std::uint8_t* out, int width)
{
    constexpr int kBlock = 32;
    if (width < kBlock) {
        FilterLineSse2(taps, out, width);
        return;
    }
    int x = 0;
    for (; x + kBlock <= width; x += kBlock)
        FilterBlockAvx2(taps, out, x);
    if (x < width)
        FilterBlockAvx2(taps, out, width - kBlock);
}

#endif

constexpr VectorPaths<LineFilter> kLineFilterPaths{
    FilterLinePortable,
#ifdef QUILLMAR_DEINTERLACE_SSE2
    FilterLineSse2,
#else
    nullptr,
#endif
#ifdef QUILLMAR_DEINTERLACE_AVX2
    FilterLineAvx2,
#else
    nullptr,
#endif
};

void FilterPlane(LineFilter filter, const std::uint8_t* source, std::ptrdiff_t sourceStride, std::uint8_t* destination,
                 std::ptrdiff_t destinationStride, int width, int height)
{
    auto line = [&](int y) { return source + std::clamp(y, 0, height - 1) * sourceStride; };
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = destination + y * destinationStride;
        if (y % 2 == 0)
            std::memcpy(out, line(y), static_cast<std::size_t>(width));
        else
            filter(Taps{{line(y - 2), line(y - 1), line(y), line(y + 1), line(y + 2)}}, out, width);
    }
}

bool Deinterlace(LineFilter filter, const AVFrame& source, AVFrame& destination, int width, int height)
{
    if (!filter || width <= 0 || height <= 0)
        return false;
    const int planeWidths[3] = {width, (width + 1) / 2, (width + 1) / 2};
    const int planeHeights[3] = {height, (height + 1) / 2, (height + 1) / 2};
    for (int plane = 0; plane < 3; ++plane)
        if (!source.data[plane] || !destination.data[plane] || std::abs(source.linesize[plane]) < planeWidths[plane] ||
            std::abs(destination.linesize[plane]) < planeWidths[plane])
            return false;
    for (int plane = 0; plane < 3; ++plane)
        FilterPlane(filter, source.data[plane], source.linesize[plane], destination.data[plane],
                    destination.linesize[plane], planeWidths[plane], planeHeights[plane]);
    return true;
}

}  // namespace

bool CDeinterlacer::PathAvailable(VectorPath path)
{
    return FunctionForPath(kLineFilterPaths, path) != nullptr;
}

bool CDeinterlacer::Run(const AVFrame& source, AVFrame& destination, int width, int height)
{
    static const LineFilter fastest = FastestPath(kLineFilterPaths);
    return Deinterlace(fastest, source, destination, width, height);
}

bool CDeinterlacer::RunOn(VectorPath path, const AVFrame& source, AVFrame& destination, int width, int height)
{
    return Deinterlace(FunctionForPath(kLineFilterPaths, path), source, destination, width, height);
}
