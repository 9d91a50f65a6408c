// CAacEncoder: wraps one FAAC encoder for AAC-LC. Gathers decoded 16-bit samples in a FIFO
// until a whole AAC frame of input is there and encodes frame by frame; each encode step
// leaves at most one raw AAC frame in Output() for the caller to write as one audio sample
// lasting OutputSamples() / Channels() ticks of the sample rate.
//
// Life cycle: constructor, Configure, Open, GetDecoderConfig, then Push / EncodePending while
// the input lasts (the caller asks NeedsInput before it reads more and calls EncodePending
// while a whole frame still waits), then Flush until it returns false, Close, destructor.
//
// FAAC (1.30) holds frames back: it answers its first three encode calls with nothing, hands
// each frame out three calls after its input, and at the end owes one frame more than it was
// given input for. Flush fetches all of them, one per call. The decoded stream starts with 1024
// samples per channel of priming, so it is one frame longer than the input, and each frame's
// duration is what it decodes to of that stream: a whole frame, the first one the priming, and
// the extra frame at the end carries what is left of the input, which the priming pushed back.
// The durations add up to the priming plus the samples pushed; the file's edit list then skips
// the priming (PrimingSamples), and only the edit list: FAAC's name in the first frame, which
// FFmpeg's decoder takes as a cue to skip it on its own, is written in capitals.
//
// Its place in the pipeline, who owns which buffer and which thread runs what: the opening
// comment of engine/TranscodeJob.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <faac.h>

#include "common/EncodingSettings.h"

class CAacEncoder {
public:
    static constexpr std::size_t kOutputBufferBytes = 8192;
    static constexpr std::size_t kFrameBufferBytes = 16384;
    static constexpr std::size_t kSampleFifoBytes = 32768;   // first size: a larger block makes it grow
    // Samples per channel FAAC's decoded stream has before the first sample pushed.
    static constexpr std::int32_t kPrimingSamples = 1024;

    CAacEncoder();
    ~CAacEncoder();
    CAacEncoder(const CAacEncoder&) = delete;
    CAacEncoder& operator=(const CAacEncoder&) = delete;

    // Copies the sample rate, the channel count, the bit rate and the TNS switch; the record is
    // not kept.
    bool Configure(const AudioSettings& settings);
    // Writes the house configuration into FAAC's current one; false when FAAC is not open.
    [[nodiscard]] bool ApplyDefaults();
    // False, without a message, for a channel count other than 1 or 2, a sample rate that AAC
    // has no index for, or when FAAC cannot be opened; with one when memory is too short for it.
    [[nodiscard]] bool Open();
    // Open failed for want of memory, not for the settings: FAAC's allocations would not fit.
    bool LackedMemory() const { return lackedMemory; }
    [[nodiscard]] bool Close();

    // The AudioSpecificConfig (2 bytes for AAC-LC). The bytes belong to this object and stay
    // valid until the next call or its destruction; the caller copies them and frees nothing.
    // Returns FAAC's result, 0 for success; -1 when FAAC is not open.
    [[nodiscard]] std::int32_t GetDecoderConfig(unsigned char** buffer, unsigned long* size);

    // `count` interleaved samples, all channels counted, appended to the FIFO, which grows for a
    // block larger than it. Encodes at most one frame; true when it did (whether or not FAAC
    // handed out bytes for it). False with nothing taken for a null pointer, a negative count or
    // a block of more than 16M samples.
    bool Push(const std::int16_t* samples, std::int32_t count);
    bool NeedsInput() const;
    // Encodes one waiting frame, if there is one.
    bool EncodePending();
    // Encodes the FIFO's remainder on the first call, then fetches what FAAC still holds: one
    // frame per call, true while a frame came out.
    bool Flush();

    const std::uint8_t* Output() const { return outputBuffer.data(); }
    std::int32_t OutputSize() const { return outputSize; }
    // Input samples (all channels counted) the latest encode step stands for: a frame input
    // for every frame taken from the FIFO, and during Flush the samples of the frame handed out.
    std::int32_t OutputSamples() const { return outputSamples; }
    std::int32_t Channels() const { return channels; }
    std::int32_t SampleRate() const { return sampleRate; }
    std::int32_t PrimingSamples() const { return kPrimingSamples; }

private:
    bool lackedMemory = false;
    struct EncoderCloser {
        void operator()(void* encoder) const { faacEncClose(encoder); }
    };
    struct ByteFreer {
        void operator()(unsigned char* bytes) const { std::free(bytes); }
    };

    bool FitsBuffers(unsigned long inputSamples, unsigned long maxOutputBytes) const;
    bool MakeRoom(std::size_t count);
    bool EncodeFromFifo();
    std::int32_t TakeFrame();
    std::int32_t EncodeFrameBuffer(std::int32_t samples);
    bool HandOut(std::int32_t bytes);
    std::int32_t DrainHeldFrame();
    void HideVersionString();

    std::unique_ptr<void, EncoderCloser> handle;
    faacEncConfigurationPtr configuration = nullptr;   // FAAC's own, valid while open
    std::int32_t outputSamples = 0;
    std::int32_t outputSize = 0;
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    std::int32_t bitRate = 0;                           // bit/s, all channels together
    std::int32_t useTns = 1;
    std::int32_t frameInput = 0;                        // samples per frame, all channels: 1024 x channels
    std::vector<std::uint8_t> outputBuffer;
    std::vector<std::int16_t> frameBuffer;
    std::vector<std::int16_t> sampleFifo;
    std::size_t fifoStart = 0;                          // the FIFO's oldest sample
    std::size_t fifoFill = 0;
    // Samples of the decoded stream (priming included) that no frame handed out has accounted
    // for yet.
    std::int64_t pendingSamples = 0;
    bool encoderFed = false;                            // FAAC has had input since Open
    bool anyFrameHandedOut = false;                     // since Open
    std::unique_ptr<unsigned char, ByteFreer> decoderConfig;
};
