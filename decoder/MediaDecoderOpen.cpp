// CMediaDecoder: opening an input, choosing its streams, opening their decoders, the picture
// resizer set-up and closing.
#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/display.h>
}

#include "decoder/MediaDecoder.h"
#include "common/FileUrl.h"
#include "decoder/DiscInput.h"
#include "decoder/HdrConversion.h"
#include "disc/DiscPath.h"
#include "common/Trace.h"
#include "ffmpeg/FfmpegError.h"
#include "ffmpeg/ColourTags.h"

namespace {

bool IsAcceptablePictureSize(int width, int height)
{
    return width <= CMediaDecoder::kLargestPictureSide && height <= CMediaDecoder::kLargestPictureSide &&
           static_cast<std::int64_t>(width) * height <= CMediaDecoder::kLargestPicturePixels;
}

std::int64_t KnownOrZero(std::int64_t value)
{
    return value == AV_NOPTS_VALUE ? 0 : value;
}

bool IsValid(AVRational rate)
{
    return rate.num > 0 && rate.den > 0;
}

// A codec context filled from the stream's parameters, ready to be opened with the decoder.
CodecContextPtr ContextFor(const AVStream& stream, const AVCodec* decoder)
{
    CodecContextPtr context(avcodec_alloc_context3(decoder));
    if (!context || avcodec_parameters_to_context(context.get(), stream.codecpar) < 0)
        return nullptr;
    context->pkt_timebase = stream.time_base;
    return context;
}

}  // namespace

bool CMediaDecoder::Open(const char* const* paths)
{
    pathList = paths;
    return OpenInput(paths ? paths[0] : nullptr);
}

bool CMediaDecoder::OpenInput(const char* path)
{
    // A previous attempt on this object may have failed half-way: start from nothing.
    ReleaseInput();

    if (!path) {
        Trace("Couldn't open input file: %s\n", "");
        return false;
    }
    if (IsDiscPath(path)) {
        if (!OpenDisc(path)) {
            ReleaseInput();
            return false;
        }
    } else if (const int opened = OpenLocalFile(path); opened != 0) {
        Trace("Couldn't open input file: %s: %s\n", path, FfmpegErrorText(opened).text);
        return false;
    }

    const int found = avformat_find_stream_info(formatContext.get(), nullptr);
    if (discInput->IsOpen() && discInput->IsScrambled()) {
        TraceScrambled(discInput->Title());
        ReleaseInput();
        return false;
    }
    if (found < 0) {
        Trace("ffmpeg: cannot read the stream information of %s: %s\n", path, FfmpegErrorText(found).text);
        ReleaseInput();
        return false;
    }
    // A title's own time stamps restart from cell to cell; its navigation data knows its length.
    if (discInput->IsOpen())
        formatContext->duration = av_rescale(discInput->Title().ticks, AV_TIME_BASE, 90000);
    av_dump_format(formatContext.get(), 0, path, 0);

    if (discInput->IsOpen())
        ChooseDiscStreams();
    else
        ChooseStreams();
    if (videoStreamIndex < 0) {
        Trace("ffmpeg: video codec is unknown\n");
    } else if (!SetUpVideoStream(*formatContext->streams[videoStreamIndex])) {
        ReleaseInput();
        return false;
    }

    if (audioStreamIndex < 0) {
        Trace("ffmpeg: audio codec is unknown\n");
        ReleaseInput();
        return false;
    }
    if (!SetUpAudioStream(*formatContext->streams[audioStreamIndex])) {
        ReleaseInput();
        return false;
    }

    const StreamClock& followed = hasVideo ? videoClock : audioClock;
    // A stream that does not tell its length (Matroska's) gives no end to count towards.
    progressEnd = followed.duration > 0 ? followed.startTime + followed.duration : 0;
    containerDuration = formatContext->duration > 0 ? formatContext->duration : 0;
    const std::int64_t size = formatContext->pb ? avio_size(formatContext->pb) : 0;
    fileSize = size > 0 ? size : 0;
    Trace("ffmpeg: parsing media OK\n");
    return true;
}

// A DVD's title through the disc reader, read by the program-stream demuxer.
bool CMediaDecoder::OpenDisc(const char* path)
{
    if (!discInput->Open(path, discTitle))
        return false;
    const int opened = discInput->OpenDemuxer(formatContext, path);
    if (opened == 0)
        return true;
    if (discInput->IsScrambled())
        TraceScrambled(discInput->Title());
    else
        Trace("Couldn't open input file: %s: %s\n", path, FfmpegErrorText(opened).text);
    return false;
}

// The input is always the local file of that name: "pipe:0", "concat:a|b" or "http://..." are
// names like any other, and a playlist or a reference file in the input may only lead to further
// local files. Gives 0, or FFmpeg's error code.
int CMediaDecoder::OpenLocalFile(const char* path)
{
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* opened = nullptr;
    const int result = avformat_open_input(&opened, FileUrl(path).c_str(), nullptr, &options);
    const DictionaryPtr notTaken(options);
    if (result != 0)
        return result;
    formatContext.reset(opened);
    return 0;
}

// The last video stream and the last audio stream of at most two channels win; subtitles, data
// and cover pictures are ignored. A stream whose parameters the probing did not find (a sound
// stream that begins late in a program stream) could not be encoded: it is passed over for the
// others, and taken only when there is no other, to be refused with its reason. Without any
// audio of one or two channels the last multichannel stream is taken (a DVD's 5.1 sound) and
// downmixed.
void CMediaDecoder::ChooseStreams()
{
    std::int32_t multichannel = -1;
    std::int32_t unusableVideo = -1;
    std::int32_t unusableAudio = -1;
    for (unsigned i = 0; i < formatContext->nb_streams; ++i) {
        const AVStream& stream = *formatContext->streams[i];
        const AVCodecParameters& parameters = *stream.codecpar;
        const auto index = static_cast<std::int32_t>(i);
        if (parameters.codec_type == AVMEDIA_TYPE_VIDEO && !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC))
            (IsUsableVideo(stream) ? videoStreamIndex : unusableVideo) = index;
        else if (parameters.codec_type == AVMEDIA_TYPE_AUDIO && !IsUsableAudio(stream))
            unusableAudio = index;
        else if (parameters.codec_type == AVMEDIA_TYPE_AUDIO)
            (parameters.ch_layout.nb_channels <= 2 ? audioStreamIndex : multichannel) = index;
    }
    if (audioStreamIndex < 0 && multichannel >= 0) {
        audioStreamIndex = multichannel;
        Trace("ffmpeg: no mono or stereo sound, the %d-channel stream %d is downmixed to stereo\n",
              formatContext->streams[multichannel]->codecpar->ch_layout.nb_channels, multichannel);
    }
    videoStreamIndex = UsableOr(videoStreamIndex, unusableVideo);
    audioStreamIndex = UsableOr(audioStreamIndex, unusableAudio);
}

// The usable stream, saying which one was passed over for it; without one, the unusable stream.
std::int32_t CMediaDecoder::UsableOr(std::int32_t usable, std::int32_t unusable) const
{
    if (usable < 0)
        return unusable;
    if (unusable >= 0)
        TracePassedOver(*formatContext->streams[unusable]);
    return usable;
}

// A DVD title: only the streams its navigation data lists. Its pictures, and of its sound the
// first stream it lists whose parameters are known: discs put the main language first and
// commentaries after it. Multichannel sound is downmixed as for files.
void CMediaDecoder::ChooseDiscStreams()
{
    const DvdTitle& title = discInput->Title();
    const auto indexOf = [this](std::int32_t id, bool (*usable)(const AVStream&)) {
        for (unsigned i = 0; i < formatContext->nb_streams; ++i) {
            if (formatContext->streams[i]->id == id && usable(*formatContext->streams[i]))
                return static_cast<std::int32_t>(i);
        }
        return -1;
    };
    // Pictures whose size the probing did not find are refused with that reason, not left out.
    videoStreamIndex = indexOf(kDvdVideoStreamId, IsUsableVideo);
    if (videoStreamIndex < 0)
        videoStreamIndex = indexOf(kDvdVideoStreamId, [](const AVStream& stream) {
            return stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        });
    for (const DvdAudioStream& listed : title.audioStreams) {
        audioStreamIndex = indexOf(listed.streamId, IsUsableAudio);
        if (audioStreamIndex >= 0) {
            audioLanguage = listed.language;
            Trace("dvd: sound: stream 0x%x (%s %s, %d channels), the title's first readable one\n", listed.streamId,
                  listed.language.empty() ? "--" : listed.language.c_str(), listed.format.c_str(),
                  formatContext->streams[audioStreamIndex]->codecpar->ch_layout.nb_channels);
            break;
        }
        Trace("dvd: sound stream 0x%x (%s) is listed but cannot be read, the next one is tried\n", listed.streamId,
              listed.format.c_str());
    }
}

// Says why a picture or sound stream is not taken.
void CMediaDecoder::TracePassedOver(const AVStream& stream)
{
    const AVCodecParameters& parameters = *stream.codecpar;
    if (parameters.codec_type == AVMEDIA_TYPE_AUDIO)
        Trace("ffmpeg: audio stream %d (%s) passed over: its parameters are unknown (%d channels, %d Hz)\n",
              stream.index, avcodec_get_name(parameters.codec_id), parameters.ch_layout.nb_channels,
              parameters.sample_rate);
    else
        Trace("ffmpeg: video stream %d (%s) passed over: its picture size is unknown\n", stream.index,
              avcodec_get_name(parameters.codec_id));
}

bool CMediaDecoder::IsUsableVideo(const AVStream& stream)
{
    const AVCodecParameters& parameters = *stream.codecpar;
    return parameters.codec_type == AVMEDIA_TYPE_VIDEO && !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC) &&
           parameters.width > 0 && parameters.height > 0;
}

bool CMediaDecoder::IsUsableAudio(const AVStream& stream)
{
    const AVCodecParameters& parameters = *stream.codecpar;
    return parameters.codec_type == AVMEDIA_TYPE_AUDIO && parameters.sample_rate > 0 &&
           parameters.ch_layout.nb_channels > 0;
}

bool CMediaDecoder::SetUpVideoStream(AVStream& stream)
{
    videoDecoder = avcodec_find_decoder(stream.codecpar->codec_id);
    if (!videoDecoder) {
        Trace("ffmpeg: error: no decoder for the video codec %s\n",
              avcodec_get_name(stream.codecpar->codec_id));
        return false;
    }
    videoCodecContext = ContextFor(stream, videoDecoder);
    if (!videoCodecContext) {
        Trace("ffmpeg: out of memory for the video decoder\n");
        return false;
    }
    // FFmpeg leaves the size at 0 when it refused the one the stream announces.
    if (videoCodecContext->width <= 0 || videoCodecContext->height <= 0) {
        Trace("ffmpeg: the video stream has no usable picture size\n");
        return false;
    }
    if (!IsAcceptablePictureSize(videoCodecContext->width, videoCodecContext->height)) {
        Trace("ffmpeg: the picture size %d x %d is too large\n", videoCodecContext->width,
              videoCodecContext->height);
        return false;
    }
    // The decoder then refuses a larger picture announced later in the stream.
    videoCodecContext->max_pixels = kLargestPicturePixels;
    hasVideo = true;
    codedWidth = videoWidth = videoCodecContext->width;
    codedHeight = videoHeight = videoCodecContext->height;
    aspectNum = videoCodecContext->sample_aspect_ratio.num;
    aspectDen = videoCodecContext->sample_aspect_ratio.den;
    ReadRotation(stream);
    if (rotation == 90 || rotation == 270) {
        std::swap(videoWidth, videoHeight);
        std::swap(aspectNum, aspectDen);
    }
    sourcePrimaries = KnownPrimaries(stream.codecpar->color_primaries);
    sourceTransfer = KnownTransfer(stream.codecpar->color_trc);
    streamMatrix = KnownSpace(stream.codecpar->color_space);
    hdrConversion->ReadStream(stream);
    SetUpTiming(stream);
    videoClock = ClockOf(stream);

    Trace("width x height: %d x %d\n", videoWidth, videoHeight);
    Trace("asX x asY: %d x %d\n", aspectNum, aspectDen);
    Trace("fps: den %d / num %d\n", frameDuration.den, frameDuration.num);
    Trace("ffmpeg: video dts %lld cur dts %lld\n", static_cast<long long>(videoClock.duration),
          static_cast<long long>(videoClock.runningDts));
    Trace("ffmpeg: video start time %lld\n", static_cast<long long>(videoClock.startTime));
    return true;
}

bool CMediaDecoder::SetUpAudioStream(const AVStream& stream)
{
    audioDecoder = avcodec_find_decoder(stream.codecpar->codec_id);
    if (!audioDecoder) {
        Trace("ffmpeg: error: no decoder for the audio codec %s\n",
              avcodec_get_name(stream.codecpar->codec_id));
        return false;
    }
    audioCodecContext = ContextFor(stream, audioDecoder);
    if (!audioCodecContext) {
        Trace("ffmpeg: out of memory for the audio decoder\n");
        return false;
    }
    audioSampleRate = audioCodecContext->sample_rate;
    audioChannels = std::min(audioCodecContext->ch_layout.nb_channels, 2);
    audioClock = ClockOf(stream);
    Trace("ffmpeg: audio dts %lld\n", static_cast<long long>(audioClock.duration));
    Trace("ffmpeg: audio start time %lld\n", static_cast<long long>(audioClock.startTime));
    hasAudio = audioDecoder != nullptr;
    return true;
}

// Before the first packet is read the demuxer expects the stream to begin at its start time.
CMediaDecoder::StreamClock CMediaDecoder::ClockOf(const AVStream& stream)
{
    StreamClock clock;
    clock.startTime = KnownOrZero(stream.start_time);
    clock.duration = KnownOrZero(stream.duration);
    clock.runningDts = clock.startTime;
    return clock;
}

// The length of one frame: the inverse of FFmpeg's frame rate guess (1001/30000 for NTSC, also
// for soft-pulldown film, and 1/25 for PAL), else of the stream's average and base rates. The
// codec context's time base is no help, it counts fields for MPEG-2.
AVRational CMediaDecoder::FrameDurationOf(AVFormatContext& format, AVStream& stream)
{
    AVRational rate = av_guess_frame_rate(&format, &stream, nullptr);
    if (!IsValid(rate))
        rate = stream.avg_frame_rate;
    if (!IsValid(rate))
        rate = stream.r_frame_rate;
    if (!IsValid(rate))
        rate = AVRational{30000, 1001};
    AVRational duration{rate.den, rate.num};
    av_reduce(&duration.num, &duration.den, duration.num, duration.den, INT32_MAX);
    return duration;
}

// MPEG-1/2 video keeps the packet timing with its pulldown detection, on the frame rate the
// sequence header announces. Every other stream is timed by its pictures, on its average rate.
void CMediaDecoder::SetUpTiming(AVStream& stream)
{
    const AVCodecID codec = stream.codecpar->codec_id;
    pictureTimed = codec != AV_CODEC_ID_MPEG1VIDEO && codec != AV_CODEC_ID_MPEG2VIDEO;
    frameDuration =
        pictureTimed ? NominalFrameDurationOf(*formatContext, stream) : FrameDurationOf(*formatContext, stream);
    timing.AllowPulldown(!pictureTimed && IsNtscRate(*formatContext, stream));
    timing.SetNominalFrame(90000LL * frameDuration.num, frameDuration.den);
}

// The average rate tells a variable-rate source's pace (its base rate is often a fine time
// grid, 90000 or 1000 per second); the base rate stands in when there is no average. A rate
// below 0.1 fps (a picture every ten seconds) or above 1000 fps is no pace but a broken header.
AVRational CMediaDecoder::NominalFrameDurationOf(AVFormatContext& format, AVStream& stream)
{
    const auto plausible = [](AVRational rate) { return IsValid(rate) && av_q2d(rate) >= 0.1 && av_q2d(rate) <= 1000; };
    const AVRational rate = plausible(stream.avg_frame_rate) ? stream.avg_frame_rate : stream.r_frame_rate;
    if (!plausible(rate))
        return FrameDurationOf(format, stream);
    AVRational duration{rate.den, rate.num};
    // Small enough terms for the encoder's integer arithmetic (IDR distance).
    av_reduce(&duration.num, &duration.den, duration.num, duration.den, 1 << 20);
    return duration;
}

// The display matrix says how far to turn the coded picture; flips are not followed.
void CMediaDecoder::ReadRotation(const AVStream& stream)
{
    rotation = 0;
    const auto* matrix = reinterpret_cast<const std::int32_t*>(
        av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix)
        return;
    const double counterClockwise = av_display_rotation_get(matrix);
    if (std::isnan(counterClockwise))
        return;
    const long quarterTurns = std::lround(-counterClockwise / 90.0);
    rotation = static_cast<std::int32_t>(((quarterTurns % 4) + 4) % 4 * 90);
    if (rotation != 0)
        Trace("ffmpeg: pictures are turned %d degrees clockwise to stand upright\n", rotation);
}

// Soft-pulldown film is carried at the NTSC rate that its sequence header announces; film at
// its own 24000/1001 or PAL at 25 is not. The stream's base rate is no guide: FFmpeg reports
// the field rate, 60000/1001, for pulldown film. Its frame rate guess takes the codec's rate
// in that case.
bool CMediaDecoder::IsNtscRate(AVFormatContext& format, AVStream& stream)
{
    return av_cmp_q(av_guess_frame_rate(&format, &stream, nullptr), AVRational{30000, 1001}) == 0;
}

// A chosen stream without a decoder has already been refused by OpenInput.
bool CMediaDecoder::OpenCodecs()
{
    if (hasVideo) {
        const int opened = avcodec_open2(videoCodecContext.get(), videoDecoder, nullptr);
        if (opened < 0) {
            Trace("ffmpeg: err - opening video codec: %s\n", FfmpegErrorText(opened).text);
            return false;
        }
        decodedPicture.reset(av_frame_alloc());
        if (!decodedPicture) {
            Trace("ffmpeg: cannot allocate the video pictures\n");
            return false;
        }
    }
    if (hasAudio) {
        const int opened = avcodec_open2(audioCodecContext.get(), audioDecoder, nullptr);
        if (opened < 0) {
            Trace("ffmpeg: err - opening audio codec: %s\n", FfmpegErrorText(opened).text);
            return false;
        }
        audioFrame.reset(av_frame_alloc());
        audioConverter.SetOutput(audioSampleRate, audioChannels);
        if (!audioFrame || !currentPacket) {
            Trace("ffmpeg: cannot allocate the audio frame\n");
            return false;
        }
    }
    return !!currentPacket;
}

std::int32_t CMediaDecoder::SetupResize(int outputWidth, int outputHeight)
{
    resizedPicture.reset();
    if (!resizer.Setup(VideoWidth(), VideoHeight(), outputWidth, outputHeight))
        return -1;
    // The picture itself is allocated when first needed: most encodes never resize, and those
    // that do resize straight into the encoder's picture.
    resizedWidth = outputWidth;
    resizedHeight = outputHeight;
    return 0;
}

bool CMediaDecoder::Close()
{
    if (videoStreamIndex >= 0) {
        Trace("ffmpeg: done - video duration %lld cur dts %lld\n",
              static_cast<long long>(videoClock.duration),
              static_cast<long long>(videoClock.runningDts - videoClock.startTime));
        // Nothing may point into the pictures once they are gone.
        currentPicture = nullptr;
        decodedPicture.reset();
        conformedPicture.reset();
        rotatedPicture.reset();
        videoCodecContext.reset();
        resizer = CPictureResizer();
    }
    if (audioStreamIndex >= 0) {
        Trace("ffmpeg: done - audio duration %lld cur dts %lld\n",
              static_cast<long long>(audioClock.duration),
              static_cast<long long>(audioClock.runningDts - audioClock.startTime));
        audioCodecContext.reset();
    }
    formatContext.reset();
    discInput->TraceDamage();
    discInput->Close();
    Trace("ffmpeg: v:a - %lld %lld\n", static_cast<long long>(timing.OutputTotal()),
          static_cast<long long>(timing.AudioTotal()));
    Trace("ffmpeg: codec closed\n");
    return true;
}

// Back to the state of a new object as far as the input is concerned: nothing open, no stream
// chosen. The sample buffer and the timing state stay.
void CMediaDecoder::ReleaseInput()
{
    ResetPump();
    decodedPicture.reset();
    outputPicture.reset();
    resizedPicture.reset();
    rgbPicture.reset();
    resizer = CPictureResizer();
    videoCodecContext.reset();
    audioCodecContext.reset();
    formatContext.reset();
    discInput->Close();
    audioLanguage.clear();
    videoDecoder = nullptr;
    audioDecoder = nullptr;
    videoStreamIndex = -1;
    audioStreamIndex = -1;
    hasVideo = false;
    hasAudio = false;
    aspectNum = 0;
    aspectDen = 0;
    videoWidth = 0;
    videoHeight = 0;
    codedWidth = 0;
    codedHeight = 0;
    rotation = 0;
    sourcePrimaries = AVCOL_PRI_UNSPECIFIED;
    sourceTransfer = AVCOL_TRC_UNSPECIFIED;
    streamMatrix = AVCOL_SPC_UNSPECIFIED;
    hdrConversion->Reset();
    pictureTimed = false;
    audioSampleRate = 0;
    audioChannels = 0;
    videoClock = StreamClock{};
    audioClock = StreamClock{};
    frameDuration = AVRational{0, 1};
    progressEnd = 0;
    containerDuration = 0;
    fileSize = 0;
}
