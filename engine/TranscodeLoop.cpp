// CTranscodeJob: the loops that move one input's packets from the decoder through the encoders
// into the file, and the drain of both encoders at the end of the run.
//
// Each iteration handles one packet, or one AAC frame already gathered, so that `running`,
// read before every iteration, stops the encode within a packet. Gathered audio is encoded
// before the next packet is read, which keeps the audio encoder's FIFO small.
#include "engine/TranscodeJob.h"
#include "engine/JobComponents.h"
#include "common/Trace.h"

#include <algorithm>
#include <cstring>

namespace {

// How far the input is read on for sound after a stop: 0.7 s of a program stream at a DVD's
// highest rate is some 400 packets.
constexpr std::int32_t kCatchUpPackets = 2000;

// Black in limited range, what the encoder's pictures are coded in.
constexpr int kBlackLuma = 16;
constexpr int kNeutralChroma = 128;

}  // namespace

bool CTranscodeJob::RunPass()
{
    encoderPicture = encoder->InputPicture();
    std::int32_t audioEvents = 0;
    while (running.load() && !CannotGoOn()) {
        if (decoder->IsFinished()) {
            DrainFieldStage();
            Trace("ffmpeg: EOF done!!\n");
            return true;
        }
        if (!aacEncoder->NeedsInput() && options->audioEnabled == 1) {
            aacEncoder->EncodePending();
            if (aacEncoder->OutputSize() == 0)
                continue;
            Trace("sys: audio processing %d %d\n", ++audioEvents, decoder->DecodedAudioBytes());
            WriteAacFrame();
            Trace("\n");
            continue;
        }
        decoder->ReadAndDecode();
        PublishFigures();
        if (decoder->GotPicture() != 0 && options->videoEnabled == 1) {
            ++videoFrameCount;
            Trace("sys: video processing %d\n", videoFrameCount);
            TakePicture();
            Trace("\n");
        } else if (decoder->GotPicture() != 0) {
            // No picture is written, so no duration will be taken.
            decoder->DiscardFrameDurations();
        } else if (decoder->DecodedAudioBytes() != 0 && options->audioEnabled == 1) {
            Trace("sys: audio processing %d %d\n", ++audioEvents, decoder->DecodedAudioBytes());
            HandleAudio();
        }
    }
    // The pictures the field stage holds are decoded already: they reach the file too.
    DrainFieldStage();
    if (!running.load())
        Trace("sys: interrupted\n");
    else
        Trace("qlm: the encode ends here, the rest of the input is not read\n");
    return true;
}

// Besides a stop, what ends a pass before the input does: x264 failed and will encode nothing
// more, or the file refuses every write (a full disk). Reading on would only waste the time.
bool CTranscodeJob::CannotGoOn() const
{
    return encoder->Failed() || writer->CannotWrite();
}

// A stop, or an encoder failure that ends the run as a stop would: the sound then ends with the
// last picture written.
bool CTranscodeJob::EndedEarly() const
{
    return !running.load() || encoder->Failed();
}

// Interlaced pictures to deinterlace go through the field stage, which hands them on when it
// has seen enough of what follows; any other picture goes on at once, after what the stage
// still holds.
void CTranscodeJob::TakePicture()
{
    if (TakesFieldStage()) {
        PushToFieldStage();
        return;
    }
    DrainFieldStage();
    HandleVideo();
}

// A picture that cannot be prepared is encoded as the previous one repeated (black before the
// first), so that every picture keeps its duration and the later ones theirs.
void CTranscodeJob::HandleVideo()
{
    NotePictureTimes(decoder->PictureTime(), decoder->PictureChapter());
    if (!PrepareMainPassPicture())
        RepeatPreviousPicture();
    StampEncoderPicture(DecodedPictureStamp());
    encoder->Encode();
    HandOnAccessUnit();
}

// x264 wants strictly increasing time stamps and warns on every picture otherwise. The packet's
// presentation time stamp is used as long as it increases; packets arrive in decoding order, so
// with B-frames in the source (and at the end of the input, where the last stamp repeats) the
// next free value stands in for it. Pictures timed by their own stamps use those, on the 90 kHz
// clock, which x264's rate control then follows. The stamps only label pictures: durations come
// from the decoder's frame timing. The last one is what the run reports as its video time stamp.
void CTranscodeJob::StampEncoderPicture(std::int64_t pts)
{
    lastEncoderPts = anyPictureEncoded ? std::max(pts, lastEncoderPts + 1) : pts;
    anyPictureEncoded = true;
    encoderPicture->i_pts = lastEncoderPts;
    videoPts = lastEncoderPts;
}

std::int64_t CTranscodeJob::DecodedPictureStamp() const
{
    return decoder->IsPictureTimed() ? decoder->PictureTicks() : decoder->PacketPts();
}

// The first picture of the run is the one the sound starts with; every picture tells the sound
// where the file shows it, so that the sound follows the jumps of the source's clocks, and a
// DVD title's chapters where they begin.
void CTranscodeJob::NotePictureTimes(std::int64_t sourceTime, std::int32_t chapter)
{
    if (!firstPictureNoted) {
        firstPictureNoted = true;
        firstPictureTime = sourceTime;
    }
    const std::int64_t outputTime = decoder->Timing().StartOfEntry(picturesFromDecoder++);
    audioAlignment.NotePicture(sourceTime, outputTime);
    chapterTimes.NotePicture(chapter, outputTime);
}

void CTranscodeJob::HandleAudio()
{
    EncodeAudio(audioAlignment.Take(reinterpret_cast<const std::int16_t*>(decoder->AudioSamples()),
                                    decoder->DecodedAudioBytes() / static_cast<std::int32_t>(sizeof(std::int16_t)),
                                    decoder->AudioBlockTime()));
}

// Samples held at the start come out as one large block; the encoder keeps what it does not
// encode at once, and the loop encodes it frame by frame before it reads the next packet.
void CTranscodeJob::EncodeAudio(const CAudioAlignment::Block& block)
{
    if (block.count <= 0)
        return;
    aacEncoder->Push(block.samples, block.count);
    soundSamples += block.count / std::max(aacEncoder->Channels(), 1);
    if (aacEncoder->OutputSize() > 0) {
        WriteAacFrame();
        Trace("\n");
    }
}

void CTranscodeJob::EncodeWaitingAudio()
{
    while (!aacEncoder->NeedsInput()) {
        aacEncoder->EncodePending();
        if (aacEncoder->OutputSize() > 0) {
            WriteAacFrame();
            Trace("\n");
        }
    }
}

void CTranscodeJob::RepeatPreviousPicture()
{
    Trace("sys: picture %d could not be prepared, the previous one is repeated\n", videoFrameCount);
    if (anyPictureEncoded)
        return;
    const int width = options->outputWidth;
    const int height = options->outputHeight;
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane ? height / 2 : height;
        const auto bytes = static_cast<std::size_t>(plane ? width / 2 : width);
        std::uint8_t* row = encoderPicture->img.plane[plane];
        for (int y = 0; y < rows; ++y, row += encoderPicture->img.i_stride[plane])
            std::memset(row, plane ? kNeutralChroma : kBlackLuma, bytes);
    }
}

bool CTranscodeJob::RunFirstPass()
{
    encoderPicture = encoder->InputPicture();
    while (running.load() && !encoder->Failed()) {
        if (decoder->IsFinished()) {
            Trace("dec: EOF done!!\n");
            return true;
        }
        decoder->ReadAndDecode();
        PublishFigures();
        if (decoder->GotPicture() != 0 && options->videoEnabled == 1) {
            ++videoFrameCount;
            Trace("sys: 1st-pass video processing %d\n", videoFrameCount);
            if (!PrepareFirstPassPicture())
                RepeatPreviousPicture();
            StampEncoderPicture(DecodedPictureStamp());
            encoder->Encode();
        }
        // The first pass writes nothing and so takes no duration.
        if (decoder->GotPicture() != 0)
            decoder->DiscardFrameDurations();
    }
    Trace("sys: interrupted\n");
    return true;
}

// Drains both encoders completely, also after a stop, so that every picture and every sample
// taken in reaches the file. The pictures go first: the first of them may only now reach the
// file and settle where the sound starts, and the last one where it ends after a stop.
bool CTranscodeJob::Flush()
{
    DrainVideo();
    if (options->useBFrames == 1)
        ReleaseLastFrames();
    if (options->audioEnabled == 1) {
        EncodeAudio(audioAlignment.Release());
        if (EndedEarly())
            CatchUpSound();
        DrainAudio();
        writer->SetAudioEditList(aacEncoder->PrimingSamples(), PresentedSoundSamples());
    }
    return true;
}

// x264 holds as many pictures as its look-ahead, B-frame decisions and frame threads need; it
// hands them out one per call until it holds none. A failing call ends the drain. An input
// without video has fed it nothing, so there is nothing to drain.
void CTranscodeJob::DrainVideo()
{
    while (encoder->DelayedFrames() > 0) {
        if (!encoder->Flush())
            break;
        if (encoder->LastNalSize() > 0) {
            Trace("qlm: flushing video\n");
            HandOnAccessUnit();
        }
    }
}

// After a stop the sound may lag the pictures by as much as the source interleaves them: a
// program stream carries sound up to 0.7 s behind its pictures. The input is read on, for its
// sound alone, until the sound reaches the end of the last picture written.
void CTranscodeJob::CatchUpSound()
{
    const std::int64_t end = VideoEndSamples();
    if (soundSamples >= end)
        return;
    Trace("qlm: stopped, reading on for the sound up to the last picture\n");
    decoder->SkipVideo();
    for (std::int32_t packets = 0; packets < kCatchUpPackets && soundSamples < end && !decoder->IsFinished();
         ++packets) {
        EncodeWaitingAudio();
        decoder->ReadAndDecode();
        if (decoder->DecodedAudioBytes() != 0)
            HandleAudio();
    }
}

// Where the pictures written end, in samples of the sound track; 0 without pictures. In B-frame
// mode every picture is shown one frame after its decoding time.
std::int64_t CTranscodeJob::VideoEndSamples() const
{
    if (!decoder->HasVideo() || options->videoEnabled != 1)
        return 0;
    const std::int64_t ticks = writer->VideoDecodeEnd() + firstPictureOffset;
    return ticks * aacEncoder->SampleRate() / kTicksPerSecond;
}

// All of the sound, but after a stop no further than the last picture.
std::int64_t CTranscodeJob::PresentedSoundSamples() const
{
    const std::int64_t videoEnd = VideoEndSamples();
    if (!EndedEarly() || videoEnd <= 0)
        return soundSamples;
    return std::min(soundSamples, videoEnd);
}

// FAAC still holds the frames of its delay and the FIFO's remainder; each call hands out one.
// Whole frames still waiting are encoded first, as the loop would have: the drain ends FAAC's
// stream.
void CTranscodeJob::DrainAudio()
{
    EncodeWaitingAudio();
    while (aacEncoder->Flush()) {
        if (aacEncoder->OutputSize() > 0) {
            Trace("qlm: flushing audio\n");
            WriteAacFrame();
            Trace("\n");
        }
    }
}

void CTranscodeJob::HandOnAccessUnit()
{
    if (encoder->LastNalSize() <= 0)
        return;
    const std::uint8_t frameType = encoder->FrameType();
    if (options->useBFrames == 1) {
        if (frameType == FrameType::kIdr || frameType == FrameType::kI)
            ScheduleIntraFrame();
        else if (frameType == FrameType::kP)
            HoldPFrame();
        else if (frameType == FrameType::kBRef || frameType == FrameType::kB)
            QueueBFrame();
        return;
    }
    const bool sync = options->allFramesSync == 1 || frameType == FrameType::kIdr;
    audioAlignment.SetTarget(firstPictureTime);
    // A refused sample is counted by the writer, whose Close then reports the file incomplete.
    (void)writer->WriteVideoFrame(encoder->Data(), encoder->Size(), decoder->NextFrameDuration(), sync);
}

void CTranscodeJob::WriteAacFrame()
{
    const std::int32_t channels = aacEncoder->Channels();
    const std::int64_t duration = channels > 0 ? aacEncoder->OutputSamples() / channels : 0;
    // As with the pictures, Close reports a refused frame.
    (void)writer->WriteAudioSample(aacEncoder->Output(), aacEncoder->OutputSize(), duration);
}
