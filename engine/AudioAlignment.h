// CAudioAlignment: keeps the sound track on the pictures, from the first picture to the last.
//
// The start. Sources rarely start sound and pictures at one instant: MP2 in a program stream
// starts some milliseconds before the pictures, recordings cut from a broadcast start them
// hundreds of milliseconds apart, and a decoder may drop the first pictures of an open GOP. The
// file's two tracks both start at time 0, so the sound is cut or lengthened at its front instead:
// samples from before the first picture's instant are dropped, and silence goes in front of
// sound that starts after it. Until the instant the first sample must belong to is known
// (SetTarget, once the first picture reaches the file) the blocks are held.
//
// The clock jumps. Recordings joined byte for byte restart their clocks at every seam, and a
// seam rarely falls at the same instant in sound and pictures; a lost packet leaves a gap. Both
// tracks run on without a gap in the file, so each seam would shift the sound against the
// pictures by the difference of the two. Every picture encoded tells its source time and the
// time the file shows it (NotePicture); every block of sound tells its source time. A jump in
// either clock is a seam: the sound is held (at most kLongestSeamHoldSeconds) until the other
// clock has jumped too, and then lengthened with silence or cut at the seam so that sound and
// pictures stand to each other as they did at the start. A jump in one clock only (sound lost,
// pictures lost) is made good the same way once that much sound has passed without the other:
// lost sound by the size of its own jump, lost pictures by theirs.
//
// Should no picture come within kLongestHoldSeconds of sound, or a correction exceed
// kLongestShiftSeconds (a broken time stamp rather than a real start or seam), the sound is
// passed on as it is. Every decision is traced, the start's once.
//
// One thread, the job's. The buffers grow while sound is held and are reused after.
//
// Its place in the pipeline, who owns which buffer and which thread runs what: the opening
// comment of engine/TranscodeJob.h.
#pragma once

#include <cstdint>
#include <vector>

class CAudioAlignment {
public:
    static constexpr std::int64_t kNoTime = INT64_MIN;
    static constexpr std::int64_t kLongestHoldSeconds = 30;
    static constexpr std::int64_t kLongestShiftSeconds = 30;
    static constexpr std::int64_t kLongestSeamHoldSeconds = 1;
    // A clock that moves this much more or less than the sound or pictures it carried has jumped
    // (90 kHz), as audio sinks judge it: 40 ms. Below that lie the time stamps demuxers get
    // wrong by a frame or a field while the stream itself runs on (an AC-3 frame that a program
    // stream's packet boundary gives the next frame's time, a field of a film picture), and the
    // sawtooth of pulldown film's frame timing.
    static constexpr std::int64_t kAudioSeamTicks = 3600;
    static constexpr std::int64_t kVideoSeamTicks = 3600;

    // A new run. `waitForPicture` is false when no picture will reach the file (no video, or
    // video switched off): every sample is kept then, as it comes.
    void Start(std::int32_t sampleRate, std::int32_t channels, bool waitForPicture);
    // The source time (90 kHz) the first sample of the track is to belong to; the first call
    // counts. kNoTime when the picture has none: the sound is then passed on as it is.
    void SetTarget(std::int64_t ticks);
    bool HasTarget() const { return targetGiven; }
    // A picture going to the encoder: its source time and where the file shows it (90 kHz).
    void NotePicture(std::int64_t sourceTicks, std::int64_t outputTicks);
    // From now on the sound passes as it comes: the input that follows has clocks of its own.
    void StopFollowing();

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

    // Clock jumps followed after the start.
    std::int32_t SeamsFollowed() const { return seamsFollowed; }

private:
    enum class State { WaitingForStart, Passing, HoldingSeam };

    void Hold(const std::int16_t* samples, std::int32_t count);
    void DecideStart();
    Block PassOn(const std::int16_t* samples, std::int32_t count, std::int64_t ticks);
    Block FollowSeam(std::int64_t correction, const std::int16_t* samples, std::int32_t count);
    void NoteSound(std::int64_t ticks, std::int32_t count);
    Block Emit(const std::int16_t* samples, std::int32_t count);
    Block GiveHeld();
    Block GiveCounted();
    void PutSilenceInFront(std::int64_t samples);
    std::int64_t Samples(std::int64_t ticks) const;
    std::int64_t Ticks(std::int64_t samples) const;
    std::int64_t Correction(std::int64_t soundShift) const;

    State state = State::Passing;
    bool following = false;           // seams are followed (pictures come)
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

    // The two clocks. A shift is where the file shows a sample or picture minus its source time;
    // `baseline` is the sound's shift minus the pictures' as the start left them.
    std::int64_t emitted = 0;         // samples per channel handed out
    std::int64_t nextSoundTime = kNoTime;   // the source time the next block should start at
    std::int64_t pictureShift = kNoTime;
    std::int64_t baseline = kNoTime;
    bool videoSeamPending = false;
    std::int64_t videoSeamAt = 0;     // `emitted` when the pictures' clock jumped
    bool videoSeamWhileHolding = false;
    std::int64_t seamSoundShift = 0;  // the held sound's shift at the seam
    std::int64_t steadySoundShift = 0;   // ... and before it
    std::int32_t seamsFollowed = 0;
};
