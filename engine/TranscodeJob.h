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
// ProgressPermille(); what they touch is atomic and no lock is taken.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "decoder/MediaDecoder.h"
#include "encoders/AacEncoder.h"
#include "encoders/H264Encoder.h"
#include "engine/EncodingSettings.h"
#include "mp4out/Mp4Writer.h"

class CTranscodeJob {
public:
    static constexpr std::size_t kHeldPFrameBytes = 160000;
    static constexpr std::size_t kBFrameDataBytes = 200000;
    static constexpr int kMaxQueuedBFrames = 5;

    CTranscodeJob();
    ~CTranscodeJob();
    CTranscodeJob(const CTranscodeJob&) = delete;
    CTranscodeJob& operator=(const CTranscodeJob&) = delete;

    bool CreateComponents();
    bool OpenInput();
    void RequestStop();
    double CurrentFps();
    std::int32_t ProgressPermille() const;
    bool CloseComponents();
    bool DestroyComponents();

    std::unique_ptr<CH264Encoder> encoder;
    std::unique_ptr<CAacEncoder> aacEncoder;
    std::unique_ptr<CMediaDecoder> decoder;
    std::unique_ptr<CMp4Writer> writer;
    x264_picture_t* encoderPicture = nullptr;   // the H.264 encoder's, fetched at every pass
    // Cleared from another thread or from a signal handler: it must be a lock-free atomic.
    std::atomic<bool> running{true};
    std::atomic<std::int64_t> startTime{0};
    std::atomic<std::int64_t> fpsTime{0};
    std::int32_t videoFrameCount = 0;
    std::int64_t videoPts = 0;
    bool firstFrame = false;
    std::vector<std::uint8_t> heldPFrame;
    std::int32_t heldPFrameSize = 0;
    std::int32_t heldPFrameDuration = 0;
    std::vector<std::uint8_t> bFrameData;
    std::int32_t bFrameDataSize = 0;
    std::int32_t bFrameCount = 0;
    std::array<std::int32_t, kMaxQueuedBFrames> bFrameSizes{};
    std::array<std::int32_t, kMaxQueuedBFrames> bFrameDurations{};
    std::unique_ptr<JobOptions> options;
    const char** pathList = nullptr;
    VideoSettings* videoSettings = nullptr;
    AudioSettings* audioSettings = nullptr;
};

static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is cleared from a signal handler");
