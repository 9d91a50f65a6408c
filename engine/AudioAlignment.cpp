/*
 * Cuts or pads decoded sound so that it keeps the distance to the pictures it had at the start.
 * Each block enters through Take, which holds it, passes it on or corrects it by state. The
 * picture side only leaves notes through SetTarget, NotePicture and StopFollowing, and these take
 * effect at the next Take or Release. Times are 90 kHz ticks, emitted and toDrop count samples per
 * channel, while block counts and heldCount are interleaved. Start must come first, and Release
 * last to fetch what is still held.
 */
#include "engine/AudioAlignment.h"
#include "common/Trace.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::int64_t kTicksPerSecond = 90000;

double Milliseconds(std::int64_t ticks)
{
    return static_cast<double>(ticks) / (kTicksPerSecond / 1000.0);
}

}  // namespace

void CAudioAlignment::Start(std::int32_t rate, std::int32_t channelCount, bool waitForPicture)
{
    // Rate and channel count are divisors throughout, so neither may be zero.
    sampleRate = std::max(rate, 1);
    channels = std::max(channelCount, 1);
    state = waitForPicture ? State::WaitingForStart : State::Passing;
    following = waitForPicture;
    target = firstSoundTime = kNoTime;
    targetGiven = anySound = false;
    toDrop = dropped = padded = 0;
    // Only the count is reset; the vector keeps its size, and heldCount alone says how much of it
    // is valid.
    heldCount = 0;
    emitted = 0;
    nextSoundTime = pictureShift = baseline = kNoTime;
    videoSeamPending = videoSeamWhileHolding = false;
    videoSeamAt = seamSoundShift = 0;
    seamsFollowed = 0;
}

void CAudioAlignment::SetTarget(std::int64_t ticks)
{
    if (targetGiven)
        return;
    // A flag of its own, because kNoTime is also a valid answer: it ends the wait, and DecideStart
    // then leaves the sound unaligned.
    targetGiven = true;
    target = ticks;
}

void CAudioAlignment::NotePicture(std::int64_t sourceTicks, std::int64_t outputTicks)
{
    if (!following || sourceTicks == kNoTime)
        return;
    const std::int64_t shift = outputTicks - sourceTicks;
    // Compared with the previous picture, not the first, so slow drift never counts as a jump. The
    // kNoTime test comes first to keep that value out of the subtraction.
    const bool jumped = pictureShift != kNoTime && (shift - pictureShift > kVideoSeamTicks ||
                                                    pictureShift - shift > kVideoSeamTicks);
    pictureShift = shift;
    // Until DecideStart has set the baseline there is nothing to restore, so only the latest shift
    // is kept.
    if (!jumped || baseline == kNoTime)
        return;
    if (state == State::HoldingSeam) {
        videoSeamWhileHolding = true;
    } else if (!videoSeamPending) {
        // Only the first jump starts the one-second count. Further jumps while it runs just update
        // pictureShift, which Correction reads when the seam is closed.
        videoSeamPending = true;
        videoSeamAt = emitted;
    }
}

void CAudioAlignment::StopFollowing()
{
    // Sound held at a seam is not handed out here; the next Take sees the cleared flag and gives
    // it out uncorrected.
    following = false;
    videoSeamPending = false;
}

CAudioAlignment::Block CAudioAlignment::Take(const std::int16_t* samples, std::int32_t count, std::int64_t ticks)
{
    if (!samples || count <= 0)
        return {};
    switch (state) {
    case State::WaitingForStart:
        if (!anySound) {
            // Only the first block's time is kept, even if it is kNoTime, since DecideStart
            // measures from the front of the held sound.
            firstSoundTime = ticks;
            anySound = true;
        }
        Hold(samples, count);
        if (targetGiven) {
            DecideStart();
            return GiveCounted();
        }
        // Counted per channel: at 48000 Hz the wait ends once more than 1,440,000 samples per
        // channel are held.
        if (static_cast<std::int64_t>(heldCount) / channels > kLongestHoldSeconds * sampleRate) {
            Trace("qlm: no picture within %lld s of sound, the sound is not aligned to the pictures\n",
                  static_cast<long long>(kLongestHoldSeconds));
            following = false;
            state = State::Passing;
            return GiveCounted();
        }
        return {};
    case State::HoldingSeam:
        Hold(samples, count);
        NoteSound(ticks, count);
        if (!following) {
            state = State::Passing;
            return GiveCounted();
        }
        if (videoSeamWhileHolding ||
            static_cast<std::int64_t>(heldCount) / channels >= kLongestSeamHoldSeconds * sampleRate) {
            state = State::Passing;
            // GiveHeld rather than GiveCounted, because FollowSeam ends in Emit, which adds to
            // emitted; otherwise the block would be counted twice.
            const Block all = GiveHeld();
            // Sound lost alone: the pictures' clock, with its sawtooth, has nothing to add.
            const std::int64_t correction =
                videoSeamWhileHolding ? Correction(seamSoundShift) : steadySoundShift - seamSoundShift;
            // For sound lost alone the correction reduces to the block's time minus the expected
            // one: a block 9000 ticks late gets 100 ms of silence.
            return FollowSeam(correction, all.samples, all.count);
        }
        return {};
    case State::Passing:
        break;
    }
    return PassOn(samples, count, ticks);
}

CAudioAlignment::Block CAudioAlignment::Release()
{
    // The target may have arrived after the last block, in which case the start still has to be
    // decided here.
    if (state == State::WaitingForStart) {
        if (targetGiven && anySound)
            DecideStart();
        else if (anySound)
            Trace("qlm: no picture reached the file, the sound is kept as it is\n");
    }
    state = State::Passing;
    return GiveCounted();
}

// A block after the start: a jump of its clock holds it until the pictures' clock has jumped
// too; a jump of the pictures' clock alone is made good once a second of sound has passed.
CAudioAlignment::Block CAudioAlignment::PassOn(const std::int16_t* samples, std::int32_t count, std::int64_t ticks)
{
    // Without a baseline or both times no jump can be measured, but the expected time still moves
    // on by the block's length.
    if (!following || baseline == kNoTime || ticks == kNoTime || nextSoundTime == kNoTime) {
        NoteSound(ticks, count);
        return Emit(samples, count);
    }
    const std::int64_t expected = nextSoundTime;
    // Must be worked out before Emit advances emitted, just as expected is saved before NoteSound
    // overwrites it.
    const std::int64_t soundShift = Ticks(emitted) - ticks;
    const bool jumped = ticks - expected > kAudioSeamTicks || expected - ticks > kAudioSeamTicks;
    NoteSound(ticks, count);
    if (jumped && !videoSeamPending) {
        state = State::HoldingSeam;
        videoSeamWhileHolding = false;
        seamSoundShift = soundShift;
        steadySoundShift = Ticks(emitted) - expected;
        Hold(samples, count);
        return {};
    }
    // Reached when the pictures jumped first and the sound has now followed, or when a second of
    // sound has gone out without a jump of its own.
    if (jumped || (videoSeamPending && emitted - videoSeamAt >= kLongestSeamHoldSeconds * sampleRate)) {
        videoSeamPending = false;
        return FollowSeam(Correction(soundShift), samples, count);
    }
    return Emit(samples, count);
}

// How much the sound, whose shift is `soundShift`, is to move so that it stands to the pictures
// as at the start.
std::int64_t CAudioAlignment::Correction(std::int64_t soundShift) const
{
    // Positive means silence, negative means a cut. With a baseline of 900, a picture shift of
    // 90000 and a sound shift of 81900, the sound must move 9000 ticks later.
    return pictureShift + baseline - soundShift;
}

CAudioAlignment::Block CAudioAlignment::FollowSeam(std::int64_t correction, const std::int16_t* samples,
                                                   std::int32_t count)
{
    ++seamsFollowed;
    if (correction > kLongestShiftSeconds * kTicksPerSecond || correction < -kLongestShiftSeconds * kTicksPerSecond) {
        Trace("qlm: a clock jump would move the sound by %.3f s, too far: it is left as it is\n",
              Milliseconds(correction) / 1000.0);
        return Emit(samples, count);
    }
    // The size is converted without its sign, because Samples rounds by adding half, which suits
    // only non-negative values.
    const std::int64_t amount = Samples(correction > 0 ? correction : -correction);
    if (amount == 0)
        return Emit(samples, count);
    Trace("qlm: the clocks jumped, the sound follows the pictures: %lld samples %s\n",
          static_cast<long long>(amount), correction > 0 ? "of silence put in" : "dropped");
    if (correction < 0) {
        // The cut may be longer than this block; Emit takes the rest from the blocks that follow.
        toDrop += amount;
        return Emit(samples, count);
    }
    // The block goes behind the silence; it may be the held sound itself, so it moves first.
    if (samples != held.data()) {
        heldCount = 0;
        Hold(samples, count);
    } else {
        // GiveHeld has set the count to zero but left the samples in the vector, so restoring the
        // count is enough.
        heldCount = static_cast<std::size_t>(count);
    }
    // The insertion may reallocate the vector, so `samples` must not be used afterwards; GiveHeld
    // fetches the new address.
    PutSilenceInFront(amount);
    const Block all = GiveHeld();
    return Emit(all.samples, all.count);
}

// Where the next block's first sample should be on the source's clock.
void CAudioAlignment::NoteSound(std::int64_t ticks, std::int32_t count)
{
    const std::int64_t start = ticks != kNoTime ? ticks : nextSoundTime;
    nextSoundTime = start == kNoTime ? kNoTime : start + Ticks(count / channels);
}

// Hands a block on, less what is still to drop from its front.
CAudioAlignment::Block CAudioAlignment::Emit(const std::int16_t* samples, std::int32_t count)
{
    // With 800 still to drop, a stereo block of 1024 values vanishes whole and leaves 288 for the
    // next one.
    const std::int64_t dropNow = std::min<std::int64_t>(toDrop * channels, count);
    toDrop -= dropNow / channels;
    const Block block{samples + dropNow, static_cast<std::int32_t>(count - dropNow)};
    emitted += block.count / channels;
    return block;
}

void CAudioAlignment::Hold(const std::int16_t* samples, std::int32_t count)
{
    const auto n = static_cast<std::size_t>(count);
    // At least doubling keeps repeated small blocks from reallocating each time. `samples` must
    // not point into held, as the resize could move it.
    if (held.size() < heldCount + n)
        held.resize(std::max(heldCount + n, held.size() * 2));
    std::memcpy(held.data() + heldCount, samples, n * sizeof(std::int16_t));
    heldCount += n;
}

// Makes the front of the held sound right for the target, once, and notes how the two clocks
// then stand to each other.
void CAudioAlignment::DecideStart()
{
    state = State::Passing;
    if (firstSoundTime == kNoTime || target == kNoTime) {
        Trace("qlm: the %s has no time stamp at its start, the sound is not aligned to the pictures\n",
              target == kNoTime ? "first picture" : "sound");
        following = false;
        return;
    }
    std::int64_t shift = firstSoundTime - target;
    if (shift > kLongestShiftSeconds * kTicksPerSecond || shift < -kLongestShiftSeconds * kTicksPerSecond) {
        Trace("qlm: the sound starts %.3f s away from the first picture, too far for a real start: "
              "it is not aligned\n", Milliseconds(shift) / 1000.0);
        shift = 0;
        following = false;
    } else if (shift > 0) {
        padded = Samples(shift);
        PutSilenceInFront(padded);
        Trace("qlm: the sound starts %.1f ms after the first picture: %lld samples of silence put in front\n",
              Milliseconds(shift), static_cast<long long>(padded));
    } else if (shift < 0) {
        dropped = Samples(-shift);
        // If 4800 are to go and only 4000 per channel are held, all of them are erased and toDrop
        // keeps 800 for Emit.
        const std::size_t dropHeld = std::min(heldCount, static_cast<std::size_t>(dropped * channels));
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(dropHeld));
        heldCount -= dropHeld;
        toDrop = dropped - static_cast<std::int64_t>(dropHeld) / channels;
        Trace("qlm: the sound starts %.1f ms before the first picture: %lld samples dropped\n",
              Milliseconds(-shift), static_cast<long long>(dropped));
    } else {
        Trace("qlm: the sound starts with the first picture\n");
    }
    // The first sample handed out belongs to the target: its shift is -target.
    if (following && pictureShift != kNoTime) {
        // The track's first sample is shown at 0, hence the shift of -target. If the picture at
        // the target is also shown at 0, the baseline is 0.
        baseline = -target - pictureShift;
        // Padding is taken out and erased samples are added back, which leaves the length of sound
        // received so far, whatever was done to its front.
        nextSoundTime = firstSoundTime + Ticks(static_cast<std::int64_t>(heldCount) / channels - padded + dropped -
                                               toDrop);
    }
    videoSeamPending = false;
}

void CAudioAlignment::PutSilenceInFront(std::int64_t samples)
{
    held.insert(held.begin(), static_cast<std::size_t>(samples * channels), std::int16_t{0});
    heldCount += static_cast<std::size_t>(samples * channels);
}

// The held sound, counted as handed out.
CAudioAlignment::Block CAudioAlignment::GiveCounted()
{
    const Block block = GiveHeld();
    emitted += block.count / channels;
    return block;
}

CAudioAlignment::Block CAudioAlignment::GiveHeld()
{
    const Block block{held.data(), static_cast<std::int32_t>(heldCount)};
    heldCount = 0;
    return block;
}

// Ticks of the 90 kHz clock to samples per channel and back, to the nearest.
std::int64_t CAudioAlignment::Samples(std::int64_t ticks) const
{
    // Adding half the divisor rounds to the nearest: at 44100 Hz, 2 ticks are 0.98 of a sample and
    // give 1.
    return (ticks * sampleRate + kTicksPerSecond / 2) / kTicksPerSecond;
}

std::int64_t CAudioAlignment::Ticks(std::int64_t samples) const
{
    return (samples * kTicksPerSecond + sampleRate / 2) / sampleRate;
}
