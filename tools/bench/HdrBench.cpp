// Times the HDR-to-SDR pass on real 10-bit pictures (raw yuv420p10le, as ffmpeg writes them):
// each path this processor can run, in thread CPU time per picture, the best and the median of
// the rounds. With OUT.yuv it also writes the pass's 8-bit pictures, for x264 alone to encode in
// the same script (bench-hdr.sh), so that the pass's share of the encoder's time comes out.
//
//   quillmar_hdr_bench IN.yuv WIDTH HEIGHT hlg|pq [ROUNDS [OUT.yuv]]
//
// The program fails when a path's bytes differ from the portable one's.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BenchClock.h"
#include "hdr/HdrToSdrPass.h"

namespace {

// Each frame is one unpadded block of 16-bit samples: luma, then the two chroma planes. A 5x3
// picture has 3x2 chroma planes, so it takes 15 + 6 + 6 = 27 samples.
struct Pictures {
    int width, height, chromaWidth, chromaHeight;
    std::vector<std::vector<std::uint16_t>> frames;

    // The cast comes before the multiplication, so the product is formed in size_t and not in int.
    std::size_t LumaSamples() const { return static_cast<std::size_t>(width) * height; }
    std::size_t ChromaSamples() const { return static_cast<std::size_t>(chromaWidth) * chromaHeight; }
};

// Loads the whole input into memory, which keeps file reading out of the timings. All four
// dimensions must be set first, as they fix the size of a frame. Returns false when the file does
// not open or holds not even one full picture.
bool Read(const char* path, Pictures& pictures)
{
    std::FILE* in = std::fopen(path, "rb");
    if (!in)
        return false;
    const std::size_t samples = pictures.LumaSamples() + 2 * pictures.ChromaSamples();
    std::vector<std::uint16_t> frame(samples);
    // push_back copies the frame, so the buffer can be filled again. A short read ends the loop,
    // and a partial picture at the end is dropped.
    while (std::fread(frame.data(), 2, samples, in) == samples)
        pictures.frames.push_back(frame);
    std::fclose(in);
    return !pictures.frames.empty();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fputs("usage: quillmar_hdr_bench IN.yuv WIDTH HEIGHT hlg|pq [ROUNDS [OUT.yuv]]\n", stderr);
        return 2;
    }
    Pictures pictures{std::atoi(argv[2]), std::atoi(argv[3]), 0, 0, {}};
    // Rounded up, so an odd width or height still has chroma for its last column or row.
    pictures.chromaWidth = (pictures.width + 1) / 2;
    pictures.chromaHeight = (pictures.height + 1) / 2;
    const int rounds = argc > 5 ? std::atoi(argv[5]) : 5;
    // The order matters: Read sizes its buffer from the dimensions, so they are checked first.
    // Text that is no number becomes 0 in atoi and is refused here too.
    if (pictures.width <= 0 || pictures.height <= 0 || rounds <= 0 || !Read(argv[1], pictures)) {
        std::fputs("quillmar_hdr_bench: no pictures of that size in the input\n", stderr);
        return 1;
    }
    HdrSignal signal;
    signal.transfer = std::strcmp(argv[4], "pq") == 0 ? HdrTransfer::Pq : HdrTransfer::Hlg;
    CHdrToSdrPass pass;
    // Done once, ahead of the clock, for all the paths.
    pass.Prepare(signal);

    // Strides count bytes, though the source pointers are to 16-bit samples: at width 1920 the
    // luma stride is 3840 in the source and 1920 in the target.
    const int sourceStrides[3] = {pictures.width * 2, pictures.chromaWidth * 2, pictures.chromaWidth * 2};
    const int targetStrides[3] = {pictures.width, pictures.chromaWidth, pictures.chromaWidth};
    std::vector<std::uint8_t> reference(pictures.LumaSamples() + 2 * pictures.ChromaSamples());
    std::vector<std::uint8_t> output(reference.size());
    // The pointers lead into the vector's own storage, so it must not be resized while they are in
    // use.
    const auto planesOf = [&](std::vector<std::uint8_t>& bytes) {
        return std::array<std::uint8_t*, 3>{bytes.data(), bytes.data() + pictures.LumaSamples(),
                                            bytes.data() + pictures.LumaSamples() + pictures.ChromaSamples()};
    };
    const auto run = [&](VectorPath path, std::vector<std::uint8_t>& bytes, std::size_t frame) {
        const std::uint16_t* f = pictures.frames[frame].data();
        const std::uint16_t* source[3] = {f, f + pictures.LumaSamples(), f + pictures.LumaSamples() + pictures.ChromaSamples()};
        const std::array<std::uint8_t*, 3> target = planesOf(bytes);
        return pass.ConvertOn(path, source, sourceStrides, pictures.width, pictures.height, target.data(),
                              targetStrides);
    };

    // Indexed by the enum's value when printing, so the order must follow VectorPath.
    const char* names[] = {"portable", "sse2", "avx2", "avx512"};
    int failures = 0;
    for (const VectorPath path : {VectorPath::Portable, VectorPath::Sse2, VectorPath::Avx2, VectorPath::Avx512}) {
        if (!CHdrToSdrPass::PathAvailable(path))
            continue;
        // The comparison runs before the timing and outside it. A picture counts once for each
        // path that differs: 3 pictures wrong on two paths make 6 failures.
        for (std::size_t frame = 0; frame < pictures.frames.size(); ++frame) {
            run(VectorPath::Portable, reference, frame);
            run(path, output, frame);
            if (output != reference)
                ++failures;
        }
        // One round converts all the pictures, hence the division below: a best round of 50 ms
        // over 10 pictures prints as 5 ms.
        const bench::Timing t = bench::Time(
            rounds,
            [&] {
                for (std::size_t frame = 0; frame < pictures.frames.size(); ++frame)
                    run(path, output, frame);
            },
            [] {});
        const double pictureCount = static_cast<double>(pictures.frames.size());
        std::printf("%dx%d %s: best %.2f ms, median %.2f ms per picture\n", pictures.width, pictures.height,
                    names[static_cast<int>(path)], t.best / pictureCount, t.median / pictureCount);
    }
    // Uses the portable path, so the output does not depend on which vector paths the processor
    // has.
    if (argc > 6) {
        std::FILE* out = std::fopen(argv[6], "wb");
        if (!out)
            return 1;
        for (std::size_t frame = 0; frame < pictures.frames.size(); ++frame) {
            run(VectorPath::Portable, output, frame);
            std::fwrite(output.data(), 1, output.size(), out);
        }
        std::fclose(out);
    }
    if (failures > 0)
        std::fprintf(stderr, "quillmar_hdr_bench: %d pictures differ from the portable path's\n", failures);
    // A mismatch stops nothing earlier: the timings and OUT.yuv are still produced, and only the
    // exit code tells a script.
    return failures > 0 ? 1 : 0;
}
