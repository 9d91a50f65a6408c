// Times the frame preparation of the console's lower preset: what happens to every decoded
// picture before x264 gets it. Pictures alternate between two ways of running it, so that each
// picture is prepared once and both ways see the same mix of content:
// even pictures go through CTranscodeJob::PrepareMainPassPicture (the figure that counts), odd
// ones through the same steps one by one on the decoder's public services, each step timed.
// Decoding and reading are not timed. The clock is the thread's processor time, so that other
// programs running on the machine do not count. Figures are milliseconds per picture.
//
//   quillmar_prep_bench IN.m2p [OUT.yuv]
//
// OUT.yuv gets every prepared picture as x264 receives it, raw I420 at the output size: the
// input for timing x264 alone on exactly the pictures of a transcode. The decoder's trace goes
// to standard error as usual; the figures go to standard output.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "console/ConsolePreset.h"
#include "dsp/ColourPass.h"
#include "BenchClock.h"
#include "engine/JobComponents.h"
#include "engine/TranscodeJob.h"

namespace {

// The colour pass is the boost with the conversion to the output's coding; the step that runs
// last writes into the encoder's picture, so "copy" costs something only when neither the colour
// pass nor the resize runs.
enum Step { kDeinterlace, kColour, kResize, kCopy, kStepCount };
constexpr const char* kStepNames[kStepCount] = {"deinterlace", "colour", "resize", "copy"};

// Untimed: called after the clock has stopped for the picture.
bool WritePicture(std::FILE* out, const x264_picture_t& picture, int width, int height)
{
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? width / 2 : width;
        const int h = plane ? height / 2 : height;
        for (int y = 0; y < h; ++y)
            if (std::fwrite(picture.img.plane[plane] + static_cast<std::ptrdiff_t>(y) * picture.img.i_stride[plane], 1,
                            static_cast<std::size_t>(w), out) != static_cast<std::size_t>(w))
                return false;
    }
    return true;
}

using bench::ThreadMilliseconds;

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: quillmar_prep_bench IN.m2p [OUT.yuv]\n", stderr);
        return 2;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> pictureFile(argc > 2 ? std::fopen(argv[2], "wb") : nullptr,
                                                                &std::fclose);
    if (argc > 2 && !pictureFile) {
        std::perror(argv[2]);
        return 1;
    }
    // Configure creates the output file, which gets no samples here: it goes where it bothers
    // nobody and is removed at the end.
    const std::string outputPath =
        (std::filesystem::temp_directory_path() / ("quillmar-prep-bench-" + std::to_string(::getpid()) + ".mp4"))
            .string();

    CTranscodeJob job;
    job.CreateComponents();
    const char* paths[2] = {argv[1], nullptr};
    VideoSettings video{};
    AudioSettings audio{};
    job.pathList = paths;
    job.videoSettings = &video;
    job.audioSettings = &audio;
    job.options->outputPath = outputPath.c_str();
    if (!job.OpenInput()) {
        job.DestroyComponents();
        return 1;
    }
    ApplyConsolePreset(job, 2);
    const bool configured = job.Configure();
    job.encoderPicture = job.encoder->InputPicture();
    if (!configured || !job.encoderPicture || !job.decoder->HasVideo()) {
        std::fputs("quillmar_prep_bench: the input has no video, or the encode cannot be set up\n", stderr);
        // Nothing was encoded; the file is removed below either way.
        (void)job.CloseComponents();
        job.DestroyComponents();
        std::filesystem::remove(outputPath);
        return 1;
    }

    double stepTotals[kStepCount] = {};
    double wholeTotal = 0.0;
    long long stepPictures = 0;
    long long wholePictures = 0;
    bool written = true;
    while (!job.decoder->IsFinished()) {
        job.decoder->ReadAndDecode();
        if (!job.decoder->GotPicture())
            continue;
        if ((stepPictures + wholePictures) % 2 == 0) {
            const double start = ThreadMilliseconds();
            job.PrepareMainPassPicture();
            wholeTotal += ThreadMilliseconds() - start;
            ++wholePictures;
            if (pictureFile)
                written = written && WritePicture(pictureFile.get(), *job.encoderPicture, job.options->outputWidth,
                                                  job.options->outputHeight);
            continue;
        }

        // The same choices as PrepareMainPassPicture, made before the clock starts.
        CMediaDecoder& decoder = *job.decoder;
        const JobOptions& options = *job.options;
        const bool deinterlace = options.deinterlace == 1 && decoder.IsInterlacedFrame();
        const bool colours = options.colourBoost == 1 || decoder.NeedsColourConversion();
        const bool resize = options.resize == 1;
        x264_picture_t& target = *job.encoderPicture;
        double marks[kStepCount + 1];
        marks[0] = ThreadMilliseconds();
        AVFrame* picture = deinterlace ? decoder.DeinterlacedPicture() : decoder.DecodedPicture();
        marks[1] = ThreadMilliseconds();
        if (picture && colours) {
            AVFrame* converted = resize ? decoder.ConversionTarget(picture) : nullptr;
            std::uint8_t* const* planes = converted ? converted->data : target.img.plane;
            const int* strides = converted ? converted->linesize : target.img.i_stride;
            ConvertColours(picture->data, picture->linesize, decoder.VideoWidth(), decoder.VideoHeight(),
                           decoder.CurrentColour(), decoder.OutputMatrix(), options.colourBoost == 1, planes, strides);
            picture = converted;
        }
        marks[2] = ThreadMilliseconds();
        // Configure has checked the size the pictures go to; the step is timed either way.
        if (picture && resize)
            (void)decoder.ResizeInto(picture, options.outputWidth, options.outputHeight, target.img.plane,
                                     target.img.i_stride);
        marks[3] = ThreadMilliseconds();
        if (picture && !colours && !resize)
            CTranscodeJob::CopyToEncoderPicture(*picture, target, options.outputWidth, options.outputHeight);
        marks[4] = ThreadMilliseconds();
        for (int step = 0; step < kStepCount; ++step)
            stepTotals[step] += marks[step + 1] - marks[step];
        ++stepPictures;
        if (pictureFile)
            written = written && WritePicture(pictureFile.get(), *job.encoderPicture, options.outputWidth,
                                              options.outputHeight);
    }
    if (pictureFile && (std::fclose(pictureFile.release()) != 0 || !written)) {
        std::perror(argv[2]);
        written = false;
    }
    // The file holds no pictures and is removed: only the picture steps are measured.
    (void)job.CloseComponents();
    job.DestroyComponents();
    std::filesystem::remove(outputPath);

    std::printf("pictures %lld\n", stepPictures + wholePictures);
    double stepSum = 0.0;
    for (int step = 0; step < kStepCount; ++step) {
        const double perPicture = stepPictures ? stepTotals[step] / static_cast<double>(stepPictures) : 0.0;
        stepSum += perPicture;
        std::printf("%s %.3f\n", kStepNames[step], perPicture);
    }
    std::printf("steps %.3f\n", stepSum);
    std::printf("total %.3f\n", wholePictures ? wholeTotal / static_cast<double>(wholePictures) : 0.0);
    return written ? 0 : 1;
}
