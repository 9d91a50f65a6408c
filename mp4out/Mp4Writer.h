// CMp4Writer: writes the output MP4 file, one H.264 track and one AAC track, with the
// durations, rendering offsets and sync flags the engine computes, and running totals for
// its trace.
//
// The file is written by libavformat's mp4 muxer. The muxer needs every stream before it writes
// the file header, while the engine adds tracks one call at a time, so the tracks are collected
// first and the header goes out with the first sample (or at Close for a file without samples).
// The muxer derives each sample's duration from the next sample's decode time; the writer keeps
// the running decode time of each track itself (the sum of the durations written, start delay
// included) and hands it over with every sample, so each duration in the file is exactly the
// one the write call was given, zero included.
//
// Calling order: constructor; Reset; Create; SetTimeScale; SetStartDelay; AddVideoTrack,
// SetSampleAspectRatio, AddSps, AddPps for a video input; the AAC configuration into the two
// slots, then AddAudioTrack for an audio input; SetAudioLanguage for a DVD title (before the first
// sample); the sample writes in any interleaving; SetAudioEditList and SetChapters; Close;
// destructor. One thread.
//
// Chapters go to the muxer at Close, just before the file's index, when the movie's end is known
// (Mp4Chapters.h); a file without them, and without a language, is byte for byte the one
// written before either call existed.
//
// The audio track carries an edit list that skips the AAC encoder's priming (Mp4EditList.h);
// the video track has none: its first picture is shown at time 0 by its own timing.
//
// Failures of libavformat are reported on standard error, one line each, and the writer goes on
// with the next call; Close reports a file that is not complete and then returns false. A file
// whose index could not be written whole (a disk that filled up) is cut back to its media data,
// so that no player takes a half-written index for the movie; a file removed while it was
// written (its folder deleted) is reported as gone.
//
// Its place in the pipeline, who owns which buffer and which thread runs what: the opening
// comment of engine/TranscodeJob.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/OptimizePass.h"
#include "ffmpeg/FfmpegHandles.h"

class CMp4Writer {
public:
    using OptimizePass = ::OptimizePass;

    CMp4Writer() = default;
    ~CMp4Writer();
    CMp4Writer(const CMp4Writer&) = delete;
    CMp4Writer& operator=(const CMp4Writer&) = delete;

    // The defaults for a new file. The desktop program asks for the optimise pass at close (the
    // index moved in front of the media data); the console program never does.
    bool Reset(OptimizePass pass = OptimizePass::AtClose);
    // Creates the file at once, so that a path that cannot be written is reported here. Always
    // true; on failure the writer has no file and every later call does nothing.
    bool Create(const std::string& path);
    bool SetTimeScale(std::int32_t ticksPerSecond);
    // A one-shot addition to the duration of the next video sample, in tenths of a second.
    bool SetStartDelay(std::int32_t tenths);

    // False, with nothing done, without an SPS record (at least 4 bytes); false also when the
    // track cannot be added (no file, or samples already written).
    [[nodiscard]] bool AddVideoTrack(const std::uint8_t* sps, std::int32_t spsSize, std::int32_t width,
                                     std::int32_t height, std::int32_t mediaTimeScale);
    // The shape of the stored pixels, for players that take it from the container rather than
    // from the SPS. Square pixels (and a ratio with a zero or negative term) leave the file
    // without a pixel aspect box, as before; false without a video track or after the first
    // sample.
    [[nodiscard]] bool SetSampleAspectRatio(std::int32_t width, std::int32_t height);
    [[nodiscard]] bool AddSps(const std::uint8_t* data, std::int32_t size);
    [[nodiscard]] bool AddPps(const std::uint8_t* data, std::int32_t size);
    // The slots the AAC encoder fills with its AudioSpecificConfig; the bytes stay the encoder's
    // and are copied by AddAudioTrack.
    unsigned char** AudioConfigData() { return &audioConfigData; }
    unsigned long* AudioConfigSize() { return &audioConfigSize; }
    // The media time scale is the sample rate. False when the track cannot be added.
    [[nodiscard]] bool AddAudioTrack(std::int32_t sampleRate);

    // Chapter starts on the output's time line, 90 kHz ticks, ascending, the first normally 0
    // (another first start is written as 0). Written as MP4 chapters named "Chapter 1",
    // "Chapter 2", ... (Mp4Chapters.h) at Close; the last ends where the movie ends, and chapters
    // that start at or behind it (a movie stopped early) or last no time are left out. Any time
    // before Close, so that the chapters can follow the pictures; a later call replaces an
    // earlier one. False, with nothing kept, without a file, or for times that go back or are
    // negative; an earlier call's chapters then stay. An empty list: no chapters.
    [[nodiscard]] bool SetChapters(const std::vector<std::int64_t>& startTicks);
    // The ISO 639-2/T code of the audio track's language ("eng", "jpn"), written into the audio
    // track's media header. False for an empty code or one that is not three lowercase letters,
    // after the first sample and without a file; the track then keeps what an earlier call set,
    // or stays undetermined ("und") as without the call.
    [[nodiscard]] bool SetAudioLanguage(const std::string& code);

    // B-frames: rendering offset 0, never a sync sample, not counted in the video total.
    [[nodiscard]] bool WriteVideoSample(const std::uint8_t* data, std::int64_t size, std::int64_t duration);
    // Pictures without B-frame mode: rendering offset 0.
    [[nodiscard]] bool WriteVideoFrame(const std::uint8_t* data, std::int64_t size, std::int64_t duration, bool sync);
    // I, IDR and P pictures in B-frame mode.
    [[nodiscard]] bool WriteReorderedVideoSample(const std::uint8_t* data, std::int64_t size, std::int64_t duration,
                                                 std::int32_t renderingOffset, bool sync);
    // Every AAC frame is a random-access point, so audio samples are all sync samples.
    [[nodiscard]] bool WriteAudioSample(const std::uint8_t* data, std::int64_t size, std::int64_t duration);
    // The part of the decoded sound players present, in samples: from the first sample after
    // the encoder's priming, as long as the real sound. Written into the file at Close; without
    // it the audio track has no edit list.
    bool SetAudioEditList(std::int64_t primingSamples, std::int64_t presentedSamples);

    // Rewrites the closed file with its index in front of the media data, through a temporary
    // file named after the output with ".tmp" appended. When the rewrite fails the file as
    // written is put back under its own name; when even that fails it stays in the temporary
    // file.
    [[nodiscard]] bool Optimize();
    // Prints the totals, finishes the file and optimises it when asked to. False when the file
    // is missing or incomplete, or when the optimise pass left it in the temporary file.
    [[nodiscard]] bool Close();

    bool HasFile() const { return output != nullptr; }
    // After Close: the optimise pass was asked for and failed (no room for the second copy), so
    // the file, complete, keeps its index at the end.
    bool OptimizeFailed() const { return optimizeFailed; }
    // True once the file refuses every write (a full disk, an I/O error): nothing written from
    // now on reaches it, and Close will report it incomplete.
    bool CannotWrite() const;
    // Where the video track's samples end: the sum of every video sample's duration, B-frames
    // and the start delay included, in the track's ticks.
    std::int64_t VideoDecodeEnd() const { return videoTrack.nextDts; }
    std::int64_t FailedWrites() const { return failedWrites; }

private:
    struct Track {
        int streamIndex = -1;
        AVRational timeBase{0, 1};
        std::int64_t nextDts = 0;   // sum of the durations written so far, in the track's ticks
    };

    [[nodiscard]] bool AddStream(AVMediaType type, const char* what, Track& track);
    [[nodiscard]] bool WriteHeaderOnce();
    [[nodiscard]] bool WriteSample(Track& track, const char* what, const std::uint8_t* data, std::int64_t size,
                                   std::int64_t duration, std::int64_t renderingOffset, bool sync);
    std::int64_t WithStartDelay(std::int64_t duration);
    [[nodiscard]] bool FinishFile();
    void CutBackTo(std::int64_t mediaEnd) const;
    void NoteFileIdentity();
    bool StillInPlace() const;
    void TraceCloseError(bool finished, bool inPlace) const;
    void PutEditList();
    [[nodiscard]] bool AddChaptersBeforeTrailer();
    std::int64_t MovieEndTicks() const;
    DictionaryPtr MuxerOptions() const;

    OutputContextPtr output;
    Track videoTrack;
    Track audioTrack;
    std::string path;
    std::int32_t timeScale = 0;
    std::int32_t pendingStartDelay = 0;
    unsigned char* audioConfigData = nullptr;
    unsigned long audioConfigSize = 0;
    bool optimizeAtClose = false;
    bool hasVideo = false;
    bool hasAudio = false;
    std::int64_t videoDurationTotal = 0;
    std::int64_t audioDurationTotal = 0;
    std::int64_t audioPrimingSamples = 0;
    std::int64_t audioPresentedSamples = 0;
    std::vector<std::int64_t> chapterStarts;   // 90 kHz ticks
    std::string audioLanguage;                  // empty: undetermined

    std::vector<std::uint8_t> videoSps;
    std::vector<std::uint8_t> videoPps;
    std::int32_t videoMediaTimeScale = 0;
    PacketPtr packet;               // one packet shell, reused for every sample
    bool createCalled = false;
    bool fileCreated = false;
    bool headerWritten = false;
    bool headerFailed = false;
    std::int64_t failedWrites = 0;
    bool lastWriteFailed = false;
    int firstWriteError = 0;        // FFmpeg's code for the first write the file refused
    // The file as created, to tell at Close whether the path still names it.
    std::uint64_t fileDevice = 0;
    std::uint64_t fileInode = 0;
    std::int64_t samplesWritten = 0;
    bool leftInTemporaryFile = false;   // a failed optimise pass could not put the file back
    bool optimizeFailed = false;
};
