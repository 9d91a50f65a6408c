// CTranscodeJob: the engine object for one encode.
//
// It owns the four components (decoder, H.264 encoder, AAC encoder, MP4 writer) and the
// JobOptions record, refers to the VideoSettings and AudioSettings records and the input path
// list that the front end provides, and runs the whole job on the caller's thread.
//
// Both front ends drive it in one fixed order:
//   1. construct; CreateComponents();
//   2. hand over the path list (two elements, element 0 the input) and the two settings records;
//   3. OpenInput(); on false the job is not run;
//   4. fill the records with a preset (it reads the opened source);
//   5. Configure();  6. Run();
//   7. CloseComponents(); DestroyComponents(); destroy the job.
//
// Threads: the job runs on one thread. Others come in only through RequestStop() (or the
// console's interrupt handler, which clears `running` itself), CurrentFps() and
// ProgressPermille(); what they touch is atomic and no lock is taken. The two figures are the
// job's own copies, updated after every packet: no other thread ever reaches a component.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/EncodingSettings.h"
#include "common/OptimizePass.h"
#include "engine/AudioAlignment.h"

// The components stay out of this header: a front end sees the job, not what it is made of.
class CAacEncoder;
class CH264Encoder;
class CMediaDecoder;
class CMp4Writer;
struct AVFrame;
struct x264_picture_t;

class CTranscodeJob {
public:
    static constexpr std::size_t kHeldPFrameBytes = 160000;
    static constexpr std::size_t kBFrameDataBytes = 200000;
    static constexpr std::size_t kQueuedBFrameEntries = 5;   // first size of the queue; it grows

    CTranscodeJob();
    ~CTranscodeJob();
    CTranscodeJob(const CTranscodeJob&) = delete;
    CTranscodeJob& operator=(const CTranscodeJob&) = delete;

    bool CreateComponents();
    // False when the input cannot be opened or a decoder it needs cannot work.
    [[nodiscard]] bool OpenInput();
    // False when a track the input has cannot be written (an encoder refused its settings, the
    // file cannot be created) or the output is one of the inputs: the encode must not start.
    // A refusal leaves the output file untouched.
    [[nodiscard]] bool Configure();
    // False when a first pass was stopped, the second pass's encoder cannot be opened, or the
    // input's sound could not be decoded at all (the file then has a silent track).
    [[nodiscard]] bool Run();
    void RequestStop();
    double CurrentFps();
    std::int32_t ProgressPermille() const;
    // False when the output file is missing or incomplete.
    [[nodiscard]] bool CloseComponents();
    bool DestroyComponents();

    // The loops (one packet per iteration, `running` read before each) and the final drain.
    bool RunPass();
    bool RunFirstPass();
    bool Flush();

    // Frame preparation: the decoder's current picture, prepared for the encoder, copied into
    // encoderPicture.
    // False when no picture could be made; the encoder's picture is then left as it was.
    bool PrepareMainPassPicture();
    bool PrepareFirstPassPicture();
    // Boosts the saturation of every pixel of the RGB picture in place.
    void BoostColours(AVFrame& rgbPicture);
    static void CopyToEncoderPicture(const AVFrame& source, x264_picture_t& target, int width, int height);

    // Sample scheduling in B-frame mode, for the access unit the encoder has just produced.
    void ScheduleIntraFrame();
    void HoldPFrame();
    void QueueBFrame();
    void ReleaseHeldFrames();
    void ReleaseLastFrames();

    // What the two front ends do differently. The console never rewrites its file (the desktop
    // moves the index to the front at the end) and shows no frame rate at the end of the run.
    OptimizePass optimizePass = OptimizePass::AtClose;
    bool reportFrameRate = true;

    std::unique_ptr<CH264Encoder> encoder;
    std::unique_ptr<CAacEncoder> aacEncoder;
    std::unique_ptr<CMediaDecoder> decoder;
    std::unique_ptr<CMp4Writer> writer;
    x264_picture_t* encoderPicture = nullptr;   // the H.264 encoder's, fetched at every pass
    // Cleared from another thread or from a signal handler: it must be a lock-free atomic.
    std::atomic<bool> running{true};
    std::atomic<std::int64_t> startTime{0};
    std::atomic<std::int64_t> fpsTime{0};
    std::atomic<std::int32_t> progressPermille{0};
    std::atomic<std::int64_t> videoPacketsRead{0};
    std::int32_t videoFrameCount = 0;
    std::int64_t videoPts = 0;
    bool firstFrame = false;
    std::vector<std::uint8_t> heldPFrame;
    std::int32_t heldPFrameSize = 0;
    std::int32_t heldPFrameDuration = 0;
    std::vector<std::uint8_t> bFrameData;
    std::int32_t bFrameDataSize = 0;
    std::int32_t bFrameCount = 0;
    std::vector<std::int32_t> bFrameSizes;
    std::vector<std::int32_t> bFrameDurations;
    std::unique_ptr<JobOptions> options;
    const char** pathList = nullptr;
    VideoSettings* videoSettings = nullptr;
    AudioSettings* audioSettings = nullptr;

private:
    [[nodiscard]] bool ConfigureAudioEncoder();
    [[nodiscard]] bool ConfigureVideoEncoder();
    [[nodiscard]] bool CreateOutputFile(bool videoWritable, bool audioWritable);
    void SizeFrameDurationRing();
    [[nodiscard]] bool ReopenForSecondPass();
    [[nodiscard]] bool OpenFurtherInput(const char* path);
    void RunFurtherInputs();
    bool OutputIsAnInput() const;
    bool SoundWasDecoded() const;
    void PublishFigures();
    void HandleVideo();
    void RepeatPreviousPicture();
    void StampEncoderPicture();
    void HandleAudio();
    void EncodeAudio(const CAudioAlignment::Block& block);
    void EncodeWaitingAudio();
    void StartAudioAlignment();
    void NotePictureTimes();
    void HandOnAccessUnit();
    void WriteAacFrame();
    void DrainVideo();
    void CatchUpSound();
    void DrainAudio();
    std::int64_t VideoEndSamples() const;
    std::int64_t PresentedSoundSamples() const;
    bool ColoursChange(bool boost) const;
    AVFrame* ThroughRgb(AVFrame* picture, bool boost);
    bool FinishPicture(AVFrame* picture, bool boost);
    void DescribeOutputColour();
    bool CopyAccessUnit(std::vector<std::uint8_t>& buffer, std::size_t offset);

    std::int64_t lastEncoderPts = 0;
    bool anyPictureEncoded = false;

    // Lip sync: the sound track starts at the first picture's instant (AudioAlignment.h) and, after
    // a stop, ends with the last picture.
    CAudioAlignment audioAlignment;
    std::int64_t firstPictureTime = CAudioAlignment::kNoTime;   // source clock, 90 kHz
    bool firstPictureNoted = false;
    std::int64_t firstPictureOffset = 0;   // when the file shows the first picture, 90 kHz
    std::int64_t picturesFromDecoder = 0;  // encoded from the first input, in order
    std::int64_t soundSamples = 0;         // per channel, given to the AAC encoder in this run
};

static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is cleared from a signal handler");
