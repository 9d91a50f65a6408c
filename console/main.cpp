// QuillmarDOS: converts the movie named on the command line into "output.mp4" in the working
// directory. Extra arguments raise the quality level (their number counts, not their text).
// A DVD (a folder holding VIDEO_TS, an .iso image or a drive) gives its main title, or the title
// QUILLMAR_DVD_TITLE names; QUILLMAR_DVD_TITLE=list lists the titles instead.
// Ctrl+C (or SIGTERM) stops the encode early and still leaves a finished file; a second one ends
// the program at once. Exit status 0 only when "output.mp4" was written completely.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "console/ConsolePreset.h"
#include "console/DiscTitleChoice.h"
#include "console/InterruptHandler.h"
#include "engine/TranscodeJob.h"

namespace {

void DestroyJob(std::unique_ptr<CTranscodeJob>& job)
{
    DetachInterruptHandler();
    job.reset();
}

int Convert(int argc, char** argv)
{
    char outputName[] = "output.mp4";
    if (argc < 2) {
        std::fputs("usage: Quillmar inputfile.m2p\n", stderr);
        return 0;
    }

    const char* titleVariable = std::getenv("QUILLMAR_DVD_TITLE");
    const DiscTitleChoice titleChoice = ReadDiscTitleChoice(titleVariable);
    if (!titleChoice.valid) {
        std::fprintf(stderr, "qlm: error: QUILLMAR_DVD_TITLE is \"%s\": give a title number from 1 to 99, or list\n",
                     titleVariable);
        return 1;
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
    job->options->discTitle = titleChoice.title;

    if (titleChoice.list) {
        const bool listed = job->ListDiscTitles();
        job->DestroyComponents();
        DestroyJob(job);
        return listed ? 0 : 1;
    }

    if (!job->OpenInput()) {
        job->DestroyComponents();
        DestroyJob(job);
        return 1;
    }

    ApplyConsolePreset(*job, argc);
    job->optimizePass = OptimizePass::Never;
    job->reportFrameRate = false;
    // An encode that cannot write every track of the input is not started: the user would
    // otherwise get a file without picture or sound and a status that says all went well.
    const bool configured = job->Configure();
    // A run that lost the input's sound altogether is no conversion either.
    const bool ran = configured && job->Run();
    if (!configured)
        std::fprintf(stderr, "qlm: error: %s cannot be converted, the encode was not started\n", argv[1]);

    // A file that could not be created or finished, or that lost samples (a full disk), is
    // not a conversion: the writer has said why on standard error.
    const bool written = job->CloseComponents();
    job->DestroyComponents();
    DestroyJob(job);
    return ran && written ? 0 : 1;
}

}  // namespace

// The components check what their libraries allocate; what is left is the program's own few
// buffers, all taken before the first packet. Short of memory for those, the conversion cannot
// even start.
int main(int argc, char** argv)
{
    try {
        return Convert(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("qlm: error: out of memory, the conversion was given up\n", stderr);
        return 1;
    }
}
