// Bicubic resizing of planar 8-bit YUV 4:2:0 pictures to the output size, for every picture of
// an encode that changes size. It stands in for libswscale's SWS_BICUBIC and keeps within a
// level of it: the same cubic (B = 0, C = 0.6), samples centred in their pixels in both
// directions for luma and chroma alike, a filter widened by the ratio when shrinking, and the
// edge samples repeated beyond the picture.
//
// The filters are worked out once per size pair, for luma and for chroma; each picture then
// costs a horizontal and a vertical pass, either left out when its size stays. Nothing is
// allocated per picture.
#pragma once

#include <cstdint>
#include <vector>

#include "dsp/VectorPath.h"

class CPictureResizer {
public:
    // False, and nothing set up, for an empty or overly large size.
    [[nodiscard]] bool Setup(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight);
    bool IsSetUp() const { return luma.output.width > 0; }
    int SourceWidth() const { return luma.source.width; }
    int SourceHeight() const { return luma.source.height; }
    int OutputWidth() const { return luma.output.width; }
    int OutputHeight() const { return luma.output.height; }

    // Planes and strides as an AVFrame's data and linesize, or an x264 picture's. Chroma planes
    // are (width + 1) / 2 by (height + 1) / 2. Nothing outside each plane's width x height is
    // read or written: the target may be packed, each row ending where the next begins. Does
    // nothing when not set up.
    void Resize(const std::uint8_t* const source[3], const int sourceStrides[3], std::uint8_t* const target[3],
                const int targetStrides[3]);

    // The implementations Resize chooses from, open to the tests and the benchmark; all give
    // the same bytes. ResizeOn does nothing when the path is not available.
    static bool PathAvailable(VectorPath path);
    void ResizeOn(VectorPath path, const std::uint8_t* const source[3], const int sourceStrides[3],
                  std::uint8_t* const target[3], const int targetStrides[3]);

    struct Kernels;

private:
    struct Size {
        int width = 0, height = 0;
    };
    // One direction of one plane kind: for every output sample the first source sample it
    // reads and `taps` coefficients (14 fraction bits, summing to 1), all within the source.
    struct Filter {
        int taps = 0;
        std::vector<std::int32_t> starts;
        std::vector<std::int16_t> coefficients;
        // Across, with 4, 8 or 12 taps and windows close enough together, the same again per
        // block of eight output pixels for a byte shuffle: where the 16 source bytes of each
        // pair of pixels start, which of them each tap takes, and the coefficients in that
        // order. Empty otherwise.
        std::vector<std::int32_t> blockStarts;
        std::vector<std::uint8_t> blockShuffles;
        std::vector<std::int16_t> blockCoefficients;
        bool blocksShareLoad = false;   // every pair of a block starts at the same byte
    };
    struct PlaneFilters {
        Size source, output;
        Filter horizontal, vertical;
    };

    void ResizeWith(const Kernels* kernels, const std::uint8_t* const source[3], const int sourceStrides[3],
                    std::uint8_t* const target[3], const int targetStrides[3]);
    void ResizePlane(const Kernels& kernels, const PlaneFilters& plane, const std::uint8_t* source, int sourceStride,
                     std::uint8_t* target, int targetStride);
    void ResizeBothWays(const Kernels& kernels, const PlaneFilters& plane, const std::uint8_t* source,
                        int sourceStride, std::uint8_t* target, int targetStride);
    static void MakeFilter(int sourceLength, int outputLength, int tapAlignment, Filter& filter);
    static void MakeBlocks(int sourceLength, Filter& filter);

    PlaneFilters luma;
    PlaneFilters chroma;
    // Horizontally filtered source rows, as many as the vertical filter reads at once, reused in
    // turn; and the rows each output row reads.
    std::vector<std::int16_t> ring;
    std::vector<const std::int16_t*> ringRows;
    std::vector<const std::uint8_t*> sourceRows;
};
