// CTranscodeJob: construction, components, opening the input, stopping and the display figures.
#include "engine/TranscodeJob.h"
#include "engine/JobComponents.h"
#include "fields/FieldCadence.h"
#include "common/Trace.h"

#include <ctime>

CTranscodeJob::CTranscodeJob()
    : heldPFrame(kHeldPFrameBytes), bFrameData(kBFrameDataBytes), bFrameSizes(kQueuedBFrameEntries),
      bFrameDurations(kQueuedBFrameEntries), options(std::make_unique<JobOptions>())
{
    *options = JobOptions{};
    options->deinterlace = 1;
    options->videoEnabled = 1;
    options->audioEnabled = 1;
    options->colourBoost = 1;
}

// The front end closes and destroys the components first; the holders only make sure that a
// job abandoned half-way leaks nothing.
CTranscodeJob::~CTranscodeJob() = default;

bool CTranscodeJob::CreateComponents()
{
    decoder = std::make_unique<CMediaDecoder>();
    encoder = std::make_unique<CH264Encoder>();
    aacEncoder = std::make_unique<CAacEncoder>();
    writer = std::make_unique<CMp4Writer>();
    return true;
}

bool CTranscodeJob::OpenInput()
{
    Trace("qlm: init decode codec\n");
    if (!decoder)
        return false;
    decoder->SetDiscTitle(options->discTitle);
    if (!decoder->Open(pathList))
        return false;
    // The decoder may be asked to open another file: its next open starts afresh.
    if (!decoder->OpenCodecs()) {
        Trace("qlm: error: %s cannot be decoded\n", pathList && pathList[0] ? pathList[0] : "");
        return false;
    }
    return true;
}

void CTranscodeJob::RequestStop()
{
    running.store(false);
}

bool CTranscodeJob::ListDiscTitles() const
{
    return CMediaDecoder::TraceDiscTitles(pathList ? pathList[0] : nullptr);
}

// Video packets read per elapsed second of the run. The clock has whole-second resolution, so
// within the first second there is nothing to divide by yet: that reads as 0.
double CTranscodeJob::CurrentFps()
{
    const std::int64_t packets = videoPacketsRead.load(std::memory_order_relaxed);
    if (packets == 0)
        return 0.0;
    const std::int64_t now = std::time(nullptr);
    fpsTime.store(now);
    const std::int64_t elapsed = now - startTime.load();
    if (elapsed <= 0)
        return 0.0;
    return static_cast<double>(packets) / static_cast<double>(elapsed);
}

std::int32_t CTranscodeJob::ProgressPermille() const
{
    return progressPermille.load(std::memory_order_relaxed);
}

// The display threads read only these copies: the decoder behind them is replaced for a second
// pass and each further input, and must not be reached from another thread.
void CTranscodeJob::PublishFigures()
{
    progressPermille.store(decoder->ProgressPermille(), std::memory_order_relaxed);
    videoPacketsRead.store(decoder->VideoPacketCount(), std::memory_order_relaxed);
}

// False when the output file could not be created or finished, or lost samples on the way:
// the front ends must not call such an encode a success.
bool CTranscodeJob::CloseComponents()
{
    const bool written = !writer || writer->Close();
    if (encoder)
        encoder->Close();
    if (decoder)
        decoder->Close();
    // False for an encoder never opened (an input without sound); every frame is written by now.
    if (aacEncoder)
        (void)aacEncoder->Close();
    return written;
}

bool CTranscodeJob::OptimizeFailed() const
{
    return writer && writer->OptimizeFailed();
}

bool CTranscodeJob::DestroyComponents()
{
    encoder.reset();
    aacEncoder.reset();
    decoder.reset();
    writer.reset();
    return true;
}
