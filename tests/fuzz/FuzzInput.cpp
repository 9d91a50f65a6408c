// One fuzz input through the decoder the way the transcode job drives it, without the encoders.
#include "FuzzInput.h"

#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavutil/log.h>
}

#include "decoder/MediaDecoder.h"
#include "dsp/ColourBoost.h"
#include "MemoryFile.h"

namespace {

// Enough for the stream start of every seed and then some; the whole input is rarely needed to
// reach the code paths, and a bound keeps a file of tiny packets from running for minutes.
constexpr int kMaxPumpCalls = 400;
// A small output size keeps the resize cheap while still scaling down, up or sideways.
constexpr int kOutputWidth = 64;
constexpr int kOutputHeight = 48;
// What the job gives the frame duration ring for an encoder with a few delayed pictures.
constexpr int kDurationCapacity = 16;
// Pictures are prepared until this many pixels have gone through, then only decoded. A few KB
// of skipped macroblocks make dozens of 4K pictures, whose preparation is honest work for the
// converter but would take the fuzzer's whole time per input under the sanitizers. The first
// picture is always prepared, whatever its size.
constexpr std::int64_t kPreparedPixelBudget = 32LL * 1000 * 1000;

// Everything the checks read ends up here, so that the reads are not optimised away.
volatile unsigned checksum = 0;

// Reads every byte the encoder would read of the picture, so that a plane shorter than the
// picture claims shows up under AddressSanitizer here rather than only in the encoder.
void ReadPicture(const AVFrame& picture, int width, int height)
{
    unsigned sum = 0;
    for (int plane = 0; plane < 3; ++plane) {
        const int planeWidth = plane == 0 ? width : (width + 1) / 2;
        const int planeHeight = plane == 0 ? height : (height + 1) / 2;
        for (int y = 0; y < planeHeight; ++y) {
            const std::uint8_t* row = picture.data[plane] + static_cast<std::ptrdiff_t>(y) * picture.linesize[plane];
            for (int x = 0; x < planeWidth; ++x)
                sum += row[x];
        }
    }
    checksum = checksum + sum;
}

void ReadAudio(const std::uint8_t* samples, std::int32_t bytes)
{
    unsigned sum = 0;
    for (std::int32_t i = 0; i < bytes; ++i)
        sum += samples[i];
    checksum = checksum + sum;
}

// The colour boost row by row, as the job does for a padded RGB picture.
void BoostColours(AVFrame& rgb)
{
    for (int y = 0; y < rgb.height; ++y)
        BoostColourPixels(rgb.data[0] + static_cast<std::ptrdiff_t>(y) * rgb.linesize[0],
                          static_cast<std::size_t>(rgb.width));
}

// The main pass's preparation, with the deinterlacer run on every picture so that it sees
// every size and not only the pictures flagged interlaced.
void PreparePicture(CMediaDecoder& decoder)
{
    AVFrame* decoded = decoder.DecodedPicture();
    if (!decoded)
        return;
    AVFrame* deinterlaced = decoder.DeinterlacedPicture();
    AVFrame* picture = decoder.IsInterlacedFrame() && deinterlaced ? deinterlaced : decoded;
    if (AVFrame* rgb = decoder.ToRgb(picture)) {
        BoostColours(*rgb);
        if (AVFrame* boosted = decoder.FromRgb(rgb, picture))
            picture = boosted;
    }
    ReadPicture(*picture, decoder.VideoWidth(), decoder.VideoHeight());
    if (const AVFrame* resized = decoder.ResizePicture(picture))
        ReadPicture(*resized, kOutputWidth, kOutputHeight);
}

// A hostile header must not get a picture size past the decoder's limit: the fuzzer treats the
// breach as a crash, since in the converter it would be an out-of-memory some frames later.
void CheckAcceptedSize(const CMediaDecoder& decoder)
{
    const std::int64_t width = decoder.VideoWidth();
    const std::int64_t height = decoder.VideoHeight();
    if (width <= CMediaDecoder::kLargestPictureSide && height <= CMediaDecoder::kLargestPictureSide &&
        width * height <= CMediaDecoder::kLargestPicturePixels)
        return;
    std::fprintf(stderr, "fuzz: the decoder accepted a picture of %lld x %lld\n", static_cast<long long>(width),
                 static_cast<long long>(height));
    std::abort();
}

void Pump(CMediaDecoder& decoder)
{
    const std::int64_t pictureSize = static_cast<std::int64_t>(decoder.VideoWidth()) * decoder.VideoHeight();
    std::int64_t preparedPixels = 0;
    for (int call = 0; call < kMaxPumpCalls && !decoder.IsFinished(); ++call) {
        decoder.ReadAndDecode();
        if (decoder.GotPicture() != 0) {
            if (preparedPixels < kPreparedPixelBudget)
                PreparePicture(decoder);
            preparedPixels += pictureSize;
            // One duration per encoded picture, as the sample writer takes them.
            decoder.NextFrameDuration();
        } else if (decoder.DecodedAudioBytes() != 0) {
            ReadAudio(decoder.AudioSamples(), decoder.DecodedAudioBytes());
        }
    }
}

}  // namespace

void QuietenFfmpegLog()
{
    av_log_set_level(AV_LOG_QUIET);
}

int FuzzOneInput(const std::uint8_t* data, std::size_t size)
{
    MemoryFile file(data, size);
    if (!file.IsOpen())
        return 0;
    // Time stamps of one run must not carry into the next.
    SharedFrameTiming sharedTiming;
    CMediaDecoder decoder(sharedTiming);
    const char* const paths[] = {file.Path(), nullptr};
    if (decoder.Open(paths) && decoder.OpenCodecs()) {
        CheckAcceptedSize(decoder);
        // A size the resizer refuses is part of what is fuzzed: the pump goes on without it.
        (void)decoder.SetupResize(kOutputWidth, kOutputHeight);
        decoder.SetFrameDurationCapacity(kDurationCapacity);
        Pump(decoder);
    }
    decoder.Close();
    return 0;
}
