// Encodes raw I420 pictures through CH264Encoder with a preset's settings and reports the
// frames per second of the encode (reading the file included, as x264's own tool does), to hold
// against x264's command-line tool given the same parameters and pictures.
//
//   quillmar_h264_bench IN.yuv WIDTH HEIGHT [PRESET [OUT.264 [RATE]]]
//
// PRESET: console-lower (default), console-higher, desktop0, desktop1, desktop2. OUT.264 gets
// the stream in Annex B form, whose SEI shows the options x264 encoded with ("-" for none).
// RATE is the frame rate as NUM/DEN (default 30000/1001), which sets the key frame distance as
// a conversion of a source at that rate would.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "BenchInput.h"

namespace {

// Writes the access unit with start codes in place of the lengths.
void WriteAnnexB(std::FILE* out, const std::uint8_t* unit, std::int64_t size)
{
    static const std::uint8_t startCode[] = {0, 0, 0, 1};
    for (std::int64_t at = 0; at + 4 <= size;) {
        const std::int64_t length = (std::int64_t{unit[at]} << 24) | (unit[at + 1] << 16) | (unit[at + 2] << 8) |
                                    unit[at + 3];
        std::fwrite(startCode, 1, 4, out);
        std::fwrite(unit + at + 4, 1, static_cast<std::size_t>(length), out);
        at += 4 + length;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fputs("usage: quillmar_h264_bench IN.yuv WIDTH HEIGHT [PRESET [OUT.264 [RATE]]]\n", stderr);
        return 2;
    }
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    const std::string preset = argc > 4 ? argv[4] : "console-lower";
    std::FILE* in = std::fopen(argv[1], "rb");
    const bool writeStream = argc > 5 && std::strcmp(argv[5], "-") != 0;
    std::FILE* out = writeStream ? std::fopen(argv[5], "wb") : nullptr;
    if (!in || (writeStream && !out)) {
        std::perror("quillmar_h264_bench");
        return 1;
    }

    VideoSettings settings = bench::PresetSettings(preset, width, height);
    if (argc > 6 && std::sscanf(argv[6], "%d/%d", &settings.fpsNum, &settings.fpsDen) != 2) {
        std::fputs("quillmar_h264_bench: RATE is NUM/DEN, as 60000/1001\n", stderr);
        return 2;
    }
    CH264Encoder encoder;
    if (!encoder.Configure(settings) || !encoder.Open())
        return 1;
    if (out) {
        static const std::uint8_t startCode[] = {0, 0, 0, 1};
        std::fwrite(startCode, 1, 4, out);
        std::fwrite(encoder.Sps(), 1, static_cast<std::size_t>(encoder.SpsSize()), out);
        std::fwrite(startCode, 1, 4, out);
        std::fwrite(encoder.Pps(), 1, static_cast<std::size_t>(encoder.PpsSize()), out);
    }

    const auto start = std::chrono::steady_clock::now();
    long long pictures = 0;
    long long bytes = 0;
    auto take = [&] {
        if (encoder.LastNalSize() <= 0)
            return;
        bytes += encoder.Size();
        if (out)
            WriteAnnexB(out, encoder.Data(), encoder.Size());
    };
    while (bench::ReadPicture(in, *encoder.InputPicture(), width, height)) {
        encoder.InputPicture()->i_pts = pictures++;
        encoder.Encode();
        take();
    }
    while (encoder.DelayedFrames() > 0) {
        encoder.Flush();
        take();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    encoder.Close();
    std::fclose(in);
    if (out)
        std::fclose(out);
    std::printf("pictures %lld\nbytes %lld\nseconds %.3f\nfps %.2f\n", pictures, bytes, seconds,
                seconds > 0 ? static_cast<double>(pictures) / seconds : 0.0);
    return 0;
}
