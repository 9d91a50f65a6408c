// CMediaDecoder: construction, stream properties and the progress figure.
#include "decoder/MediaDecoder.h"
#include "decoder/DiscInput.h"
#include "decoder/HdrConversion.h"
#include "common/Trace.h"
#include "disc/DiscPath.h"

#include <algorithm>
#include <limits>

CMediaDecoder::CMediaDecoder(SharedFrameTiming& sharedTiming)
    : discInput(std::make_unique<CDiscInput>()), audioSamples(kAudioSampleBufferBytes), currentPacket(av_packet_alloc()),
      hdrConversion(std::make_unique<CHdrConversion>()), timing(sharedTiming)
{
}

bool CMediaDecoder::ConvertsToSdr() const
{
    return hasVideo && hdrConversion->StreamNeedsConversion();
}

// The holders release whatever is still allocated; Close has normally released the input
// already, so what is left here is the pictures and the sample buffer.
CMediaDecoder::~CMediaDecoder() = default;

namespace {

std::int32_t Permille(std::int64_t reached, std::int64_t end)
{
    if (end <= 0 || reached <= 0)
        return 0;
    return static_cast<std::int32_t>(std::min<__int128>(static_cast<__int128>(reached) * 1000 / end, 1000));
}

}  // namespace

bool CMediaDecoder::TraceDiscTitles(const char* path)
{
    if (!IsDiscPath(path)) {
        Trace("qlm: error: %s is not a DVD (a folder holding VIDEO_TS, an .iso image or a drive), it has no titles\n",
              path ? path : "");
        return false;
    }
    return ::TraceDiscTitles(path);
}

bool CMediaDecoder::InputReadable() const
{
    return !(discInput->IsOpen() && discInput->IsScrambled());
}

std::vector<std::int64_t> CMediaDecoder::Chapters() const
{
    return discInput->IsOpen() ? discInput->Title().chapterTicks : std::vector<std::int64_t>{};
}

// Thousandths of the followed stream (video, else audio) that the latest packet has reached;
// when the streams do not tell their length (Matroska), of the container's duration, else of
// the file's bytes. Always within 0..1000.
std::int32_t CMediaDecoder::ProgressPermille() const
{
    // A title's time stamps restart from cell to cell: its cells tell how far it has come.
    if (discInput->IsOpen())
        return discInput->ProgressPermille();
    const std::int64_t end = progressEnd;
    if (end > 0)
        return Permille(currentPacketDts, end);
    const std::int64_t duration = containerDuration;
    if (duration > 0)
        return Permille(containerTime, duration);
    return Permille(filePosition, fileSize);
}
