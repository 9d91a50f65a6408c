// QuillmarDOS: converts the movie named on the command line into "output.mp4" in the working
// directory. Extra arguments raise the quality level (their number counts, not their text).
// Ctrl+C stops the encode early and still leaves a finished file; a second Ctrl+C ends the
// program at once.
#include <cstdio>
#include <memory>

#include "console/ConsolePreset.h"
#include "console/InterruptHandler.h"
#include "engine/TranscodeJob.h"

namespace {

void ReportPlan(const CTranscodeJob& job, int argumentCount)
{
    const JobOptions& options = *job.options;
    std::fprintf(stderr, "qlm: encode %s -> %s: %d x %d, %s quality, High Profile %s, audio %d kbit/s\n",
                 job.pathList[0], options.outputPath, options.outputWidth, options.outputHeight,
                 IsHigherConsoleLevel(argumentCount) ? "higher" : "lower", options.highProfile == 1 ? "on" : "off",
                 job.audioSettings->bitrateKbps);
}

void DestroyJob(std::unique_ptr<CTranscodeJob>& job)
{
    DetachInterruptHandler();
    job.reset();
}

}  // namespace

int main(int argc, char** argv)
{
    char outputName[] = "output.mp4";
    if (argc < 2) {
        std::fputs("usage: Quillmar inputfile.m2p\n", stderr);
        return 0;
    }

    // The front end's records outlive the job.
    const char* pathList[2] = {nullptr, nullptr};
    VideoSettings videoSettings{};
    AudioSettings audioSettings{};

    auto job = std::make_unique<CTranscodeJob>();
    InstallInterruptHandler(&job->running);

    job->CreateComponents();
    job->pathList = pathList;
    job->videoSettings = &videoSettings;
    job->audioSettings = &audioSettings;
    pathList[0] = argv[1];
    job->options->outputPath = outputName;

    if (!job->OpenInput()) {
        job->DestroyComponents();
        DestroyJob(job);
        return 1;
    }

    ApplyConsolePreset(*job, argc);
    ReportPlan(*job, argc);

    job->CloseComponents();
    job->DestroyComponents();
    DestroyJob(job);
    return 0;
}
