// Pumps a movie through CMediaDecoder to the end (no encoding) and reports what came out and
// how fast: the figure to hold against `ffmpeg -threads 1 -i IN -f null -`.
//
//   quillmar_pump_bench IN [--deinterlace]
//
// The decoder's trace goes to standard error as usual; the summary goes to standard output.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "decoder/MediaDecoder.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: quillmar_pump_bench IN [--deinterlace]\n", stderr);
        return 2;
    }
    const bool deinterlace = argc > 2 && std::strcmp(argv[2], "--deinterlace") == 0;
    CMediaDecoder decoder;
    if (!decoder.OpenInput(argv[1]) || !decoder.OpenCodecs())
        return 1;

    const auto start = std::chrono::steady_clock::now();
    long long pictures = 0;
    long long audioBytes = 0;
    std::int64_t durations = 0;
    while (!decoder.IsFinished()) {
        decoder.ReadAndDecode();
        if (decoder.GotPicture()) {
            ++pictures;
            // As the encode takes them: one duration per picture.
            durations += decoder.NextFrameDuration();
            if (deinterlace)
                decoder.DeinterlacedPicture();
        }
        audioBytes += decoder.DecodedAudioBytes();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    decoder.Close();

    std::printf("pictures %lld\naudio bytes %lld\nvideo ticks %lld\nseconds %.3f\npictures per second %.1f\n",
                pictures, audioBytes, static_cast<long long>(durations), seconds,
                seconds > 0 ? static_cast<double>(pictures) / seconds : 0.0);
    return 0;
}
