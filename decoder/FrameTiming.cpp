// CFrameTiming: pulldown detection, per-frame durations and their FIFO.
#include "decoder/FrameTiming.h"
#include "common/Trace.h"

#include <algorithm>

namespace {

constexpr std::int32_t kNtscFrame = 3003;           // one frame at 30000/1001
constexpr std::int32_t kFilmFrame = 3754;           // one frame at 24000/1001
constexpr std::int32_t kSixNtscFrames = 6 * kNtscFrame;
// The plausible duration of a packet at 29.97 fps: 31 down to 19.6 fps, which takes in a frame
// and a half of pulldown film (4504.5 ticks). A packet outside gets the fallback frame.
constexpr std::int32_t kShortestFrame = 2900;
constexpr std::int32_t kLongestFrame = 4600;
// What a film frame is lengthened or shortened by (0.22 ms) while the output's running total
// is more than 780 ticks (8.7 ms, about a fifth of a film frame) away from the input's.
constexpr std::int32_t kDriftStep = 20;
constexpr std::int64_t kTolerableDrift = 780;
// An audio packet's duration counts toward the audio total up to 75.6 ms, a little more than
// three MPEG audio frames of 1152 samples at 48 kHz (2160 ticks each); a longer one is taken
// for a jump of the clock rather than sound.
constexpr std::int64_t kLongestAudioPacket = 6800;

// A film frame shown for three fields: 4504.5 ticks, which FFmpeg 5.1 rounds down and older
// releases rounded up.
bool IsThreeFieldPacket(std::int32_t duration)
{
    return duration == 4504 || duration == 4505;
}

}  // namespace

SharedFrameTiming& SharedFrameTiming::ProcessWide()
{
    static SharedFrameTiming state;
    return state;
}

CFrameTiming::CFrameTiming(SharedFrameTiming& sharedState) : ring(kDefaultCapacity), shared(sharedState) {}

void CFrameTiming::SetCapacity(std::int32_t entries)
{
    const std::int64_t wanted = entries > UnreadEntries() ? entries : UnreadEntries();
    if (wanted > 0 && static_cast<std::size_t>(wanted) != ring.size())
        Grow(static_cast<std::size_t>(wanted));
}

// At 29.97 fps the range and the fallback by picture kind stand as they always have. Any rate
// between 19.6 and 31 fps (25, 24, 23.976) keeps the range, whose ends its frames lie well
// within, and falls back to its own frame; faster and slower rates scale the range with their
// frame.
void CFrameTiming::SetNominalFrame(std::int64_t ticksNum, std::int64_t ticksDen)
{
    if (ticksNum <= 0 || ticksDen <= 0)
        return;
    nominalTicks = static_cast<std::int32_t>(std::min<std::int64_t>((ticksNum + ticksDen / 2) / ticksDen,
                                                                    kLongestPictureTicks));
    fallbackByPictureKind = ticksNum == kNtscFrame * ticksDen;
    shortestFrame = kShortestFrame;
    longestFrame = kLongestFrame;
    if (nominalTicks < kShortestFrame || nominalTicks > kLongestFrame) {
        shortestFrame = static_cast<std::int32_t>(std::int64_t{nominalTicks} * kShortestFrame / kNtscFrame);
        longestFrame = static_cast<std::int32_t>(std::int64_t{nominalTicks} * kLongestFrame / kNtscFrame);
    }
}

void CFrameTiming::NoteDecodeTimeStamp(std::int64_t dts)
{
    if (baseTimeStamp == 0)
        baseTimeStamp = dts;
}

// Each window of six packets decides the mode anew; a three-field packet turns it on at once.
bool CFrameTiming::TrackPulldown(std::int32_t packetDuration)
{
    pulldownWindowSum += packetDuration;
    ++shared.pulldownPacketCount;
    if (shared.pulldownPacketCount >= 6) {
        pulldown = pulldownAllowed && pulldownWindowSum > kSixNtscFrames;
        shared.pulldownPacketCount = 0;
        pulldownWindowSum = 0;
    }
    if (pulldownAllowed && IsThreeFieldPacket(packetDuration))
        pulldown = true;
    return true;
}

void CFrameTiming::UpdateFrameDuration(std::int32_t frameTicks, std::int64_t runningDts, bool interlacedPicture)
{
    std::int32_t outputDuration = frameTicks;
    std::int32_t realDuration = frameTicks;
    if (frameTicks < shortestFrame || frameTicks > longestFrame) {
        Trace("ffmpeg: error. the frame duration is out of range.\n");
        outputDuration = realDuration =
            fallbackByPictureKind ? (interlacedPicture ? kNtscFrame : kFilmFrame) : nominalTicks;
    }

    const std::int64_t cur = runningDts;
    const std::int64_t gap = realTotal - outputTotal;
    if (shared.previousRunningDts > cur)
        shared.timeStampOffset += shared.previousRunningDts;
    shared.previousRunningDts = cur;
    const std::int32_t step = gap > 0 ? kDriftStep : -kDriftStep;
    const std::int64_t absoluteGap = gap < 0 ? -gap : gap;
    Trace("ffmpeg: cur %lld - out %lld - real %lld - diff %lld\n", static_cast<long long>(cur),
          static_cast<long long>(outputTotal), static_cast<long long>(realTotal),
          static_cast<long long>(gap));

    if (pulldown) {
        // A film frame lasts 3753.75 ticks: every fourth is a tick shorter, so that the output
        // keeps to the input instead of running ahead until the drift correction pulls it back,
        // 8 ms ahead of the sound.
        outputDuration = ++filmFrames % 4 == 0 ? kFilmFrame - 1 : kFilmFrame;
        if (absoluteGap > kTolerableDrift && audioTotal != 0)
            outputDuration += step;
        // How far the input has advanced since its first packet, across every time stamp restart.
        const std::int64_t advanced = shared.timeStampOffset + cur - outputTotal;
        Trace("ffmpeg: base - %lld diff - %lld offset %lld\n", static_cast<long long>(baseTimeStamp),
              static_cast<long long>(advanced), static_cast<long long>(shared.timeStampOffset));
        if (advanced < baseTimeStamp) {
            Trace("ffmpeg: using base correction\n");
            outputDuration -= kDriftStep;
            realDuration -= kDriftStep;
        }
    }

    outputTotal += outputDuration;
    realTotal += realDuration;
    Append(outputDuration);
}

void CFrameTiming::AppendPictureDuration(std::int64_t ticks, std::int64_t presentationTicks,
                                         std::int64_t longestTicks)
{
    if (ticks <= 0 || ticks > longestTicks) {
        Trace("ffmpeg: error. the frame duration is out of range.\n");
        ticks = nominalTicks;
    }
    Trace("ffmpeg: cur %lld - out %lld - real %lld - diff %lld\n",
          static_cast<long long>(presentationTicks), static_cast<long long>(outputTotal),
          static_cast<long long>(realTotal), static_cast<long long>(realTotal - outputTotal));
    outputTotal += ticks;
    realTotal += ticks;
    Append(static_cast<std::int32_t>(ticks));
}

void CFrameTiming::AddAudioDuration(std::int64_t ticks)
{
    if (ticks >= 0 && ticks <= kLongestAudioPacket)
        audioTotal += ticks;
}

// A reader that has caught up with the writer (a packet that gave two pictures) gets the latest
// duration again and stays where it is, so later frames still pair with their own packets.
std::int64_t CFrameTiming::NextFrameDuration()
{
    if (read == written)
        return lastAppended;
    const std::int32_t duration = ring[static_cast<std::size_t>(read % static_cast<std::int64_t>(ring.size()))];
    ++read;
    return duration;
}

std::int64_t CFrameTiming::StartOfEntry(std::int64_t entry) const
{
    if (entry >= appended)
        return outputTotal + (entry - appended) * nominalTicks;
    std::int64_t start = outputTotal;
    const std::int64_t size = static_cast<std::int64_t>(ring.size());
    for (std::int64_t back = 1; back <= appended - entry; ++back)
        start -= back <= UnreadEntries() ? ring[static_cast<std::size_t>((written - back) % size)] : nominalTicks;
    return start;
}

std::size_t CFrameTiming::RingIndexOf(std::int64_t entry) const
{
    return static_cast<std::size_t>((written - (appended - entry)) % static_cast<std::int64_t>(ring.size()));
}

std::int64_t CFrameTiming::EntryTicks(std::int64_t entry) const
{
    return IsUnread(entry) ? ring[RingIndexOf(entry)] : nominalTicks;
}

// The output total follows, so that the starts of the entries after it stay true.
void CFrameTiming::RetimeEntry(std::int64_t entry, std::int32_t ticks)
{
    if (!IsUnread(entry))
        return;
    std::int32_t& duration = ring[RingIndexOf(entry)];
    outputTotal += ticks - duration;
    duration = ticks;
    if (entry == appended - 1)
        lastAppended = ticks;
}

void CFrameTiming::DropEntry(std::int64_t entry)
{
    if (!IsUnread(entry))
        return;
    outputTotal -= ring[RingIndexOf(entry)];
    for (std::int64_t later = entry; later + 1 < appended; ++later)
        ring[RingIndexOf(later)] = ring[RingIndexOf(later + 1)];
    --written;
    --appended;
    if (UnreadEntries() > 0)
        lastAppended = ring[RingIndexOf(appended - 1)];
}

void CFrameTiming::Append(std::int32_t duration)
{
    if (UnreadEntries() == static_cast<std::int64_t>(ring.size())) {
        ++overruns;
        Trace("ffmpeg: frame duration queue full at %zu entries, growing it\n", ring.size());
        Grow(ring.size() * 2);
    }
    ring[static_cast<std::size_t>(written % static_cast<std::int64_t>(ring.size()))] = duration;
    ++written;
    ++appended;
    lastAppended = duration;
}

// Re-lays the unread entries from the front of a ring of the new size.
void CFrameTiming::Grow(std::size_t entries)
{
    std::vector<std::int32_t> resized(entries);
    const std::int64_t unread = UnreadEntries();
    for (std::int64_t i = 0; i < unread; ++i)
        resized[static_cast<std::size_t>(i)] = ring[static_cast<std::size_t>((read + i) % static_cast<std::int64_t>(ring.size()))];
    ring.swap(resized);
    written = unread;
    read = 0;
}
