// One fuzz input through the transcode job as the programs drive it: open, preset, configure,
// run, close. The bounds hook in at the link (--wrap, see CMakeLists.txt): the job reads packets
// through av_read_frame and hands pictures to x264_encoder_encode on its own thread, and the
// wrappers below count both there.
#include "FuzzPipeline.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <x264.h>
}

#include "MemoryFile.h"
#include "common/Trace.h"
#include "console/ConsolePreset.h"
#include "engine/QualityPreset.h"
#include "engine/TranscodeJob.h"

// x264_encoder_open is a macro for a name carrying the library's build number.
#define QUILLMAR_GLUE2(a, b) a##b
#define QUILLMAR_GLUE(a, b) QUILLMAR_GLUE2(a, b)
#define QUILLMAR_REAL_X264_ENCODER_OPEN QUILLMAR_GLUE(__real_x264_encoder_open_, X264_BUILD)
#define QUILLMAR_WRAP_X264_ENCODER_OPEN QUILLMAR_GLUE(__wrap_x264_encoder_open_, X264_BUILD)

namespace {

// Enough for every seed to reach its steady state with room to spare: a file of tiny packets
// must not keep one run going for minutes.
constexpr int kMaxPackets = 1500;
// Pixels handed to x264 before the encode is stopped as Ctrl+C stops it: about 40 DVD-sized
// pictures, one 16 MP picture. The picture that crosses the budget is still encoded, so the
// largest pictures the decoder accepts are prepared and encoded once.
constexpr std::int64_t kPixelBudget = 16LL * 1000 * 1000;
// The console's command line with the movie alone: the lower level.
constexpr int kConsoleArguments = 2;
// The desktop's 標準画質, the level with the most B-frames.
constexpr std::int32_t kDesktopLevel = 0;

// The run in progress, as the wrappers see it. Only the job's thread touches it.
struct RunBounds {
    CTranscodeJob* job = nullptr;   // null outside a run: the wrappers then pass calls through
    int packets = 0;
    std::int64_t pixels = 0;
};
RunBounds bounds;

// The folder the output goes to, made once per process and removed at its end; each run's
// file is removed after the run. It lies in TMPDIR when set (a process the fuzzer kills leaves
// its folder behind, so fuzz.sh gives the fuzzer a TMPDIR of its own), else in memory.
class OutputFolder {
public:
    OutputFolder()
    {
        const char* temporary = std::getenv("TMPDIR");
        const char* base = temporary && *temporary ? temporary
                           : access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                             : P_tmpdir;
        std::string name = std::string(base) + "/quillmar-pipeline-fuzz-XXXXXX";
        if (mkdtemp(name.data()))
            folder = name;
    }
    ~OutputFolder()
    {
        if (!folder.empty())
            rmdir(folder.c_str());
    }
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    bool IsReady() const { return !folder.empty(); }
    std::string OutputPath() const { return folder + "/output.mp4"; }
    // The optimise pass's temporary name included, should a run have left it.
    void RemoveOutput() const
    {
        const std::string path = OutputPath();
        unlink(path.c_str());
        unlink((path + ".tmp").c_str());
    }

private:
    std::string folder;
};

// Fast encoder settings: the fuzzer is after our code, not x264's search.
void MakeEncoderFast(VideoSettings& video)
{
    video.subpelRefine = 0;
    video.refFrames = 1;
    video.meMethod = MeMethod::kDiamond;
}

void ApplyPreset(CTranscodeJob& job, PipelineMode mode)
{
    if (mode == PipelineMode::Console) {
        ApplyConsolePreset(job, kConsoleArguments);
        job.optimizePass = OptimizePass::Never;
        job.reportFrameRate = false;
    } else {
        job.options->useBFrames = 1;
        job.options->deinterlace = 1;
        (void)ApplyQualityPreset(&job, kDesktopLevel);
        job.optimizePass = OptimizePass::AtClose;
    }
    MakeEncoderFast(*job.videoSettings);
}

// The console's order of calls (console/main.cpp), with the bounds on while the input is read.
void RunJob(const char* inputPath, const char* outputPath, PipelineMode mode)
{
    const char* pathList[2] = {inputPath, nullptr};
    VideoSettings videoSettings{};
    AudioSettings audioSettings{};
    auto job = std::make_unique<CTranscodeJob>();
    job->CreateComponents();
    job->pathList = pathList;
    job->videoSettings = &videoSettings;
    job->audioSettings = &audioSettings;
    job->options->outputPath = outputPath;

    bounds = RunBounds{job.get()};
    if (job->OpenInput()) {
        ApplyPreset(*job, mode);
        const bool configured = job->Configure();
        if (configured)
            (void)job->Run();
    }
    // The optimise pass reads the written file back: it is not the input and is not bounded.
    bounds = RunBounds{};
    (void)job->CloseComponents();
    job->DestroyComponents();
}

}  // namespace

extern "C" {

int __real_av_read_frame(AVFormatContext* context, AVPacket* packet);
int __real_x264_encoder_encode(x264_t* encoder, x264_nal_t** nals, int* count, x264_picture_t* input,
                               x264_picture_t* output);
x264_t* QUILLMAR_REAL_X264_ENCODER_OPEN(x264_param_t* parameters);

// The input ends after kMaxPackets packets, as a file cut short there would.
int __wrap_av_read_frame(AVFormatContext* context, AVPacket* packet)
{
    if (bounds.job && ++bounds.packets > kMaxPackets)
        return AVERROR_EOF;
    return __real_av_read_frame(context, packet);
}

// Once the budget is spent the job is stopped as Ctrl+C stops it: the picture in hand is still
// encoded, the file is finished, and the stop path is fuzzed too.
int __wrap_x264_encoder_encode(x264_t* encoder, x264_nal_t** nals, int* count, x264_picture_t* input,
                               x264_picture_t* output)
{
    if (bounds.job && input) {
        const JobOptions& options = *bounds.job->options;
        bounds.pixels += static_cast<std::int64_t>(options.outputWidth) * options.outputHeight;
        if (bounds.pixels > kPixelBudget)
            bounds.job->RequestStop();
    }
    return __real_x264_encoder_encode(encoder, nals, count, input, output);
}

// x264 logs every picture at the level the encoder asks for; under the fuzzer that is noise.
x264_t* QUILLMAR_WRAP_X264_ENCODER_OPEN(x264_param_t* parameters)
{
    parameters->i_log_level = X264_LOG_NONE;
    return QUILLMAR_REAL_X264_ENCODER_OPEN(parameters);
}

}  // extern "C"

void QuietenPipeline()
{
    SilenceTrace(true);
    av_log_set_level(AV_LOG_QUIET);
}

int FuzzPipelineInput(const std::uint8_t* data, std::size_t size, PipelineMode mode)
{
    static const OutputFolder folder;
    MemoryFile file(data, size);
    if (!file.IsOpen() || !folder.IsReady())
        return 0;
    const std::string output = folder.OutputPath();
    RunJob(file.Path(), output.c_str(), mode);
    folder.RemoveOutput();
    return 0;
}
