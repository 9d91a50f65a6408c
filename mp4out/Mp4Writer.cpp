#include "mp4out/Mp4Writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "common/FileUrl.h"
#include "common/Trace.h"
#include "ffmpeg/FfmpegError.h"
#include "mp4out/AvcDecoderConfiguration.h"
#include "mp4out/Mp4Chapters.h"
#include "mp4out/Mp4EditList.h"
#include "mp4out/Mp4Header.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/rational.h>
}

namespace {

// Profile-level indications of the initial object descriptor: AVC profile 0x15 and "no audio
// profile specified" for AAC, which every player accepts.
constexpr int kVisualProfileLevel = 0x15;
constexpr int kAudioProfileLevel = 0x0F;
// The decoder configuration stores a parameter set's length in 16 bits.
constexpr std::int32_t kMaximumParameterSetSize = 0xFFFF;
// The sampling frequency index that says a 24-bit frequency follows instead.
constexpr int kExplicitFrequencyIndex = 15;
// What the trace's audio total adds for every AAC frame written: 1920 ticks, one AAC-LC frame
// (1024 samples) at 48 kHz, DVD sound's rate, on the movie's 90 kHz clock, so that it reads in
// the video total's ticks. It is a fixed figure, whatever the track's rate and the frame's real
// duration (the priming frame, a short last frame); the file gets the real durations.
constexpr std::int64_t kTracedAacFrameTicks = 1024 * 90000 / 48000;
// The clock of the chapter starts the engine hands over.
constexpr AVRational kChapterClock{1, 90000};

void ReportError(const char* what, const std::string& path, int code)
{
    Trace("mp4: %s %s: %s\n", what, path.c_str(), FfmpegErrorText(code).text);
}

// The channel count of an AudioSpecificConfig, for the sample entry; 0 when it does not say.
int ChannelsOf(const unsigned char* config, unsigned long size)
{
    if (!config || size < 2)
        return 0;
    const int frequencyIndex = ((config[0] & 0x07) << 1) | (config[1] >> 7);
    if (frequencyIndex != kExplicitFrequencyIndex)
        return (config[1] >> 3) & 0x0F;
    if (size < 5)   // an explicit 24-bit frequency comes first
        return 0;
    return ((config[4] & 0x7F) >> 3) & 0x0F;
}

bool CopyIntoExtradata(AVCodecParameters& parameters, const std::uint8_t* bytes, std::size_t size)
{
    av_freep(&parameters.extradata);
    parameters.extradata_size = 0;
    if (size == 0)
        return true;
    parameters.extradata = static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!parameters.extradata)
        return false;
    std::memcpy(parameters.extradata, bytes, size);
    parameters.extradata_size = static_cast<int>(size);
    return true;
}

}  // namespace

CMp4Writer::~CMp4Writer()
{
    Trace("mp4: object deleted\n");
}

bool CMp4Writer::Reset(OptimizePass pass)
{
    optimizeAtClose = pass == OptimizePass::AtClose;
    return true;
}

bool CMp4Writer::Create(const std::string& outputPath)
{
    path = outputPath;
    createCalled = true;
    Trace("mp4: create file %s\n", path.c_str());
    AVFormatContext* raw = nullptr;
    int result = avformat_alloc_output_context2(&raw, nullptr, "mp4", FileUrl(path).c_str());
    if (result < 0) {
        ReportError("cannot set up file", path, result);
        return true;
    }
    OutputContextPtr created(raw);
    result = avio_open(&created->pb, FileUrl(path).c_str(), AVIO_FLAG_WRITE);
    packet.reset(av_packet_alloc());
    if (result < 0 || !packet) {
        ReportError("cannot create file", path, result < 0 ? result : AVERROR(ENOMEM));
        return true;
    }
    output = std::move(created);
    fileCreated = true;
    NoteFileIdentity();
    return true;
}

void CMp4Writer::NoteFileIdentity()
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return;
    fileDevice = status.st_dev;
    fileInode = status.st_ino;
}

// Writes into a file whose folder was removed succeed, into a file nobody can reach any more.
bool CMp4Writer::StillInPlace() const
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && status.st_dev == fileDevice && status.st_ino == fileInode;
}

bool CMp4Writer::CannotWrite() const
{
    return headerFailed || (output && output->pb && output->pb->error < 0);
}

bool CMp4Writer::SetTimeScale(std::int32_t ticksPerSecond)
{
    timeScale = ticksPerSecond;
    return true;
}

bool CMp4Writer::SetStartDelay(std::int32_t tenths)
{
    pendingStartDelay = tenths > 0 ? std::int64_t{tenths} * (timeScale / 10) : 0;
    return true;
}

// A stream can only be added while the header is not out yet.
bool CMp4Writer::AddStream(AVMediaType type, const char* what, Track& track)
{
    if (!output)
        return false;
    if (headerWritten || headerFailed || track.streamIndex >= 0) {
        Trace("mp4: cannot add a second %s track or one after the first sample\n", what);
        return false;
    }
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    if (!stream) {
        Trace("mp4: cannot add the %s track to %s\n", what, path.c_str());
        return false;
    }
    stream->codecpar->codec_type = type;
    track.streamIndex = stream->index;
    return true;
}

bool CMp4Writer::AddVideoTrack(const std::uint8_t* sps, std::int32_t spsSize, std::int32_t width,
                               std::int32_t height, std::int32_t mediaTimeScale)
{
    if (!sps || spsSize < 4)
        return false;
    hasVideo = true;
    videoSps.assign(sps, sps + spsSize);
    videoMediaTimeScale = mediaTimeScale;
    if (mediaTimeScale <= 0 || !AddStream(AVMEDIA_TYPE_VIDEO, "video", videoTrack))
        return false;
    AVStream* stream = output->streams[videoTrack.streamIndex];
    stream->codecpar->codec_id = AV_CODEC_ID_H264;
    stream->codecpar->width = width;
    stream->codecpar->height = height;
    videoTrack.timeBase = AVRational{1, mediaTimeScale};
    stream->time_base = videoTrack.timeBase;
    return true;
}

bool CMp4Writer::SetSampleAspectRatio(std::int32_t width, std::int32_t height)
{
    if (!output || videoTrack.streamIndex < 0 || headerWritten || headerFailed)
        return false;
    // The muxer writes a pixel aspect box for any ratio it is given, 1:1 included; square
    // pixels keep the file as it was without one.
    AVRational ratio{0, 1};
    if (width > 0 && height > 0)
        av_reduce(&ratio.num, &ratio.den, width, height, INT_MAX);
    if (ratio.num == ratio.den)
        ratio = AVRational{0, 1};
    AVStream* stream = output->streams[videoTrack.streamIndex];
    stream->sample_aspect_ratio = ratio;
    stream->codecpar->sample_aspect_ratio = ratio;
    return true;
}

bool CMp4Writer::AddSps(const std::uint8_t* data, std::int32_t size)
{
    if (!output)
        return false;
    if (videoTrack.streamIndex < 0) {
        Trace("mp4: no video track for the sequence parameter set\n");
        return false;
    }
    if (!data || size <= 0 || size > kMaximumParameterSetSize) {
        Trace("mp4: sequence parameter set of %d bytes refused\n", size);
        return false;
    }
    videoSps.assign(data, data + size);
    return true;
}

bool CMp4Writer::AddPps(const std::uint8_t* data, std::int32_t size)
{
    if (!output)
        return false;
    if (videoTrack.streamIndex < 0) {
        Trace("mp4: no video track for the picture parameter set\n");
        return false;
    }
    if (!data || size <= 0 || size > kMaximumParameterSetSize) {
        Trace("mp4: picture parameter set of %d bytes refused\n", size);
        return false;
    }
    videoPps.assign(data, data + size);
    return true;
}

bool CMp4Writer::AddAudioTrack(std::int32_t sampleRate)
{
    hasAudio = true;
    if (sampleRate <= 0 || !AddStream(AVMEDIA_TYPE_AUDIO, "audio", audioTrack))
        return false;
    AVCodecParameters& parameters = *output->streams[audioTrack.streamIndex]->codecpar;
    parameters.codec_id = AV_CODEC_ID_AAC;
    parameters.sample_rate = sampleRate;
    av_channel_layout_default(&parameters.ch_layout, ChannelsOf(audioConfigData, audioConfigSize));
    if (!CopyIntoExtradata(parameters, audioConfigData, audioConfigSize)) {
        Trace("mp4: out of memory for the audio configuration\n");
        return false;
    }
    audioTrack.timeBase = AVRational{1, sampleRate};
    output->streams[audioTrack.streamIndex]->time_base = audioTrack.timeBase;
    return true;
}

bool CMp4Writer::SetChapters(const std::vector<std::int64_t>& startTicks)
{
    if (!output) {
        Trace("mp4: chapters refused: no file\n");
        return false;
    }
    for (std::size_t i = 0; i < startTicks.size(); ++i) {
        if (startTicks[i] < 0 || (i > 0 && startTicks[i] < startTicks[i - 1])) {
            Trace("mp4: chapters refused: chapter %zu starts at %lld\n", i + 1,
                  static_cast<long long>(startTicks[i]));
            return false;
        }
    }
    chapterStarts = startTicks;
    return true;
}

bool CMp4Writer::SetAudioLanguage(const std::string& code)
{
    const bool threeLetters =
        code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (!output || headerWritten || headerFailed || !threeLetters) {
        Trace("mp4: audio language \"%s\" refused\n", code.c_str());
        return false;
    }
    audioLanguage = code;
    return true;
}

DictionaryPtr CMp4Writer::MuxerOptions() const
{
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "movie_timescale", timeScale, 0);
    av_dict_set_int(&options, "skip_iods", 0, 0);
    av_dict_set_int(&options, "use_editlist", 0, 0);
    if (videoTrack.streamIndex >= 0) {
        av_dict_set_int(&options, "video_track_timescale", videoMediaTimeScale, 0);
        av_dict_set_int(&options, "iods_video_profile", kVisualProfileLevel, 0);
    }
    if (audioTrack.streamIndex >= 0)
        av_dict_set_int(&options, "iods_audio_profile", kAudioProfileLevel, 0);
    return DictionaryPtr(options);
}

// The muxer needs every track, and the video track's parameter sets, before its header; the
// engine adds them one call at a time, so the header is written with the first sample.
bool CMp4Writer::WriteHeaderOnce()
{
    if (headerWritten || headerFailed)
        return headerWritten;
    if (videoTrack.streamIndex >= 0) {
        const std::vector<std::uint8_t> configuration = BuildAvcDecoderConfiguration(videoSps, videoPps);
        CopyIntoExtradata(*output->streams[videoTrack.streamIndex]->codecpar, configuration.data(),
                          configuration.size());
    }
    // The muxer writes the stream's language into the track's media header.
    if (audioTrack.streamIndex >= 0 && !audioLanguage.empty())
        av_dict_set(&output->streams[audioTrack.streamIndex]->metadata, "language", audioLanguage.c_str(), 0);
    const int result = WriteMp4Header(*output, MuxerOptions().get());
    headerWritten = result >= 0;
    headerFailed = !headerWritten;
    if (headerFailed) {
        ReportError("cannot write the header of", path, result);
        firstWriteError = result;
    }
    return headerWritten;
}

bool CMp4Writer::WriteSample(Track& track, const char* what, const std::uint8_t* data, std::int64_t size,
                             std::int64_t duration, std::int64_t renderingOffset, bool sync)
{
    if (!output || headerFailed) {
        ++failedWrites;
        return false;
    }
    if (track.streamIndex < 0 || !data || size <= 0 || size > INT_MAX || duration < 0 || duration > INT_MAX ||
        renderingOffset < 0) {
        Trace("mp4: %s sample refused (%s track, %lld bytes, duration %lld, offset %lld)\n", what,
              track.streamIndex < 0 ? "no" : "a", static_cast<long long>(size),
              static_cast<long long>(duration), static_cast<long long>(renderingOffset));
        ++failedWrites;
        return false;
    }
    if (!WriteHeaderOnce()) {
        ++failedWrites;
        return false;
    }
    // The decode time advances even when the write fails, so that the samples after a lost one
    // keep their place against the other track.
    const std::int64_t dts = track.nextDts;
    track.nextDts += duration;
    const AVRational muxerTimeBase = output->streams[track.streamIndex]->time_base;
    packet->stream_index = track.streamIndex;
    // The muxer copies the bytes into the file and neither keeps nor changes them.
    packet->data = const_cast<std::uint8_t*>(data);
    packet->size = static_cast<int>(size);
    packet->dts = av_rescale_q(dts, track.timeBase, muxerTimeBase);
    packet->pts = av_rescale_q(dts + renderingOffset, track.timeBase, muxerTimeBase);
    packet->duration = av_rescale_q(duration, track.timeBase, muxerTimeBase);
    packet->flags = sync ? AV_PKT_FLAG_KEY : 0;
    const int result = av_write_frame(output.get(), packet.get());
    packet->data = nullptr;
    packet->size = 0;
    // A full disk fails every write after the first; one line tells it, Close gives the count.
    if (result < 0 && !lastWriteFailed)
        ReportError(what[0] == 'v' ? "cannot write a video sample to" : "cannot write an audio sample to", path,
                    result);
    if (result < 0 && firstWriteError == 0)
        firstWriteError = result;
    lastWriteFailed = result < 0;
    failedWrites += lastWriteFailed;
    samplesWritten += !lastWriteFailed;
    return !lastWriteFailed;
}

// The start delay goes, once, into the next video sample, whichever write it comes through.
std::int64_t CMp4Writer::WithStartDelay(std::int64_t duration)
{
    const std::int64_t delayed = duration + pendingStartDelay;
    pendingStartDelay = 0;
    return delayed;
}

bool CMp4Writer::WriteVideoSample(const std::uint8_t* data, std::int64_t size, std::int64_t duration)
{
    return WriteSample(videoTrack, "video", data, size, WithStartDelay(duration), 0, false);
}

bool CMp4Writer::WriteVideoFrame(const std::uint8_t* data, std::int64_t size, std::int64_t duration, bool sync)
{
    videoDurationTotal += duration;
    return WriteSample(videoTrack, "video", data, size, WithStartDelay(duration), 0, sync);
}

bool CMp4Writer::WriteReorderedVideoSample(const std::uint8_t* data, std::int64_t size, std::int64_t duration,
                                           std::int32_t renderingOffset, bool sync)
{
    videoDurationTotal += duration;
    return WriteSample(videoTrack, "video", data, size, WithStartDelay(duration), renderingOffset, sync);
}

bool CMp4Writer::WriteAudioSample(const std::uint8_t* data, std::int64_t size, std::int64_t duration)
{
    audioDurationTotal += kTracedAacFrameTicks;
    // A refused frame is counted in failedWrites, which Close reports; the caller has always
    // been told true here.
    (void)WriteSample(audioTrack, "audio", data, size, duration, 0, true);
    return true;
}

bool CMp4Writer::SetAudioEditList(std::int64_t primingSamples, std::int64_t presentedSamples)
{
    audioPrimingSamples = std::max<std::int64_t>(primingSamples, 0);
    audioPresentedSamples = std::max<std::int64_t>(presentedSamples, 0);
    return true;
}

// The room the muxer left becomes the edit list, in the file as it ends up (optimised or not).
// A file without it still plays, its sound one AAC frame late in most players: worth a line,
// not a failed conversion.
void CMp4Writer::PutEditList()
{
    if (audioTrack.streamIndex < 0)
        return;
    std::string error;
    if (!PutAudioEditList(path, AudioEditList{audioPrimingSamples, audioPresentedSamples}, error))
        Trace("mp4: the audio track of %s has no edit list (%s)\n", path.c_str(), error.c_str());
}

// Where the movie ends on the chapters' clock: the longer track as presented, the audio track
// with its edit list, as the movie header will say once the edit list is in.
std::int64_t CMp4Writer::MovieEndTicks() const
{
    std::int64_t end = 0;
    if (videoTrack.streamIndex >= 0)
        end = av_rescale_q(videoTrack.nextDts, videoTrack.timeBase, kChapterClock);
    if (audioTrack.streamIndex >= 0) {
        const std::int64_t audioEnd = audioPresentedSamples > 0 ? audioPresentedSamples : audioTrack.nextDts;
        end = std::max(end, av_rescale_q(audioEnd, audioTrack.timeBase, kChapterClock));
    }
    return end;
}

// A movie whose chapters could not all be added still plays; a line says so.
bool CMp4Writer::AddChaptersBeforeTrailer()
{
    if (chapterStarts.empty())
        return true;
    const std::vector<Mp4Chapter> chapters = ChaptersUpTo(chapterStarts, MovieEndTicks(), timeScale);
    Trace("mp4: %zu of %zu chapters written\n", chapters.size(), chapterStarts.size());
    if (AddChapters(*output, chapters, kChapterClock))
        return true;
    Trace("mp4: out of memory for the chapters of %s\n", path.c_str());
    return false;
}

// Writes what the muxer still holds and the movie box, and closes the file.
bool CMp4Writer::FinishFile()
{
    bool finished = WriteHeaderOnce();
    std::int64_t mediaEnd = -1;
    if (finished) {
        (void)AddChaptersBeforeTrailer();
        // The movie box goes after the media data, from here on.
        mediaEnd = avio_tell(output->pb);
        const int result = av_write_trailer(output.get());
        if (result < 0) {
            ReportError("cannot finish", path, result);
            finished = false;
            if (firstWriteError == 0)
                firstWriteError = result;
        }
    }
    const int closed = avio_closep(&output->pb);
    if (closed < 0 && finished) {
        ReportError("cannot close", path, closed);
        finished = false;
        firstWriteError = closed;
    }
    output.reset();
    if (!finished && mediaEnd > 0)
        CutBackTo(mediaEnd);
    return finished;
}

// A movie box cut short by a full disk still reads as a movie in some players, with tracks that
// end early or samples that point nowhere; without it, no player takes the file for a movie.
// Only what lies beyond the media data goes, which also frees the disk.
void CMp4Writer::CutBackTo(std::int64_t mediaEnd) const
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || status.st_size <= mediaEnd || !StillInPlace())
        return;
    if (truncate(path.c_str(), static_cast<off_t>(mediaEnd)) != 0)
        Trace("mp4: the partial index of %s could not be cut off\n", path.c_str());
}

// The one line that says what became of a file that is not complete.
void CMp4Writer::TraceCloseError(bool finished, bool inPlace) const
{
    if (createCalled && !fileCreated)
        Trace("mp4: error: %s was not created\n", path.c_str());
    else if (!inPlace)
        Trace("mp4: error: %s was removed while it was written (or its folder was), nothing of it is left\n",
              path.c_str());
    else if (!finished)
        Trace("mp4: error: %s is incomplete (%s, %lld sample writes failed): it has no index and does not play\n",
              path.c_str(), firstWriteError < 0 ? FfmpegErrorText(firstWriteError).text : "not finished",
              static_cast<long long>(failedWrites));
    else
        Trace("mp4: error: %s is incomplete, %lld sample writes failed\n", path.c_str(),
              static_cast<long long>(failedWrites));
}

bool CMp4Writer::Close()
{
    if (hasVideo)
        Trace("mp4: video duration %lld\n", static_cast<long long>(videoDurationTotal));
    if (hasAudio)
        Trace("mp4: audio duration %lld\n", static_cast<long long>(audioDurationTotal));
    // A writer that was never asked for a file (the job stopped before Configure) has nothing
    // to report.
    const bool finished = !output || FinishFile();
    const bool inPlace = !fileCreated || !finished || StillInPlace();
    bool complete = (fileCreated || !createCalled) && failedWrites == 0 && finished && inPlace;
    if (!complete)
        TraceCloseError(finished, inPlace);
    // An incomplete file is left as it is: rewriting it would need room for a second copy on a
    // disk that may just have filled up. A file without samples has nothing to move. A movie
    // the failed pass put back as written is still the movie asked for; one that could not be
    // put back is not where the user will look for it.
    optimizeFailed = optimizeAtClose && complete && samplesWritten > 0 && !Optimize();
    if (optimizeFailed && leftInTemporaryFile) {
        Trace("mp4: error: the movie was not put back as %s, it is in %s.tmp\n", path.c_str(),
              path.c_str());
        complete = false;
    }
    if (complete && samplesWritten > 0)
        PutEditList();
    Trace("mp4: closed\n");
    return complete;
}
