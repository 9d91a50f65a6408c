#include "engine/AudioAlignment.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::int64_t kTicksPerSecond = 90000;

double Milliseconds(std::int64_t ticks)
{
    return static_cast<double>(ticks) / 90.0;
}

}  // namespace

void CAudioAlignment::Start(std::int32_t rate, std::int32_t channelCount, bool waitForPicture)
{
    sampleRate = rate;
    channels = std::max(channelCount, 1);
    state = waitForPicture ? State::Holding : State::Passing;
    target = firstSoundTime = kNoTime;
    targetGiven = anySound = false;
    toDrop = dropped = padded = 0;
    heldCount = 0;
}

void CAudioAlignment::SetTarget(std::int64_t ticks)
{
    if (targetGiven)
        return;
    targetGiven = true;
    target = ticks;
}

CAudioAlignment::Block CAudioAlignment::Take(const std::int16_t* samples, std::int32_t count, std::int64_t ticks)
{
    if (!samples || count <= 0)
        return {};
    if (state == State::Passing) {
        // What is still to drop lies at the front of the sound: the blocks right after the held ones.
        const std::int64_t dropNow = std::min<std::int64_t>(toDrop * channels, count);
        toDrop -= dropNow / channels;
        return {samples + dropNow, static_cast<std::int32_t>(count - dropNow)};
    }
    if (!anySound) {
        firstSoundTime = ticks;
        anySound = true;
    }
    const auto n = static_cast<std::size_t>(count);
    if (held.size() < heldCount + n)
        held.resize(std::max(heldCount + n, held.size() * 2));
    std::memcpy(held.data() + heldCount, samples, n * sizeof(std::int16_t));
    heldCount += n;
    if (targetGiven) {
        Decide();
        return GiveHeld();
    }
    if (static_cast<std::int64_t>(heldCount) / channels > kLongestHoldSeconds * sampleRate) {
        std::fprintf(stderr, "qlm: no picture within %lld s of sound, the sound is not aligned to the pictures\n",
                     static_cast<long long>(kLongestHoldSeconds));
        state = State::Passing;
        return GiveHeld();
    }
    return {};
}

CAudioAlignment::Block CAudioAlignment::Release()
{
    if (state == State::Passing)
        return {};
    if (targetGiven && anySound)
        Decide();
    else if (anySound)
        std::fputs("qlm: no picture reached the file, the sound is kept as it is\n", stderr);
    state = State::Passing;
    return GiveHeld();
}

// Makes the front of the held sound right for the target, once.
void CAudioAlignment::Decide()
{
    state = State::Passing;
    if (firstSoundTime == kNoTime || target == kNoTime) {
        std::fprintf(stderr, "qlm: the %s has no time stamp at its start, the sound is not aligned to the pictures\n",
                     target == kNoTime ? "first picture" : "sound");
        return;
    }
    const std::int64_t shift = firstSoundTime - target;
    if (shift > kLongestShiftSeconds * kTicksPerSecond || shift < -kLongestShiftSeconds * kTicksPerSecond) {
        std::fprintf(stderr, "qlm: the sound starts %.3f s away from the first picture, too far for a real start: "
                     "it is not aligned\n", Milliseconds(shift) / 1000.0);
        return;
    }
    if (shift > 0) {
        padded = Samples(shift);
        held.insert(held.begin(), static_cast<std::size_t>(padded * channels), std::int16_t{0});
        heldCount += static_cast<std::size_t>(padded * channels);
        std::fprintf(stderr, "qlm: the sound starts %.1f ms after the first picture: %lld samples of silence put in front\n",
                     Milliseconds(shift), static_cast<long long>(padded));
    } else if (shift < 0) {
        dropped = Samples(-shift);
        const std::size_t dropHeld = std::min(heldCount, static_cast<std::size_t>(dropped * channels));
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(dropHeld));
        heldCount -= dropHeld;
        toDrop = dropped - static_cast<std::int64_t>(dropHeld) / channels;
        std::fprintf(stderr, "qlm: the sound starts %.1f ms before the first picture: %lld samples dropped\n",
                     Milliseconds(-shift), static_cast<long long>(dropped));
    } else {
        std::fputs("qlm: the sound starts with the first picture\n", stderr);
    }
}

CAudioAlignment::Block CAudioAlignment::GiveHeld()
{
    const Block block{held.data(), static_cast<std::int32_t>(heldCount)};
    heldCount = 0;
    return block;
}

// Ticks of the 90 kHz clock to samples per channel, to the nearest.
std::int64_t CAudioAlignment::Samples(std::int64_t ticks) const
{
    return (ticks * sampleRate + kTicksPerSecond / 2) / kTicksPerSecond;
}
