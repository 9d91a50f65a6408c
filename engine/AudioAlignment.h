// CAudioAlignment: the first sample of the sound track is heard when the first picture is shown.
//
// Sources rarely start both at one instant: MP2 in a program stream starts some milliseconds
// before the pictures, recordings cut from a broadcast start sound or pictures hundreds of
// milliseconds apart, and a decoder may drop the first pictures of an open GOP. The file's two
// tracks both start at time 0, so the sound is cut or lengthened at its front instead: samples
// from before the first picture's instant are dropped, and silence goes in front of sound that
// starts after it. Everything after the front passes untouched.
//
// The job hands every block of decoded samples through Take before the AAC encoder. Until the
// instant the first sample must belong to is known (SetTarget, once the first picture reaches
// the file) the blocks are held; the first block after it carries the held ones with the front
// made right. Should no picture come within kLongestHoldSeconds of sound, or the two clocks lie
// further apart than kLongestShiftSeconds (a broken time stamp, not a real start), the sound is
// passed on as it is. The decision is traced once.
//
// One thread, the job's. The buffers grow while sound is held at the start and are reused after.
#pragma once

#include <cstdint>
#include <vector>

class CAudioAlignment {
public:
    static constexpr std::int64_t kNoTime = INT64_MIN;
    static constexpr std::int64_t kLongestHoldSeconds = 30;
    static constexpr std::int64_t kLongestShiftSeconds = 30;

    // A new run. `waitForPicture` is false when no picture will reach the file (no video, or
    // video switched off): every sample is kept then.
    void Start(std::int32_t sampleRate, std::int32_t channels, bool waitForPicture);
    // The source time (90 kHz) the first sample of the track is to belong to; the first call
    // counts. kNoTime when the picture has none: the sound is then passed on as it is.
    void SetTarget(std::int64_t ticks);
    bool HasTarget() const { return targetGiven; }

    struct Block {
        const std::int16_t* samples = nullptr;
        std::int32_t count = 0;   // interleaved samples, all channels counted
    };
    // A decoded block (`count` interleaved samples) whose first sample is heard at `ticks` on
    // the source's clock (kNoTime when unknown). Returns what is to be encoded now, valid until
    // the next call: possibly nothing, possibly more than was given.
    Block Take(const std::int16_t* samples, std::int32_t count, std::int64_t ticks);
    // What is still held, when no more sound or no picture will come.
    Block Release();

    // Samples per channel dropped from, or silence put in, front of the sound.
    std::int64_t DroppedSamples() const { return dropped; }
    std::int64_t PaddedSamples() const { return padded; }

private:
    enum class State { Holding, Passing };

    void Decide();
    Block GiveHeld();
    std::int64_t Samples(std::int64_t ticks) const;

    State state = State::Passing;
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    std::int64_t target = kNoTime;
    bool targetGiven = false;
    std::int64_t firstSoundTime = kNoTime;
    bool anySound = false;
    std::int64_t toDrop = 0;          // samples per channel still to drop from the front
    std::int64_t dropped = 0;
    std::int64_t padded = 0;
    std::vector<std::int16_t> held;   // silence, then the sound held, interleaved
    std::size_t heldCount = 0;
};
