// CMediaDecoder: the input side of the engine.
//
// One object reads one movie through FFmpeg: libavformat splits it into packets, libavcodec
// decodes them. Opening picks the one video stream and the one audio stream (at most two
// channels) the job uses, opens their decoders and hands the job the stream properties it
// derives the encode from. Every step is traced on the standard error stream.
//
// Life cycle: constructor, Open or OpenInput, OpenCodecs, SetupResize, the packet pump until it
// reports the end, Close, destructor. A failed OpenInput leaves nothing open, so the same object
// may be asked to open another file (the desktop program lets the user drop another movie).
//
// Threads: everything runs on the job's thread except VideoPacketCount and ProgressPermille,
// which display threads read while the job runs; the figures behind them are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "decoder/FfmpegHandles.h"

class CMediaDecoder {
public:
    static constexpr int kAudioSampleBufferBytes = 32768;

    CMediaDecoder();
    ~CMediaDecoder();
    CMediaDecoder(const CMediaDecoder&) = delete;
    CMediaDecoder& operator=(const CMediaDecoder&) = delete;

    bool Open(const char* const* paths);
    bool OpenInput(const char* path);
    bool OpenCodecs();
    std::int32_t SetupResize(int outputWidth, int outputHeight);
    bool Close();

    bool HasVideo() const { return hasVideo; }
    bool HasAudio() const { return hasAudio; }
    std::int32_t VideoWidth() const { return hasVideo ? videoWidth : 0; }
    std::int32_t VideoHeight() const { return hasVideo ? videoHeight : 0; }
    std::int32_t TimeBaseNum() const { return hasVideo ? frameDuration.num : 0; }
    std::int32_t TimeBaseDen() const { return hasVideo ? frameDuration.den : 0; }
    std::int32_t AspectNum() const { return aspectNum; }
    std::int32_t AspectDen() const { return aspectDen; }
    std::int32_t AudioSampleRate() const { return hasAudio ? audioSampleRate : 0; }
    std::int32_t AudioChannels() const { return hasAudio ? audioChannels : 0; }

    std::int64_t VideoPacketCount() const { return videoPacketCount.load(std::memory_order_relaxed); }
    std::int32_t ProgressPermille() const;

private:
    // What the decoder keeps of a selected stream. The running decode time stamp is the time
    // stamp the demuxer expects for the stream's next packet; FFmpeg no longer exposes it, so
    // the object keeps it itself from the packets it reads.
    struct StreamClock {
        std::int64_t startTime = 0;     // stream time base; 0 when the demuxer gives none
        std::int64_t duration = 0;      // as the demuxer reports it
        std::int64_t runningDts = 0;
    };

    void ReleaseInput();
    void ChooseStreams();
    bool SetUpVideoStream(const AVStream& stream);
    bool SetUpAudioStream(const AVStream& stream);
    static StreamClock ClockOf(const AVStream& stream);
    static AVRational FrameDurationOf(const AVStream& stream);

    const char* const* pathList = nullptr;
    FormatContextPtr formatContext;
    CodecContextPtr videoCodecContext;
    const AVCodec* videoDecoder = nullptr;
    FramePtr decodedPicture;
    FramePtr outputPicture;
    FramePtr resizedPicture;
    FramePtr rgbPicture;
    CodecContextPtr audioCodecContext;
    const AVCodec* audioDecoder = nullptr;
    std::vector<std::uint8_t> audioSamples;
    ScalerPtr pictureResampler;
    std::int32_t videoStreamIndex = -1;
    std::int32_t audioStreamIndex = -1;
    bool hasVideo = false;
    bool hasAudio = false;
    std::int32_t aspectNum = 0;
    std::int32_t aspectDen = 0;

    // Stream properties as the demuxer reported them at open; they stay readable after Close.
    std::int32_t videoWidth = 0;
    std::int32_t videoHeight = 0;
    std::int32_t audioSampleRate = 0;
    std::int32_t audioChannels = 0;
    StreamClock videoClock;
    StreamClock audioClock;
    AVRational frameDuration{0, 1};     // length of one frame in seconds

    // Packet pump and frame timing figures reported by Close and read by display threads.
    std::atomic<std::int64_t> currentPacketDts{0};
    std::atomic<std::int64_t> progressEnd{0};   // start time + duration of the stream progress follows
    std::atomic<std::int64_t> videoPacketCount{0};
    std::int64_t outputTotal = 0;
    std::int64_t audioTotal = 0;
};
