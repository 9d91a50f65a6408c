// CMediaDecoder: construction, stream properties and the progress figure.
#include "decoder/MediaDecoder.h"

#include <limits>

CMediaDecoder::CMediaDecoder(SharedFrameTiming& sharedTiming)
    : audioSamples(kAudioSampleBufferBytes), currentPacket(av_packet_alloc()), timing(sharedTiming)
{
}

// The holders release whatever is still allocated; Close has normally released the input
// already, so what is left here is the pictures and the sample buffer.
CMediaDecoder::~CMediaDecoder() = default;

// Thousandths of the followed stream (video, else audio) that the latest packet has reached.
// An input whose length the demuxer cannot tell reports 0 rather than dividing by nothing.
std::int32_t CMediaDecoder::ProgressPermille() const
{
    const std::int64_t end = progressEnd.load(std::memory_order_relaxed);
    if (end <= 0)
        return 0;
    const __int128 permille = static_cast<__int128>(currentPacketDts.load(std::memory_order_relaxed)) * 1000 / end;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(permille)));
}
