#include "encoders/AacEncoder.h"
#include "common/Trace.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

// The rates of AAC's sampling frequency index. FAAC opens at any rate and silently signals the
// nearest index, which would play the audio at the wrong speed; 7350 Hz is left out because
// FAAC 1.30 signals it as 8000 Hz.
constexpr std::array<std::int32_t, 12> kAacSampleRates{96000, 88200, 64000, 48000, 44100, 32000,
                                                       24000, 22050, 16000, 12000, 11025, 8000};

// FAAC answers the first three calls of a stream with nothing, whatever they carry, so a drain
// that starts right after a short input may see up to three empty answers before a held frame.
// This many empty answers in a row means FAAC holds nothing more.
constexpr int kDrainCallLimit = 8;

// Samples per channel in one AAC-LC frame, which FAAC takes as one encode call's input.
constexpr unsigned long kFrameSamples = 1024;
// The lowest sample rate at which FAAC keeps its TNS filters to the order AAC-LC allows.
constexpr std::int32_t kLowestRateWithLcTnsOrder = 32000;

// A block this large is no decoder's; refusing it keeps a bad count from taking all memory.
constexpr std::size_t kMaxFifoSamples = std::size_t{1} << 24;

// What faacEncOpen allocates for one or two channels is about 12 MB (its tables and each
// channel's state), in some 80 blocks it never checks: a failed one is written through and the
// program crashes. Room for this much, taken and given back just before, leaves it a wide margin.
constexpr std::size_t kOpenRoomBytes = 16u << 20;

// Whether the address space still has room for FAAC's allocations. The block is never touched,
// so it costs no memory, only the mapping while it lives; it is read through a volatile pointer,
// or the compiler would drop an allocation nothing uses.
bool RoomToOpen()
{
    void* volatile probe = std::malloc(kOpenRoomBytes);
    const bool room = probe != nullptr;
    std::free(probe);
    return room;
}

bool IsAacSampleRate(std::int32_t rate)
{
    return std::find(kAacSampleRates.begin(), kAacSampleRates.end(), rate) != kAacSampleRates.end();
}

std::int32_t BitRateFromKbps(std::int32_t kbps)
{
    const std::int64_t bits = static_cast<std::int64_t>(kbps) * 1000;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(bits, 0, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

CAacEncoder::CAacEncoder()
    : outputBuffer(kOutputBufferBytes),
      frameBuffer(kFrameBufferBytes / sizeof(std::int16_t)),
      sampleFifo(kSampleFifoBytes / sizeof(std::int16_t))
{
}

// FAAC is closed by Close; an encoder still open here (the job gave up early) is released
// quietly by its holder so that nothing leaks.
CAacEncoder::~CAacEncoder()
{
    Trace("faac: object deleted\n");
}

bool CAacEncoder::Configure(const AudioSettings& settings)
{
    sampleRate = settings.sampleRate;
    channels = settings.channels;
    bitRate = BitRateFromKbps(settings.bitrateKbps);
    useTns = settings.useTns;
    return true;
}

bool CAacEncoder::ApplyDefaults()
{
    if (!configuration)
        return false;
    faacEncConfiguration& config = *configuration;
    config.mpegVersion = MPEG4;
    config.aacObjectType = LOW;
    // FAAC 1.30 calls mid/side coding joint coding (allowMidside remains as an alias) and
    // starts out with intensity stereo; no joint coding at all is what we want.
    config.jointmode = JOINT_NONE;
    // FAAC 1.30 starts out with an LFE channel; ours are plain mono or stereo.
    config.useLfe = 0;
    // Below 32 kHz FAAC 1.30 lets its TNS filters reach order 20, the Main profile's limit;
    // AAC-LC allows 12, and decoders drop the frames that go beyond. Without TNS there the
    // stream stays valid; from 32 kHz up FAAC keeps to 12 itself.
    config.useTns = useTns == 1 && sampleRate >= kLowestRateWithLcTnsOrder ? 1 : 0;
    config.bitRate = static_cast<unsigned long>(bitRate) / static_cast<unsigned long>(std::max(channels, 1));
    config.bandWidth = 0;       // FAAC chooses it for the bit rate
    // Without effect: given a bit rate, FAAC sets its quality itself.
    config.quantqual = 10000;
    config.outputFormat = RAW_STREAM;
    config.inputFormat = FAAC_INPUT_16BIT;
    config.shortctl = SHORTCTL_NORMAL;
    // psymodelidx, channel_map and pnslevel keep FAAC's defaults.
    return true;
}

bool CAacEncoder::Open()
{
    if (handle || channels < 1 || channels > 2 || !IsAacSampleRate(sampleRate))
        return false;
    lackedMemory = !RoomToOpen();
    if (lackedMemory) {
        Trace("faac: not enough memory to open the encoder\n");
        return false;
    }
    unsigned long inputSamples = 0;
    unsigned long maxOutputBytes = 0;
    handle.reset(faacEncOpen(static_cast<unsigned long>(sampleRate), static_cast<unsigned int>(channels),
                             &inputSamples, &maxOutputBytes));
    if (!handle)
        return false;
    configuration = faacEncGetCurrentConfiguration(handle.get());
    if (!configuration || !FitsBuffers(inputSamples, maxOutputBytes)) {
        configuration = nullptr;
        handle.reset();
        return false;
    }
    frameInput = static_cast<std::int32_t>(inputSamples);
    // False only without a configuration, refused just above.
    (void)ApplyDefaults();
    // Its answer is not examined: FAAC 1.30 takes all of the above at every rate let through.
    faacEncSetConfiguration(handle.get(), configuration);

    fifoStart = 0;
    fifoFill = 0;
    pendingSamples = std::int64_t{kPrimingSamples} * channels;
    encoderFed = false;
    anyFrameHandedOut = false;
    outputSize = 0;
    outputSamples = 0;
    Trace("faac: codec opened\n");
    return true;
}

// FAAC 1.30 announces 8192 bytes as its largest frame whatever the channel count; encode calls
// pass the output buffer's whole size, so that must be enough.
bool CAacEncoder::FitsBuffers(unsigned long inputSamples, unsigned long maxOutputBytes) const
{
    return inputSamples == kFrameSamples * static_cast<unsigned long>(channels) &&
           inputSamples <= frameBuffer.size() && maxOutputBytes <= outputBuffer.size();
}

std::int32_t CAacEncoder::GetDecoderConfig(unsigned char** buffer, unsigned long* size)
{
    if (!buffer || !size)
        return -1;
    *buffer = nullptr;
    *size = 0;
    if (!handle)
        return -1;
    unsigned char* bytes = nullptr;
    unsigned long length = 0;
    const int result = faacEncGetDecoderSpecificInfo(handle.get(), &bytes, &length);
    // FAAC allocates anew each time; we keep the latest and free the one before.
    decoderConfig.reset(bytes);
    if (result != 0)
        return result;
    *buffer = decoderConfig.get();
    *size = length;
    return result;
}

bool CAacEncoder::Push(const std::int16_t* samples, std::int32_t count)
{
    outputSize = 0;
    outputSamples = 0;
    if (!handle || count < 0 || (count > 0 && !samples))
        return false;
    const std::size_t n = static_cast<std::size_t>(count);
    if (!MakeRoom(n))
        return false;
    std::memcpy(sampleFifo.data() + fifoStart + fifoFill, samples, n * sizeof(std::int16_t));
    fifoFill += n;
    return EncodeFromFifo();
}

// Between pushes the FIFO holds less than a frame, so the waiting samples are moved to the
// front only when the next block would run past the end. A block larger than the FIFO (a long
// FLAC frame) makes it grow once; blocks of that size fit from then on.
bool CAacEncoder::MakeRoom(std::size_t count)
{
    if (fifoStart + fifoFill + count <= sampleFifo.size())
        return true;
    std::memmove(sampleFifo.data(), sampleFifo.data() + fifoStart, fifoFill * sizeof(std::int16_t));
    fifoStart = 0;
    const std::size_t needed = fifoFill + count;
    if (needed <= sampleFifo.size())
        return true;
    if (needed > kMaxFifoSamples)
        return false;
    try {
        sampleFifo.resize(std::min(kMaxFifoSamples, std::max(needed, 2 * sampleFifo.size())));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CAacEncoder::NeedsInput() const
{
    return !handle || fifoFill < static_cast<std::size_t>(frameInput);
}

bool CAacEncoder::EncodePending()
{
    outputSize = 0;
    outputSamples = 0;
    EncodeFromFifo();
    return true;
}

bool CAacEncoder::EncodeFromFifo()
{
    if (!handle || fifoFill < static_cast<std::size_t>(frameInput))
        return false;
    TakeFrame();
    HandOut(EncodeFrameBuffer(frameInput));
    // Reported even while FAAC still holds the frame back: in the middle of the stream every
    // frame it hands out stands for one frame input.
    outputSamples = frameInput;
    return true;
}

// Up to one frame input from the front of the FIFO into the frame buffer, the rest of the frame
// zeroed: FAAC pads a short frame itself, but then it reads nothing we did not write.
std::int32_t CAacEncoder::TakeFrame()
{
    const std::size_t taken = std::min(fifoFill, static_cast<std::size_t>(frameInput));
    std::memcpy(frameBuffer.data(), sampleFifo.data() + fifoStart, taken * sizeof(std::int16_t));
    std::fill(frameBuffer.begin() + static_cast<std::ptrdiff_t>(taken),
              frameBuffer.begin() + frameInput, std::int16_t{0});
    fifoStart += taken;
    fifoFill -= taken;
    if (fifoFill == 0)
        fifoStart = 0;
    return static_cast<std::int32_t>(taken);
}

std::int32_t CAacEncoder::EncodeFrameBuffer(std::int32_t samples)
{
    // FAAC takes its input as int32_t* whatever the input format; with 16-bit input it reads
    // 16-bit samples from it.
    const int bytes = faacEncEncode(handle.get(), reinterpret_cast<std::int32_t*>(frameBuffer.data()),
                                    static_cast<unsigned int>(samples), outputBuffer.data(),
                                    static_cast<unsigned int>(outputBuffer.size()));
    pendingSamples += samples;
    encoderFed = encoderFed || samples > 0;
    return std::max(bytes, 0);
}

// A frame that comes out accounts for one frame of the decoded stream, or for less at the very
// end: the last frame stands for what is left of the input behind the priming.
bool CAacEncoder::HandOut(std::int32_t bytes)
{
    outputSize = bytes;
    if (bytes == 0) {
        outputSamples = 0;
        return false;
    }
    if (!anyFrameHandedOut)
        HideVersionString();
    anyFrameHandedOut = true;
    outputSamples = static_cast<std::int32_t>(std::min<std::int64_t>(frameInput, pendingSamples));
    pendingSamples -= outputSamples;
    return true;
}

// FAAC names itself ("libfaac 1.30") in a fill element of its first frame. FFmpeg's AAC decoder
// takes that name as a sign that the priming is not signalled otherwise and drops the first
// 1024 samples on its own; players that stamp decoded sound with the time of the packet that
// went in (GStreamer's avdec_aac) then skip the priming twice, once there and once by the edit
// list, and play the sound one frame early. Changing the name's case leaves the frame as valid
// as before (fill data means nothing to a decoder) and the edit list the only word on priming.
void CAacEncoder::HideVersionString()
{
    static constexpr char kName[] = "libfaac ";
    static constexpr std::size_t kNameLength = sizeof kName - 1;
    std::uint8_t* const frame = outputBuffer.data();
    std::uint8_t* const end = frame + outputSize;
    std::uint8_t* const found = std::search(frame, end, kName, kName + kNameLength);
    if (found == end)
        return;
    for (std::size_t i = 0; i + 1 < kNameLength; ++i)
        found[i] = static_cast<std::uint8_t>(std::toupper(found[i]));
}

bool CAacEncoder::Flush()
{
    outputSize = 0;
    outputSamples = 0;
    if (!handle)
        return false;
    std::int32_t bytes = 0;
    if (fifoFill > 0)
        bytes = EncodeFrameBuffer(TakeFrame());
    // With no input at all there is nothing to drain: FAAC would hand out a frame of silence.
    if (bytes == 0 && encoderFed)
        bytes = DrainHeldFrame();
    return HandOut(bytes);
}

std::int32_t CAacEncoder::DrainHeldFrame()
{
    for (int call = 0; call < kDrainCallLimit; ++call) {
        const std::int32_t bytes = EncodeFrameBuffer(0);
        if (bytes > 0)
            return bytes;
    }
    return 0;
}

bool CAacEncoder::Close()
{
    configuration = nullptr;
    if (!handle)
        return false;
    const int result = faacEncClose(handle.release());
    if (result != 0)
        return false;
    Trace("faac: codec closed\n");
    return true;
}
