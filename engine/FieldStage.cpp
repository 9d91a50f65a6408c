// CTranscodeJob: interlaced pictures through the field stage (fields/FieldCadence.h) on their
// way to the frame preparation.
//
// The stage holds pictures and gives some of them other times: a film frame's duration is its
// share of its group, a repeated picture is left out. The decoder's frame durations are kept in
// step: the entry of each picture the stage hands on is given the frame's duration, and the
// entry of a picture left out is taken out, so that the samples written later take the times
// the stage decided, and every later picture's entry stays where the encoder will look for it.
#include "engine/JobComponents.h"
#include "fields/FieldCadence.h"
#include "engine/TranscodeJob.h"
#include "common/Trace.h"

namespace {

const char* SectionName(SectionKind kind)
{
    switch (kind) {
    case SectionKind::Film:
        return "film 3:2";
    case SectionKind::Video:
        return "video";
    case SectionKind::Progressive:
        return "progressive";
    case SectionKind::None:
        break;
    }
    return "unknown";
}

void TraceSection(SectionKind kind, std::int32_t pictureNumber)
{
    Trace("qlm: %s from picture %d\n", SectionName(kind), pictureNumber);
}

// Interlaced pictures come no larger than 1080 lines; the stage holds some twenty, so that a
// stream that claims interlaced pictures of a size no broadcast has is deinterlaced one picture
// at a time instead of being held in gigabytes.
constexpr std::int64_t kLargestStagePixels = 4096LL * 2304;

}  // namespace

// Deinterlacing on, an interlaced picture, not turned on its side (its fields would be columns),
// and a stage for its size. A stage whose pictures cannot be allocated is given up for the run.
bool CTranscodeJob::TakesFieldStage()
{
    if (options->deinterlace != 1 || !decoder->IsInterlacedFrame() || decoder->Rotation() != 0 || fieldStageRefused)
        return false;
    const AVFrame* picture = decoder->DecodedPicture();
    if (!picture)
        return false;
    if (static_cast<std::int64_t>(picture->width) * picture->height > kLargestStagePixels) {
        Trace("qlm: interlaced pictures of %d x %d are deinterlaced one by one\n", picture->width, picture->height);
        fieldStageRefused = true;
        return false;
    }
    if (fieldStage && fieldStage->Width() == picture->width && fieldStage->Height() == picture->height)
        return true;
    DrainFieldStage();
    if (!fieldStage)
        fieldStage = std::make_unique<CFieldCadence>();
    if (!fieldStage->SetSize(picture->width, picture->height)) {
        Trace("qlm: no room to match fields at %d x %d, pictures are deinterlaced one by one\n", picture->width,
              picture->height);
        fieldStage.reset();
        fieldStageRefused = true;
        return false;
    }
    return true;
}

void CTranscodeJob::PushToFieldStage()
{
    FieldPicture source;
    source.number = videoFrameCount;
    source.topFieldFirst = decoder->IsTopFieldFirst();
    // Its entry comes after those of the pictures the stage still holds.
    const std::int64_t held = fieldStage->Held();
    source.ticks = decoder->FrameEntryTicks(picturesFromDecoder + held);
    source.sourceTime = decoder->PictureTime();
    source.stamp = DecodedPictureStamp();
    source.chapter = decoder->PictureChapter();
    fieldStage->Push(*decoder->DecodedPicture(), source);
    EncodeFieldStageFrames();
}

void CTranscodeJob::EncodeFieldStageFrames()
{
    CadenceFrame frame;
    while (fieldStage->Pop(frame))
        EncodeFieldStageFrame(frame);
}

// Everything held comes out: at the end of an input, on a stop, before a picture that does not
// go through the stage (a progressive one, which is then reported as such).
void CTranscodeJob::DrainFieldStage()
{
    if (!fieldStage)
        return;
    fieldStage->EndStretch();
    EncodeFieldStageFrames();
    if (options->deinterlace == 1 && decoder->GotPicture() != 0 && !decoder->IsInterlacedFrame() &&
        fieldStage->Reported() != SectionKind::Progressive && fieldStage->Reported() != SectionKind::None) {
        TraceSection(SectionKind::Progressive, videoFrameCount);
        fieldStage->NoteSectionElsewhere(SectionKind::Progressive);
    }
}

void CTranscodeJob::EncodeFieldStageFrame(const CadenceFrame& frame)
{
    if (frame.sectionStarts)
        TraceSection(frame.section, frame.source.number);
    if (frame.leftOut) {
        decoder->DropFrameEntry(picturesFromDecoder);
        return;
    }
    decoder->RetimeFrameEntry(picturesFromDecoder, static_cast<std::int32_t>(frame.ticks));
    const std::int64_t sourceTime =
        frame.source.sourceTime == CMediaDecoder::kNoTime ? frame.source.sourceTime : frame.source.sourceTime + frame.shift;
    NotePictureTimes(sourceTime, frame.source.chapter);
    if (!FinishPicture(frame.picture, options->colourBoost == 1))
        RepeatPreviousPicture();
    StampEncoderPicture(frame.source.stamp);
    encoder->Encode();
    HandOnAccessUnit();
}
