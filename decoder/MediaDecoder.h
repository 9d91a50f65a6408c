// CMediaDecoder: the input side of the engine.
//
// One object reads one movie through FFmpeg: libavformat splits it into packets, libavcodec
// decodes them. Opening picks the one video stream and the one audio stream (at most two
// channels) the job uses, opens their decoders and hands the job the stream properties it
// derives the encode from. Every step is traced on the standard error stream.
//
// Life cycle: constructor, Open or OpenInput, OpenCodecs, SetupResize, the packet pump until it
// reports the end, Close, destructor.
//
// The packet pump (ReadAndDecode) reads at most one packet per call and hands out at most one
// picture or one block of audio, which the caller collects before the next call. FFmpeg's
// decoders take packets and give frames on their own schedule; a packet that yields more than
// one picture leaves the extra ones in a small queue, handed out one per call, so none is lost.
// At the end of input the pump drains the video decoder one picture per call, then the audio
// decoder once, then reports IsFinished. Every video packet first goes through the frame timing
// (CFrameTiming), on the 90 kHz clock whatever the container's time base; streams other than
// MPEG-1/2 video are timed by their pictures instead, as each one is handed out. A failed
// OpenInput leaves nothing open, so the same object may be asked to open another file (the
// desktop program lets the user drop another movie).
//
// Every picture handed out is planar 8-bit 4:2:0 at the video size, upright: other sampling and
// deeper colour are converted (keeping the source's range and matrix, see PictureColour.h), HDR
// and BT.2020 pictures are tone-mapped and gamut-mapped to SDR BT.709 from their own bits, and
// a picture with a display rotation of 90, 180 or 270 degrees is turned, so that VideoWidth and
// VideoHeight are the upright size. When no audio stream has one or two channels, the last
// multichannel stream is taken and downmixed to stereo.
//
// Threads: everything runs on the job's thread. The display threads see the progress figures
// only through the copies the job publishes (CTranscodeJob), never the decoder itself.
//
// Its place in the pipeline, who owns which buffer and which thread runs what: the opening
// comment of engine/TranscodeJob.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decoder/AudioConverter.h"
#include "dsp/Deinterlacer.h"
#include "ffmpeg/FfmpegHandles.h"
#include "decoder/FrameTiming.h"
#include "decoder/PictureConformer.h"
#include "dsp/PictureColour.h"
#include "dsp/PictureResizer.h"

class CDiscInput;
class CHdrConversion;

class CMediaDecoder {
public:
    static constexpr int kAudioSampleBufferBytes = 32768;
    // Larger pictures are refused at open, and by the video decoder should the stream announce
    // one later: every picture is held several times over (decoder references, the RGB copy, the
    // deinterlaced and the conformed picture), so a hostile header of 16384 x 16384 would take
    // gigabytes. 8192 x 8192 still passes, far beyond any source the converter meets.
    static constexpr int kLargestPictureSide = 16384;
    static constexpr std::int64_t kLargestPicturePixels = 64LL * 1024 * 1024;

    explicit CMediaDecoder(SharedFrameTiming& sharedTiming = SharedFrameTiming::ProcessWide());
    ~CMediaDecoder();
    CMediaDecoder(const CMediaDecoder&) = delete;
    CMediaDecoder& operator=(const CMediaDecoder&) = delete;

    // Which title of a DVD input to convert (1-based); CDiscInput::kMainTitle, the default, for
    // the main title. Files ignore it.
    static constexpr std::int32_t kMainDiscTitle = 0;
    void SetDiscTitle(std::int32_t number) { discTitle = number; }
    [[nodiscard]] bool Open(const char* const* paths);
    // Lists the titles of the DVD at `path` on the trace without opening anything for decoding;
    // false, saying why, when `path` is no DVD or cannot be read.
    static bool TraceDiscTitles(const char* path);
    [[nodiscard]] bool OpenInput(const char* path);
    [[nodiscard]] bool OpenCodecs();
    [[nodiscard]] std::int32_t SetupResize(int outputWidth, int outputHeight);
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
    // Streams other than MPEG-1/2 video: each picture's duration comes from its own time stamp.
    bool IsPictureTimed() const { return pictureTimed; }
    // The presentation time of the latest picture handed out, 90 kHz (picture-timed streams).
    std::int64_t PictureTicks() const { return previousPictureTicks; }
    // Degrees clockwise the coded pictures are turned to stand upright: 0, 90, 180 or 270.
    std::int32_t Rotation() const { return rotation; }
    // The source's colour primaries and transfer as its stream announces them (FFmpeg's
    // numbers, which are H.264's; 2 when unspecified).
    std::int32_t SourcePrimaries() const { return sourcePrimaries; }
    std::int32_t SourceTransfer() const { return sourceTransfer; }
    // The stream announces HDR (PQ, HLG) or BT.2020 primaries: its pictures are handed out as
    // SDR BT.709, tone-mapped and gamut-mapped (decoder/HdrConversion).
    bool ConvertsToSdr() const;
    // A DVD title's chapter starts on its time line, 90 kHz, as its navigation data gives them;
    // empty for files.
    std::vector<std::int64_t> Chapters() const;
    // The chapter (from 1) of a DVD title that the latest picture handed out comes from, by the
    // cell its packet was read from; 0 for files and when unknown.
    std::int32_t PictureChapter() const { return pictureChapter; }
    // The chosen sound stream's language as the disc gives it (ISO 639-1, "en"); empty for files.
    const std::string& AudioLanguage() const { return audioLanguage; }
    // False when the input could not be read to its end for a reason that spoils the
    // conversion (a DVD title found scrambled part way).
    bool InputReadable() const;
    // Why the input ended before its end, when it did: the file could not be read on (an I/O
    // error of a failing disk) or FFmpeg ran out of memory reading or decoding it. The pump then
    // ends the input there, as at its end, so that what came before is finished. code is 0 when
    // nothing failed: the end of the file, and a truncated or damaged file, end the input as they
    // always have.
    struct Failure {
        int code = 0;                 // FFmpeg's error code
        bool reading = true;          // reading the file, else decoding what was read
        std::int64_t position = 0;    // bytes of the file read by then
        double seconds = 0;           // how far into the input, by its packets' times
    };
    const Failure& InputFailure() const { return failure; }
    // Total samples per channel the audio decoder has delivered so far.
    std::int64_t DecodedAudioSamples() const { return decodedAudioSamples; }

    // Source times, 90 kHz on the input's own clock, kNoTime when the stream gives none: when
    // the latest picture handed out is to be shown, and when the first sample of the latest
    // block of audio is to be heard (after the decoder's own skip of its priming).
    static constexpr std::int64_t kNoTime = INT64_MIN;
    std::int64_t PictureTime() const { return pictureTime; }
    std::int64_t AudioBlockTime() const { return audioBlockTime; }
    // From now on video packets are passed over unread and undecoded, and the video decoder is
    // not drained: the job reads on for sound alone after a stop.
    void SkipVideo() { videoSkipped = true; }

    // The packet pump.
    bool ReadAndDecode();
    std::int32_t GotPicture() const { return gotPicture; }
    // Planar YUV 4:2:0 at the video size, valid until the next ReadAndDecode.
    AVFrame* DecodedPicture() const { return currentPicture; }
    bool IsInterlacedFrame() const;
    // The decoded picture's top field is its first (when it is interlaced).
    bool IsTopFieldFirst() const;
    std::int32_t DecodedAudioBytes() const { return decodedAudioBytes; }
    std::uint8_t* AudioSamples() { return hasAudio ? audioSamples.data() : nullptr; }
    bool IsFinished() const { return finished; }
    std::int64_t PacketPts() const { return packetPts; }
    std::int64_t VideoPacketCount() const { return videoPacketCount; }
    std::int32_t ProgressPermille() const;

    // Picture services, all on pictures of the video size in planar YUV 4:2:0.
    // The coding of the latest picture handed out, and the matrix FromRgb converts with.
    const PictureColour& CurrentColour() const { return currentColour; }
    void SetOutputMatrix(YuvMatrix matrix) { outputMatrix = matrix; }
    YuvMatrix OutputMatrix() const { return outputMatrix; }
    // The current picture's coding is not the output's: it must go through RGB even when
    // the colours are not boosted.
    bool NeedsColourConversion() const;
    AVFrame* DeinterlacedPicture();
    // The picture scaled to the size given to SetupResize; null when that failed.
    AVFrame* ResizePicture(const AVFrame* picture);
    // The same straight into planes of the caller's (the encoder's input picture), which must be
    // `width` x `height`, the size given to SetupResize; false, with nothing written, otherwise.
    [[nodiscard]] bool ResizeInto(const AVFrame* picture, int width, int height, std::uint8_t* const planes[3],
                                  const int strides[3]);
    AVFrame* ToRgb(const AVFrame* picture);
    // Converts the RGB picture back into `picture` and returns it, unless the video decoder
    // still predicts other pictures from it: then the result goes to the output picture, which
    // is returned instead, so that writing never damages the pictures still to be decoded.
    AVFrame* FromRgb(const AVFrame* rgb, AVFrame* picture);
    // Where a converted `picture` goes by FromRgb's rule: the picture itself, or the output
    // picture while the video decoder still predicts from it. Null when there is none.
    AVFrame* ConversionTarget(AVFrame* picture);

    // Frame timing.
    bool TrackPulldown(std::int32_t packetDuration) { return timing.TrackPulldown(packetDuration); }
    void UpdateFrameDuration(std::int32_t frameTicks);
    void AddAudioDuration(std::int64_t ticks) { timing.AddAudioDuration(ticks); }
    std::int64_t NextFrameDuration() { return timing.NextFrameDuration(); }
    // Drops every duration not yet taken: for pictures that are not written (video switched off).
    void DiscardFrameDurations() { timing.DiscardUnread(); }
    void SetFrameDurationCapacity(std::int32_t entries) { timing.SetCapacity(entries); }
    // For pictures held before the encoder and given other times (CFrameTiming).
    std::int64_t FrameEntryTicks(std::int64_t entry) const { return timing.EntryTicks(entry); }
    void RetimeFrameEntry(std::int64_t entry, std::int32_t ticks) { timing.RetimeEntry(entry, ticks); }
    void DropFrameEntry(std::int64_t entry) { timing.DropEntry(entry); }
    const CFrameTiming& Timing() const { return timing; }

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
    int OpenLocalFile(const char* path);
    bool OpenDisc(const char* path);
    void ChooseDiscStreams();
    void ResetPump();
    void ReadPacket();
    void NoteReadEnd(int result);
    void NoteFailure(int code, bool reading);
    void NoteProgress();
    void PumpVideoPacket(const AVStream& stream);
    void PumpAudioPacket(const AVStream& stream);
    bool DecodeVideo();
    bool DecodeAudio();
    int SendVideoPacket();
    void CollectPictures();
    bool HandOutPicture();
    AVFrame* ConformedPicture(AVFrame* picture);
    AVFrame* OutputPicture();
    AVFrame* ConvertedTo420(const AVFrame& picture);
    AVFrame* SdrPicture(const AVFrame& picture);
    AVFrame* Rotated(const AVFrame& picture);
    PictureColour ColourOf(const AVFrame& picture) const;
    void TimePicture(const AVFrame& picture);
    void TimeLastPicture();
    std::int64_t LongestLastPicture() const;
    void SetUpTiming(AVStream& stream);
    void ReadRotation(const AVStream& stream);
    AVFrame* FreeHeldPicture();
    bool CollectAudio(std::size_t& used, int& decodeError);
    std::int64_t VideoTicks(std::int64_t duration, const AVStream& stream);
    std::int64_t CarriedTicks(std::int64_t exactTicksTimesDen);
    void ChooseStreams();
    bool SetUpVideoStream(AVStream& stream);
    bool SetUpAudioStream(const AVStream& stream);
    static StreamClock ClockOf(const AVStream& stream);
    static bool IsUsableVideo(const AVStream& stream);
    static bool IsUsableAudio(const AVStream& stream);
    static void TracePassedOver(const AVStream& stream);
    std::int32_t UsableOr(std::int32_t usable, std::int32_t unusable) const;
    static AVRational FrameDurationOf(AVFormatContext& format, AVStream& stream);
    static AVRational NominalFrameDurationOf(AVFormatContext& format, AVStream& stream);
    static bool IsNtscRate(AVFormatContext& format, AVStream& stream);

    const char* const* pathList = nullptr;
    std::int32_t discTitle = kMainDiscTitle;
    // Declared before the format context, which reads through it and must go first.
    std::unique_ptr<CDiscInput> discInput;
    FormatContextPtr formatContext;
    CodecContextPtr videoCodecContext;
    const AVCodec* videoDecoder = nullptr;
    FramePtr decodedPicture;
    FramePtr outputPicture;
    FramePtr resizedPicture;
    std::int32_t resizedWidth = 0;
    std::int32_t resizedHeight = 0;
    FramePtr rgbPicture;
    CodecContextPtr audioCodecContext;
    const AVCodec* audioDecoder = nullptr;
    std::vector<std::uint8_t> audioSamples;
    CPictureResizer resizer;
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
    std::int32_t audioChannels = 0;      // as handed on: a downmixed stream gives 2
    std::string audioLanguage;
    std::int32_t codedWidth = 0;         // as the decoder gives the pictures, before turning
    std::int32_t codedHeight = 0;
    std::int32_t rotation = 0;
    std::int32_t sourcePrimaries = AVCOL_PRI_UNSPECIFIED;
    std::int32_t sourceTransfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace streamMatrix = AVCOL_SPC_UNSPECIFIED;
    StreamClock videoClock;
    StreamClock audioClock;
    AVRational frameDuration{0, 1};     // length of one frame in seconds

    // The packet pump. A pending count is the part of the current packet its decoder has not
    // taken yet; it never exceeds the packet's size.
    PacketPtr currentPacket;
    std::int32_t videoBytesPending = 0;
    std::int32_t audioBytesPending = 0;
    std::int32_t gotPicture = 0;
    std::int32_t decodedAudioBytes = 0;
    bool finished = false;
    bool endOfInput = false;
    bool videoDrained = false;
    bool audioDrained = false;
    bool videoFlushSent = false;
    bool audioFlushSent = false;
    std::int64_t packetPts = 0;
    std::int64_t videoRunningTicks = 0;  // the video stream's running decode time stamp, 90 kHz
    std::int64_t nominalTickRemainder = 0;  // of nominal frames, in 1/(90000 x frame duration den)
    AVFrame* currentPicture = nullptr;  // decodedPicture, or its conformed copy
    PictureColour currentColour;
    YuvMatrix outputMatrix = YuvMatrix::Bt601;
    FramePtr conformedPicture;          // for decoders whose output is not 4:2:0 at the coded size
    std::unique_ptr<CHdrConversion> hdrConversion;
    CPictureConformer conformer;
    FramePtr rotatedPicture;
    // Picture timing: the previous picture's time and its own duration, 90 kHz.
    bool pictureTimed = false;
    bool anyPictureTimed = false;
    std::int64_t previousPictureTicks = 0;
    std::int64_t previousPictureDuration = 0;
    std::int64_t decodedAudioSamples = 0;
    std::int64_t pictureTime = kNoTime;
    std::int32_t pictureChapter = 0;
    std::int64_t audioBlockTime = kNoTime;
    bool videoSkipped = false;
    FramePtr audioFrame;
    CAudioConverter audioConverter;
    // Pictures the video decoder gave beyond one per packet, oldest first, as a ring.
    std::vector<FramePtr> heldPictures;
    std::size_t heldFirst = 0;
    std::size_t heldCount = 0;
    CDeinterlacer deinterlacer;
    ScalerPtr toRgbConverter;
    PictureColour toRgbColour;          // what toRgbConverter was set up for
    CFrameTiming timing;

    // The progress figures. The decode time stamp is in the followed stream's time
    // base, whichever stream the packet belongs to.
    std::int64_t currentPacketDts = 0;
    std::int64_t progressEnd = 0;   // start time + duration of the stream progress follows
    // When no stream can tell its length: the container's duration (microseconds), else the
    // file's size, against the position reached in it.
    std::int64_t containerDuration = 0;
    std::int64_t containerTime = 0;
    std::int64_t fileSize = 0;
    std::int64_t filePosition = 0;
    std::int64_t videoPacketCount = 0;
    Failure failure;
};
