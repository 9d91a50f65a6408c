// CMediaDecoder: the packet pump. One call reads at most one packet, feeds the frame timing for
// a video packet and decodes the packet; at the end of input the calls drain the decoders.
#include <algorithm>
#include <cerrno>
#include <limits>

#include "decoder/MediaDecoder.h"
#include "decoder/HdrConversion.h"
#include "decoder/DiscInput.h"
#include "common/Trace.h"
#include "ffmpeg/FfmpegError.h"
#include "ffmpeg/ColourTags.h"
#include "dsp/PictureRotation.h"

namespace {

constexpr AVRational kTicks{1, 90000};

std::int64_t TicksOf(std::int64_t time, const AVStream& stream)
{
    return time == AV_NOPTS_VALUE ? CMediaDecoder::kNoTime : av_rescale_q(time, stream.time_base, kTicks);
}

}  // namespace

bool CMediaDecoder::ReadAndDecode()
{
    gotPicture = 0;
    decodedAudioBytes = 0;
    av_packet_unref(currentPacket.get());
    if (!endOfInput)
        ReadPacket();

    if (!videoDrained && hasVideo && endOfInput && videoSkipped)
        videoDrained = true;
    if (!videoDrained && hasVideo && endOfInput) {
        DecodeVideo();
        if (gotPicture) {
            Trace("ffmpeg: flush video stream\n");
            return true;
        }
        Trace("ffmpeg: done video stream\n");
        videoDrained = true;
        TimeLastPicture();
    }
    if (!audioDrained && hasAudio && endOfInput) {
        DecodeAudio();
        audioDrained = true;
        if (decodedAudioBytes) {
            Trace("ffmpeg: flush audio stream\n");
            return true;
        }
        Trace("ffmpeg: done audio stream\n");
    }
    if (endOfInput) {
        if ((videoDrained || !hasVideo) && (audioDrained || !hasAudio))
            finished = true;
        return true;
    }

    const int index = currentPacket->stream_index;
    if (hasVideo && index == videoStreamIndex && !videoSkipped)
        PumpVideoPacket(*formatContext->streams[index]);
    else if (hasAudio && index == audioStreamIndex)
        PumpAudioPacket(*formatContext->streams[index]);
    else
        Trace("ffmpeg: other channel\n");
    return true;
}

// Reads the next packet and advances its stream's running decode time stamp past it, as the
// demuxer used to: a packet without a decode time stamp is taken to start where the previous
// one ended. Anything that ends the reading is the end of input; NoteReadEnd tells a failure.
void CMediaDecoder::ReadPacket()
{
    if (!formatContext) {
        endOfInput = true;
        return;
    }
    const int read = av_read_frame(formatContext.get(), currentPacket.get());
    if (read < 0) {
        NoteReadEnd(read);
        endOfInput = true;
        return;
    }
    const int index = currentPacket->stream_index;
    StreamClock* clock = index == videoStreamIndex ? &videoClock : index == audioStreamIndex ? &audioClock : nullptr;
    if (clock) {
        if (currentPacket->dts == AV_NOPTS_VALUE)
            currentPacket->dts = clock->runningDts;
        clock->runningDts = currentPacket->dts + currentPacket->duration;
    }
    packetPts = currentPacket->pts;
    NoteProgress();
}

// The end of a file and what a truncated or damaged one gives end the input as they always
// have. A read of the file that failed (the demuxer takes it for the end of the file, its I/O
// context keeps the error) or a lack of memory means the input goes on beyond what was read: a
// failure. A DVD title's reads are the disc's own business: it skips unreadable sectors and
// reports a scrambled title.
void CMediaDecoder::NoteReadEnd(int result)
{
    const AVIOContext* io = formatContext->pb;
    const int ioError = io && !discInput->IsOpen() ? io->error : 0;
    if (ioError < 0 && ioError != AVERROR_EOF)
        NoteFailure(ioError, true);
    else if (result == AVERROR(ENOMEM))
        NoteFailure(result, true);
}

// The first failure is the one that counts; the input ends there.
void CMediaDecoder::NoteFailure(int code, bool reading)
{
    if (failure.code < 0)
        return;
    failure.code = code;
    failure.reading = reading;
    failure.position = reading && formatContext->pb ? avio_tell(formatContext->pb) : filePosition;
    failure.seconds = static_cast<double>(containerTime) / AV_TIME_BASE;
    endOfInput = true;
}

// The progress figures: the packet's time on the followed stream's clock and on the
// container's, and how far into the file the demuxer has read.
void CMediaDecoder::NoteProgress()
{
    const AVStream& stream = *formatContext->streams[currentPacket->stream_index];
    if (currentPacket->dts != AV_NOPTS_VALUE) {
        if (progressEnd > 0) {
            const AVStream& followed = *formatContext->streams[hasVideo ? videoStreamIndex : audioStreamIndex];
            currentPacketDts = av_rescale_q(currentPacket->dts, stream.time_base, followed.time_base);
        }
        const std::int64_t start = formatContext->start_time == AV_NOPTS_VALUE ? 0 : formatContext->start_time;
        containerTime = av_rescale_q(currentPacket->dts, stream.time_base, AV_TIME_BASE_Q) - start;
    }
    if (formatContext->pb)
        filePosition = avio_tell(formatContext->pb);
}

void CMediaDecoder::PumpVideoPacket(const AVStream& stream)
{
    const std::int64_t dtsTicks = av_rescale_q(currentPacket->dts, stream.time_base, kTicks);
    const std::int64_t durationTicks = VideoTicks(currentPacket->duration, stream);
    Trace("packet: video stream duration %d\n", static_cast<int>(durationTicks));
    ++videoPacketCount;
    timing.NoteDecodeTimeStamp(dtsTicks);
    if (pictureTimed) {
        videoBytesPending = currentPacket->size;
        DecodeVideo();
        return;
    }
    timing.TrackPulldown(static_cast<std::int32_t>(durationTicks));
    videoRunningTicks = dtsTicks + durationTicks;
    UpdateFrameDuration(static_cast<std::int32_t>(static_cast<std::uint32_t>(videoRunningTicks - dtsTicks)));
    videoBytesPending = currentPacket->size;
    DecodeVideo();
}

void CMediaDecoder::PumpAudioPacket(const AVStream& stream)
{
    const std::int64_t ticks = av_rescale_q(audioClock.runningDts, stream.time_base, kTicks) -
                               av_rescale_q(currentPacket->dts, stream.time_base, kTicks);
    Trace("packet: audio stream %lld\n", static_cast<long long>(ticks));
    timing.AddAudioDuration(ticks);
    audioBytesPending = currentPacket->size;
    DecodeAudio();
}

void CMediaDecoder::UpdateFrameDuration(std::int32_t frameTicks)
{
    timing.UpdateFrameDuration(frameTicks, videoRunningTicks, IsInterlacedFrame());
}

bool CMediaDecoder::IsInterlacedFrame() const
{
    return decodedPicture && decodedPicture->interlaced_frame == 1;
}

bool CMediaDecoder::IsTopFieldFirst() const
{
    return !decodedPicture || decodedPicture->top_field_first != 0;
}

// A packet's duration in 90 kHz ticks. A container whose time base cannot express the nominal
// frame exactly rounds every packet's duration the same way: Matroska stores a 29.97 fps frame
// as 33 ms, and FFmpeg gives 23.976 fps film in a program stream 3753 ticks for 3753.75. Added
// up over a movie that drifts by seconds against the audio. A packet that lasts one nominal
// frame, as closely as the time base can say, is therefore counted as exactly one frame, with
// the fraction of a tick carried on to the next one. Durations the time base expresses exactly
// (29.97 and 25 fps in program and transport streams) are left as they are.
//
// Soft-pulldown film repeats a field in every other picture, and FFmpeg gives such a packet 4504
// ticks for 4504.5, one and a half frames at 29.97 fps: the film's pictures would run 67 ppm
// short of their sound, 120 ms in 30 minutes. A packet of one and a half frames to the tick is
// counted as exactly that, the half tick carried on.
std::int64_t CMediaDecoder::VideoTicks(std::int64_t duration, const AVStream& stream)
{
    const std::int64_t ticks = av_rescale_q(duration, stream.time_base, kTicks);
    if (frameDuration.den > 0 && frameDuration.num > 0) {
        const std::int64_t threeFields = 135000LL * frameDuration.num;   // 1/den ticks
        if (threeFields % frameDuration.den != 0 && (ticks == threeFields / frameDuration.den ||
                                                     ticks == threeFields / frameDuration.den + 1))
            return CarriedTicks(threeFields);
    }
    const AVRational base = stream.time_base;
    const std::int64_t frameTimesBase = static_cast<std::int64_t>(frameDuration.num) * base.den;
    const std::int64_t baseUnit = static_cast<std::int64_t>(frameDuration.den) * base.num;
    if (baseUnit <= 0 || frameTimesBase % baseUnit == 0)
        return ticks;
    const std::int64_t nominalUnits = frameTimesBase / baseUnit;   // rounded down
    if (duration != nominalUnits && duration != nominalUnits + 1)
        return ticks;
    return CarriedTicks(90000LL * frameDuration.num);
}

// Whole ticks of an exact duration given in 1/(frame duration den) ticks, the fraction carried.
std::int64_t CMediaDecoder::CarriedTicks(std::int64_t exactTicksTimesDen)
{
    nominalTickRemainder += exactTicksTimesDen;
    const std::int64_t ticks = nominalTickRemainder / frameDuration.den;
    nominalTickRemainder -= ticks * frameDuration.den;
    return ticks;
}

// One decode step for the current video packet, or, at the end of input, one drain step. The
// result follows the old decode call: bytes consumed when the packet was taken, else 0 or an
// error, which is traced with the got-picture value (a drain step that hands out a picture
// therefore traces "failed decoding video 1").
bool CMediaDecoder::DecodeVideo()
{
    int consumed = 0;
    if (endOfInput) {
        if (!videoFlushSent)
            avcodec_send_packet(videoCodecContext.get(), nullptr);
        videoFlushSent = true;
    } else {
        consumed = SendVideoPacket();
    }
    CollectPictures();
    gotPicture = HandOutPicture() ? 1 : 0;
    if (consumed > 0) {
        videoBytesPending -= consumed;
        return gotPicture != 0;
    }
    if (consumed == AVERROR(ENOMEM))
        NoteFailure(consumed, false);
    if (consumed < 0)
        Trace("ffmpeg: failed decoding video %d: %s\n", gotPicture, FfmpegErrorText(consumed).text);
    else
        Trace("ffmpeg: failed decoding video %d\n", gotPicture);
    // A packet the decoder refused is dropped, not carried into the next one.
    videoBytesPending = 0;
    return false;
}

// Bytes taken (the whole packet) or a negative error. An empty packet is not sent: the
// decoder would take it for the end of the stream.
int CMediaDecoder::SendVideoPacket()
{
    if (videoBytesPending <= 0)
        return 0;
    int result = avcodec_send_packet(videoCodecContext.get(), currentPacket.get());
    if (result == AVERROR(EAGAIN)) {
        // The decoder still has pictures of earlier packets to give; take them first.
        CollectPictures();
        result = avcodec_send_packet(videoCodecContext.get(), currentPacket.get());
    }
    return result < 0 ? result : videoBytesPending;
}

// Moves every picture the decoder has ready into the queue.
void CMediaDecoder::CollectPictures()
{
    for (;;) {
        AVFrame* free = FreeHeldPicture();
        const int received = free ? avcodec_receive_frame(videoCodecContext.get(), free) : AVERROR(ENOMEM);
        if (received == AVERROR(ENOMEM))
            NoteFailure(received, false);
        if (received < 0)
            return;
        ++heldCount;
    }
}

// The queue's next free frame; the queue grows only when a decoder gives several pictures at
// once, so in a steady stream nothing is allocated.
AVFrame* CMediaDecoder::FreeHeldPicture()
{
    if (heldCount == heldPictures.size()) {
        FramePtr added(av_frame_alloc());
        if (!added)
            return nullptr;
        // Keep the ring's order: the new slot goes right after the newest picture.
        heldPictures.insert(heldPictures.begin() + static_cast<std::ptrdiff_t>(heldFirst), std::move(added));
        heldFirst = heldCount > 0 ? heldFirst + 1 : 0;
    }
    return heldPictures[(heldFirst + heldCount) % heldPictures.size()].get();
}

bool CMediaDecoder::HandOutPicture()
{
    if (heldCount == 0)
        return false;
    AVFrame* oldest = heldPictures[heldFirst].get();
    heldFirst = (heldFirst + 1) % heldPictures.size();
    --heldCount;
    av_frame_unref(decodedPicture.get());
    av_frame_move_ref(decodedPicture.get(), oldest);
    currentPicture = ConformedPicture(decodedPicture.get());
    if (!currentPicture)
        return false;
    pictureTime = TicksOf(decodedPicture->best_effort_timestamp, *formatContext->streams[videoStreamIndex]);
    // The decoder gives every picture the position of the packet it was coded in.
    pictureChapter = discInput->IsOpen() ? discInput->ChapterAt(decodedPicture->pkt_pos) : 0;
    if (pictureTimed)
        TimePicture(*decodedPicture);
    return true;
}

// The services and the encoder read the picture as planar 8-bit 4:2:0 at the video size,
// upright. Other decoder output (4:2:2 MPEG-2 and DV, 4:4:4, 10-bit, a size change in
// mid-stream) is converted into a picture of our own rather than read past its planes, in the
// source's own range and matrix, which the RGB conversion then reads.
AVFrame* CMediaDecoder::ConformedPicture(AVFrame* picture)
{
    currentColour = ColourOf(*picture);
    const bool planar420 = picture->format == AV_PIX_FMT_YUV420P || picture->format == AV_PIX_FMT_YUVJ420P;
    AVFrame* conformed = picture;
    if (hdrConversion->Applies(*picture))
        conformed = SdrPicture(*picture);
    else if (!planar420 || picture->width != codedWidth || picture->height != codedHeight)
        conformed = ConvertedTo420(*picture);
    if (!conformed || rotation == 0)
        return conformed;
    return Rotated(*conformed);
}

AVFrame* CMediaDecoder::ConvertedTo420(const AVFrame& picture)
{
    if (!conformedPicture)
        conformedPicture = AllocatePicture(AV_PIX_FMT_YUV420P, codedWidth, codedHeight);
    if (!conformedPicture ||
        !conformer.Conform(picture, currentColour.fullRange, currentColour.matrix, *conformedPicture))
        return nullptr;
    return conformedPicture.get();
}

// HDR and BT.2020 pictures go to SDR BT.709 straight from their decoded bits, so that nothing
// is cut to eight bits before the transfer functions.
AVFrame* CMediaDecoder::SdrPicture(const AVFrame& picture)
{
    if (!conformedPicture)
        conformedPicture = AllocatePicture(AV_PIX_FMT_YUV420P, codedWidth, codedHeight);
    if (!conformedPicture || !hdrConversion->Convert(picture, *conformedPicture, codedWidth, codedHeight))
        return nullptr;
    currentColour = CHdrConversion::OutputColour();
    return conformedPicture.get();
}

AVFrame* CMediaDecoder::Rotated(const AVFrame& picture)
{
    if (!rotatedPicture)
        rotatedPicture = AllocatePicture(AV_PIX_FMT_YUV420P, videoWidth, videoHeight);
    if (!rotatedPicture)
        return nullptr;
    const int chromaWidth = (codedWidth + 1) / 2;
    const int chromaHeight = (codedHeight + 1) / 2;
    RotatePlane(picture.data[0], picture.linesize[0], codedWidth, codedHeight, rotatedPicture->data[0],
                rotatedPicture->linesize[0], rotation);
    for (int plane = 1; plane <= 2; ++plane)
        RotatePlane(picture.data[plane], picture.linesize[plane], chromaWidth, chromaHeight,
                    rotatedPicture->data[plane], rotatedPicture->linesize[plane], rotation);
    return rotatedPicture.get();
}

// The range and matrix of a decoded picture: the frame's own, else the stream's, else what
// players assume for its size.
PictureColour CMediaDecoder::ColourOf(const AVFrame& picture) const
{
    PictureColour colour;
    colour.fullRange = KnownRange(picture.color_range) == AVCOL_RANGE_JPEG || IsFullRangeFormat(picture.format);
    const AVColorSpace pictureSpace = KnownSpace(picture.colorspace);
    const AVColorSpace space = pictureSpace != AVCOL_SPC_UNSPECIFIED ? pictureSpace : streamMatrix;
    colour.matrix = MatrixOf(space, codedWidth, codedHeight);
    return colour;
}

// Each picture lasts until the next one is shown. Its time is FFmpeg's best guess of its
// presentation time; a picture without one follows the previous one by a nominal frame.
void CMediaDecoder::TimePicture(const AVFrame& picture)
{
    const AVRational base = formatContext->streams[videoStreamIndex]->time_base;
    const std::int64_t pts = picture.best_effort_timestamp;
    const std::int64_t ticks = pts != AV_NOPTS_VALUE ? av_rescale_q(pts, base, kTicks)
                               : anyPictureTimed   ? previousPictureTicks + timing.NominalTicks()
                                                   : 0;
    if (anyPictureTimed)
        timing.AppendPictureDuration(ticks - previousPictureTicks, previousPictureTicks);
    previousPictureTicks = ticks;
    previousPictureDuration = picture.pkt_duration > 0 ? av_rescale_q(picture.pkt_duration, base, kTicks) : 0;
    anyPictureTimed = true;
}

// The last picture has no successor: it lasts as long as its packet says, else a nominal frame.
void CMediaDecoder::TimeLastPicture()
{
    if (!pictureTimed || !anyPictureTimed)
        return;
    timing.AppendPictureDuration(previousPictureDuration, previousPictureTicks, LongestLastPicture());
    anyPictureTimed = false;
}

// A last picture may be a still shown for the rest of the sound (one picture with ten minutes
// of music): it may then last longer than any picture between two others may, up to where the
// sound ends, but never beyond it nor beyond what one sample's duration holds.
std::int64_t CMediaDecoder::LongestLastPicture() const
{
    constexpr std::int64_t kLongestSample = std::numeric_limits<std::int32_t>::max();
    if (!hasAudio)
        return CFrameTiming::kLongestPictureTicks;
    const std::int64_t soundEnd =
        av_rescale_q(audioClock.runningDts, formatContext->streams[audioStreamIndex]->time_base, kTicks);
    std::int64_t soundAfterPicture = 0;
    if (__builtin_sub_overflow(soundEnd, previousPictureTicks, &soundAfterPicture))
        return CFrameTiming::kLongestPictureTicks;
    return std::clamp(soundAfterPicture, CFrameTiming::kLongestPictureTicks, kLongestSample);
}

// One decode step for the current audio packet, or at the end of input the one drain step.
// Everything the decoder gives for it becomes one block of samples.
bool CMediaDecoder::DecodeAudio()
{
    std::size_t used = 0;
    audioBlockTime = kNoTime;
    int result = 0;
    int receiveError = 0;
    if (endOfInput) {
        if (!audioFlushSent)
            avcodec_send_packet(audioCodecContext.get(), nullptr);
        audioFlushSent = true;
    } else if (audioBytesPending > 0) {
        result = avcodec_send_packet(audioCodecContext.get(), currentPacket.get());
        if (result == AVERROR(EAGAIN)) {
            // Only makes room for the packet: the collection below decides whether the block
            // decoded.
            (void)CollectAudio(used, receiveError);
            result = avcodec_send_packet(audioCodecContext.get(), currentPacket.get());
        }
    }
    bool collected = CollectAudio(used, receiveError);
    if (endOfInput)
        collected = audioConverter.Drain(audioSamples, used) && collected;
    decodedAudioBytes = static_cast<std::int32_t>(used);
    // The packet was taken whole, or refused and dropped.
    audioBytesPending = 0;
    if (result < 0 || !collected) {
        // The sample converter's failures come without a code of FFmpeg's.
        const int code = result < 0 ? result : receiveError;
        if (code == AVERROR(ENOMEM))
            NoteFailure(code, false);
        if (code < 0)
            Trace("failed decoding audio: %s\n", FfmpegErrorText(code).text);
        else
            Trace("failed decoding audio\n");
        return false;
    }
    return decodedAudioBytes != 0;
}

// Converts every frame the audio decoder has ready, appending to the sample buffer (which
// grows for an unusually long block instead of being written past its end). A decoder error
// is left in decodeError for the trace.
bool CMediaDecoder::CollectAudio(std::size_t& used, int& decodeError)
{
    for (;;) {
        const int result = avcodec_receive_frame(audioCodecContext.get(), audioFrame.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0) {
            decodeError = result;
            return false;
        }
        if (used == 0)
            audioBlockTime = TicksOf(audioFrame->best_effort_timestamp, *formatContext->streams[audioStreamIndex]);
        const bool converted = audioConverter.Append(*audioFrame, audioSamples, used);
        decodedAudioSamples += audioFrame->nb_samples;
        av_frame_unref(audioFrame.get());
        if (!converted)
            return false;
    }
}

// The state of a new object, as far as the pump is concerned.
void CMediaDecoder::ResetPump()
{
    av_packet_unref(currentPacket.get());
    videoBytesPending = audioBytesPending = 0;
    gotPicture = decodedAudioBytes = 0;
    finished = endOfInput = videoDrained = audioDrained = false;
    videoRunningTicks = nominalTickRemainder = 0;
    anyPictureTimed = false;
    previousPictureTicks = previousPictureDuration = 0;
    decodedAudioSamples = 0;
    pictureTime = audioBlockTime = kNoTime;
    pictureChapter = 0;
    videoSkipped = false;
    failure = Failure{};
    rotatedPicture.reset();
    videoFlushSent = audioFlushSent = false;
    currentPicture = nullptr;
    conformedPicture.reset();
    conformer.Reset();
    for (FramePtr& held : heldPictures)
        av_frame_unref(held.get());
    heldFirst = heldCount = 0;
    toRgbConverter.reset();
}
