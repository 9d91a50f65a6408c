// CTranscodeJob: the engine object for one encode, and the story of the whole pipeline.
//
// One movie in, one MP4 out, on one thread: the caller's (the console's main thread, the
// dialog's encode thread). Each loop iteration (TranscodeLoop.cpp) reads at most one packet:
//
//  input  a file is read by libavformat as it is. A DVD (a folder holding VIDEO_TS, an .iso
//         image, a drive) is read by the disc component: CDvdDisc takes the titles, their cells,
//         chapters and sound streams from the disc's IFO files (libdvdread), CDvdTitleStream
//         reads one title's cells in playing order from the VOB files, and CDiscInput hands
//         those bytes to libavformat's program-stream demuxer through a custom I/O context, as
//         if the title were one .m2p file. Its sound's language goes from the decoder through
//         the job (Configure) to the writer; its chapters begin where the file shows their first
//         pictures (each picture's packet position names its cell, CChapterTimes notes where it
//         is shown), handed to the writer at the end of the run.
//
//  video  CMediaDecoder::ReadAndDecode: libavformat reads the packet; CFrameTiming turns its
//         duration into one or more frame durations (90 kHz, pulldown film at 23.976 fps) in a
//         FIFO; libavcodec decodes; the picture is made upright 8-bit 4:2:0 (dsp/PictureRotation,
//         libswscale for other samplings); an HDR (PQ, HLG) or BT.2020 picture is tone-mapped and
//         gamut-mapped to SDR BT.709 from its own ten bits first (decoder/HdrConversion, hdr/),
//         so that everything after it sees an SDR picture
//      -> interlaced pictures, when deinterlacing is on, through the field stage (FieldStage.cpp,
//         fields/): held a few pictures ahead, their fields matched, 3:2 film rebuilt with its
//         repeated picture left out and its frames given the film's durations (the FIFO's
//         entries retimed and taken out to match), video deinterlaced motion-adaptively
//         (dsp/MotionAdaptiveDeinterlacer), 2:2 film and progressive pictures woven whole
//      -> frame preparation (FramePreparation.cpp): deinterlace (dsp/Deinterlacer, the field
//         blend, for interlaced pictures the stage does not take: a first pass's, and pictures
//         turned on their side), the colour pass (dsp/ColourPass: boost and the output's coding), resize (dsp/PictureResizer),
//         written into x264's input picture
//      -> CH264Encoder::Encode: x264 gives an access unit in decoding order, or none while it
//         holds pictures back
//      -> sample scheduling (SampleScheduling.cpp): duration from the FIFO, rendering offset,
//         sync flag; with B-frames the latest P-frame is held and the B-frames queued
//      -> CMp4Writer: libavformat's mp4 muxer writes the sample.
//  audio  the same ReadAndDecode: libavcodec decodes; CAudioConverter (libswresample) makes
//         interleaved 16-bit samples of the stream's opened layout
//      -> CAudioAlignment: the sound cut or padded to the first picture and at clock seams
//      -> CAacEncoder: FAAC, one AAC frame per EncodePending once a whole frame has gathered
//      -> CMp4Writer: one audio sample per frame; the edit list at close skips the priming.
// At the end Flush drains x264 (Flush until DelayedFrames() is 0) and FAAC, and the writer
// closes the file (the desktop's file is rewritten with the index first). Two-pass encodes run
// the video road once without a file first (RunFirstPass), then again from a new decoder.
//
// Buffers: every buffer belongs to the component that fills it and is reused. A decoded
// picture or audio block is valid until the next ReadAndDecode (the field stage copies the
// pictures it holds into its own, allocated at its first picture); prepared pictures are the
// decoder's, the field stage's or x264's input picture; an access unit lies in x264's buffer
// until the next Encode, so a held P-frame and queued B-frames are copied into the job's own
// buffers (grown when a unit is larger, never per picture); the AAC input waits in the
// encoder's FIFO; the writer hands libavformat the caller's bytes for the length of the write
// call.
//
// Threads: the job's thread runs every component. x264 runs its own frame threads inside
// Encode. Other threads come in only through RequestStop() (or the console's interrupt
// handler, which clears `running` itself), CurrentFps() and ProgressPermille(); what they touch
// is atomic and no lock is taken. The two figures are the job's own copies, updated after every
// packet: no other thread ever reaches a component.
//
// The trace on standard error, one line per event, by prefix: "ffmpeg:", "fps:" and "packet:"
// from the decoder (opening, the pump, the frame timing), "x264:" and "faac:" from the two
// encoders, "mp4:" from the writer, "qlm:" and "sys:" from the job itself (its steps, the audio
// alignment's decisions, the end figures).
//
// Both front ends drive the job in one fixed order:
//   1. construct; CreateComponents();
//   2. hand over the path list (two elements, element 0 the input) and the two settings records;
//   3. OpenInput(); on false the job is not run;
//   4. fill the records with a preset (it reads the opened source);
//   5. Configure();  6. Run();
//   7. CloseComponents(); DestroyComponents(); destroy the job.
// The job owns the four components and the JobOptions record, and refers to the VideoSettings
// and AudioSettings records and the path list that the front end provides.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/EncodingSettings.h"
#include "common/OptimizePass.h"
#include "engine/AudioAlignment.h"
#include "engine/ChapterTimes.h"

// The components stay out of this header: a front end sees the job, not what it is made of.
class CAacEncoder;
class CFieldCadence;
class CH264Encoder;
class CMediaDecoder;
class CMp4Writer;
struct AVFrame;
struct CadenceFrame;
struct x264_picture_t;

class CTranscodeJob {
public:
    // First sizes of the B-frame mode buffers; each grows when a picture needs more.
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
    // Instead of opening: the titles of the DVD that is the input, on the trace. False when the
    // input is no readable DVD.
    [[nodiscard]] bool ListDiscTitles() const;
    // False when a track the input has cannot be written (an encoder refused its settings, the
    // file cannot be created) or the output is one of the inputs: the encode must not start.
    // A refusal leaves the output file untouched.
    [[nodiscard]] bool Configure();
    // False when a first pass was stopped, the second pass's encoder cannot be opened, the
    // input's sound could not be decoded at all (the file then has a silent track), or the run
    // ended before the input did on a failure (EndedByFailure).
    [[nodiscard]] bool Run();
    // True when the input could not be read or decoded on (an I/O error, no memory) or the H.264
    // encoder failed: the file was finished as after a stop, with what came before, and one line
    // of the trace says where it ends.
    bool EndedByFailure() const;
    void RequestStop();
    double CurrentFps();
    std::int32_t ProgressPermille() const;
    // False when the output file is missing or incomplete.
    [[nodiscard]] bool CloseComponents();
    // After CloseComponents: the index could not be moved in front of the media data (no room on
    // the disk for the rewrite); the file is complete, with its index at the end.
    bool OptimizeFailed() const;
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
    // The movie's time scale and the video track's: MPEG's 90 kHz clock, on which the decoder
    // already counts every duration and time stamp.
    static constexpr std::int32_t kTicksPerSecond = 90000;

    [[nodiscard]] bool ConfigureAudioEncoder();
    [[nodiscard]] bool ConfigureVideoEncoder();
    [[nodiscard]] bool CreateOutputFile(bool videoWritable, bool audioWritable);
    void SizeFrameDurationRing();
    [[nodiscard]] bool ReopenForSecondPass();
    [[nodiscard]] bool OpenFurtherInput(const char* path);
    void RunFurtherInputs();
    bool OutputIsAnInput() const;
    bool SoundWasDecoded() const;
    bool CannotGoOn() const;
    bool EndedEarly() const;
    void TraceFailure() const;
    double OutputSeconds() const;
    void PassAudioLanguage();
    void PassChapters();
    void PublishFigures();
    void TakePicture();
    void HandleVideo();
    void RepeatPreviousPicture();
    void StampEncoderPicture(std::int64_t pts);
    std::int64_t DecodedPictureStamp() const;
    // The field stage (FieldStage.cpp) for interlaced pictures.
    bool TakesFieldStage();
    void PushToFieldStage();
    void EncodeFieldStageFrames();
    void EncodeFieldStageFrame(const CadenceFrame& frame);
    void DrainFieldStage();
    void HandleAudio();
    void EncodeAudio(const CAudioAlignment::Block& block);
    void EncodeWaitingAudio();
    void StartAudioAlignment();
    void NotePictureTimes(std::int64_t sourceTime, std::int32_t chapter);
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
    // Pictures handed to the encoder from the first input, in order: also the number of the
    // next one's entry in the decoder's frame durations.
    std::int64_t picturesFromDecoder = 0;
    std::int64_t soundSamples = 0;         // per channel, given to the AAC encoder in this run
    // A DVD title's chapters, placed by its pictures.
    CChapterTimes chapterTimes;
    // Made when the first interlaced picture to deinterlace comes; null until then, and when
    // its pictures could not be allocated (the pictures are then deinterlaced one by one).
    std::unique_ptr<CFieldCadence> fieldStage;
    bool fieldStageRefused = false;
};

static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is cleared from a signal handler");
