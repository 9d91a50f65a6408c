// QuillmarDOS: converts the movie named on the command line into "output.mp4" in the working
// directory. Extra arguments raise the quality level (their number counts, not their text).
// Ctrl+C stops the encode early and still leaves a finished file; a second Ctrl+C ends the
// program at once.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>

#include "console/ConsolePreset.h"
#include "engine/TranscodeJob.h"

namespace {

// The running flag of the one job, for the interrupt handler; null while no job exists.
std::atomic<std::atomic<bool>*> g_pRunFlag{nullptr};
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);

void OnInterrupt(int)
{
    if (std::atomic<bool>* flag = g_pRunFlag.load())
        flag->store(false);
}

// SA_RESETHAND restores the default action before the handler runs, so only the first
// interrupt is caught and a second one ends the program.
void InstallInterruptHandler()
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
}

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
    g_pRunFlag.store(nullptr);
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
    g_pRunFlag.store(&job->running);
    InstallInterruptHandler();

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
