// CTranscodeJob: when and with which timing each access unit is written in B-frame mode.
//
// x264 hands out access units in decoding order; an MP4 track needs, per sample in that order,
// a duration and a rendering offset that puts the picture at its display time. The latest
// P-frame is held back and the B-frames after it (displayed before it) are queued. The next
// P- or intra frame releases them: the P-frame first, shown after the queued B-frames, so its
// rendering offset is its own duration plus theirs, then the B-frames with offset 0. Intra
// frames are written at once, offset by their own duration, like every anchor; the first one of
// a pass is written twice, first as a zero-duration sample, so that the file starts with a sync
// sample shown at time 0.
//
// Durations are taken from the decoder's frame timing in the order the access units arrive.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>

#include "engine/JobComponents.h"
#include "engine/TranscodeJob.h"
#include "common/Trace.h"

// The writes here and in ReleaseHeldFrames are not checked: a refused sample is counted by the
// writer, whose Close then reports the file incomplete.
void CTranscodeJob::ScheduleIntraFrame()
{
    ReleaseHeldFrames();
    const std::int64_t duration = decoder->NextFrameDuration();
    if (firstFrame) {
        (void)writer->WriteReorderedVideoSample(encoder->Data(), encoder->Size(), 0, 0, true);
        firstFrame = false;
        // The first picture is shown at its rendering offset: the sound starts that much earlier.
        if (!audioAlignment.HasTarget()) {
            firstPictureOffset = duration;
            audioAlignment.SetTarget(firstPictureTime == CAudioAlignment::kNoTime ? firstPictureTime
                                                                                  : firstPictureTime - duration);
        }
    }
    (void)writer->WriteReorderedVideoSample(encoder->Data(), encoder->Size(), duration,
                                            static_cast<std::int32_t>(duration), true);
}

void CTranscodeJob::HoldPFrame()
{
    ReleaseHeldFrames();
    const std::int64_t duration = decoder->NextFrameDuration();
    if (!CopyAccessUnit(heldPFrame, 0))
        return;
    heldPFrameDuration = static_cast<std::int32_t>(duration);
    heldPFrameSize = static_cast<std::int32_t>(encoder->Size());
}

void CTranscodeJob::QueueBFrame()
{
    const std::int64_t duration = decoder->NextFrameDuration();
    const auto entry = static_cast<std::size_t>(bFrameCount);
    if (entry == bFrameSizes.size()) {
        bFrameSizes.resize(entry * 2);
        bFrameDurations.resize(entry * 2);
    }
    if (!CopyAccessUnit(bFrameData, static_cast<std::size_t>(bFrameDataSize)))
        return;
    bFrameSizes[entry] = static_cast<std::int32_t>(encoder->Size());
    bFrameDurations[entry] = static_cast<std::int32_t>(duration);
    bFrameDataSize += bFrameSizes[entry];
    ++bFrameCount;
}

void CTranscodeJob::ReleaseHeldFrames()
{
    if (heldPFrameSize > 0) {
        const std::int32_t queuedDuration =
            std::accumulate(bFrameDurations.begin(), bFrameDurations.begin() + bFrameCount, std::int32_t{0});
        (void)writer->WriteReorderedVideoSample(heldPFrame.data(), heldPFrameSize, heldPFrameDuration,
                                                heldPFrameDuration + queuedDuration, false);
        heldPFrameSize = 0;
    }
    std::int64_t offset = 0;
    for (std::int32_t i = 0; i < bFrameCount; ++i) {
        (void)writer->WriteVideoSample(bFrameData.data() + offset, bFrameSizes[i], bFrameDurations[i]);
        offset += bFrameSizes[i];
    }
    bFrameCount = 0;
    bFrameDataSize = 0;
}

// At the end of the stream the held P-frame and the B-frames queued behind it are written as
// any later anchor would have released them, so that the last pictures are not lost.
void CTranscodeJob::ReleaseLastFrames()
{
    if (heldPFrameSize != 0)
        Trace("qlm: flushing last P-Frame\n");
    ReleaseHeldFrames();
}

// Copies the current access unit into `buffer` at `offset`; the buffer grows when the unit does
// not fit, which only an unusually large picture needs. False for a unit too large to keep.
bool CTranscodeJob::CopyAccessUnit(std::vector<std::uint8_t>& buffer, std::size_t offset)
{
    const std::int64_t size = encoder->Size();
    if (size <= 0 || size > INT32_MAX - static_cast<std::int64_t>(offset)) {
        Trace("qlm: an access unit of %lld bytes cannot be held, dropped\n", static_cast<long long>(size));
        return false;
    }
    const std::size_t end = offset + static_cast<std::size_t>(size);
    if (end > buffer.size())
        buffer.resize(std::max(end, buffer.size() * 2));
    std::memcpy(buffer.data() + offset, encoder->Data(), static_cast<std::size_t>(size));
    return true;
}
