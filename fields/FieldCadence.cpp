// CFieldCadence: the held pictures, their measures, the groups' times, and the frames built
// from them.
#include "fields/FieldCadence.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <cstring>

#include "dsp/MotionAdaptiveDeinterlacer.h"

namespace {

constexpr int kPlanes = 3;

int PlaneWidth(int plane, int width)
{
    return plane ? (width + 1) / 2 : width;
}

int PlaneHeight(int plane, int height)
{
    return plane ? (height + 1) / 2 : height;
}

}  // namespace

bool CFieldCadence::SetSize(int pictureWidth, int pictureHeight)
{
    width = pictureWidth;
    height = pictureHeight;
    pictures.clear();
    output.reset();
    if (width <= 0 || height <= 0)
        return false;
    for (int i = 0; i < kHeldPictures; ++i) {
        pictures.push_back(AllocatePicture(AV_PIX_FMT_YUV420P, width, height));
        if (!pictures.back())
            return false;
    }
    output = AllocatePicture(AV_PIX_FMT_YUV420P, width, height);
    sources.assign(kHeldPictures, FieldPicture{});
    plan.reserve(CCadenceTracker::kLookahead);
    matcher.SetSize(width, height);
    pushed = popped = 0;
    ended = false;
    tracker.Reset();
    plan.clear();
    planNext = 0;
    reported = SectionKind::None;
    return output != nullptr;
}

void CFieldCadence::Push(const AVFrame& picture, const FieldPicture& source)
{
    if (!output)
        return;
    if (ended) {
        // The previous stretch has been handed out whole: a new one begins, with nothing
        // before its first picture to match against.
        pushed = popped = 0;
        ended = false;
        tracker.Reset();
    }
    AVFrame& held = Held(pushed);
    for (int plane = 0; plane < kPlanes; ++plane)
        av_image_copy_plane(held.data[plane], held.linesize[plane], picture.data[plane], picture.linesize[plane],
                            PlaneWidth(plane, width), PlaneHeight(plane, height));
    sources[static_cast<std::size_t>(pushed % kHeldPictures)] = source;
    ++pushed;
    MeasureUpTo(pushed - 1);
}

void CFieldCadence::EndStretch()
{
    if (!output || ended)
        return;
    ended = true;
    MeasureUpTo(pushed);
}

// A picture is measured once the next one is here (or none will come).
void CFieldCadence::MeasureUpTo(std::int64_t end)
{
    for (std::int64_t index = tracker.Measured(); index < end; ++index) {
        const AVFrame* previous = index > 0 ? &Held(index - 1) : nullptr;
        const AVFrame* next = index + 1 < pushed ? &Held(index + 1) : nullptr;
        tracker.Add(matcher.Measure(previous, Held(index), next, SourceOf(index).topFieldFirst));
    }
}

bool CFieldCadence::Pop(CadenceFrame& frame)
{
    if (popped >= pushed || (planNext >= plan.size() && !PlanNextGroup()))
        return false;
    const Planned& planned = plan[planNext++];
    const std::int64_t index = popped++;
    frame.leftOut = planned.leftOut;
    frame.ticks = planned.ticks;
    frame.shift = planned.shift;
    frame.source = SourceOf(index);
    frame.section = planned.kind;
    frame.sectionStarts = planned.sectionStarts;
    frame.picture = nullptr;
    if (!planned.leftOut) {
        Build(index, planned);
        frame.picture = output.get();
    }
    return true;
}

// The group's frames share its pictures' time evenly, each starting on the nearest tick.
bool CFieldCadence::PlanNextGroup()
{
    CadenceGroup group;
    if (!tracker.Next(ended, group))
        return false;
    plan.clear();
    planNext = 0;
    std::int64_t span = 0;
    for (std::int64_t index = group.first; index < group.first + group.count; ++index)
        span += SourceOf(index).ticks;
    const std::int64_t frames = group.count - (group.dropped >= 0 ? 1 : 0);
    auto startOf = [&](std::int64_t frame) { return (2 * frame * span + frames) / (2 * frames); };
    std::int64_t frame = 0;
    std::int64_t pictureStart = 0;
    for (std::int64_t index = group.first; index < group.first + group.count; ++index) {
        Planned planned;
        planned.kind = group.kind;
        planned.leftOut = index == group.dropped;
        // The repeated picture and the one after it hold the first field of one film frame and
        // the second field of the next: their first fields go with the previous picture's.
        planned.cadenceKnown = group.dropped >= 0;
        planned.cadenceMatch =
            index == group.dropped || index == group.dropped + 1 ? FieldMatch::Previous : FieldMatch::Current;
        if (!planned.leftOut) {
            planned.ticks = startOf(frame + 1) - startOf(frame);
            planned.shift = startOf(frame) - pictureStart;
            ++frame;
        }
        pictureStart += SourceOf(index).ticks;
        plan.push_back(planned);
    }
    plan.front().sectionStarts = group.kind != reported;
    reported = group.kind;
    return true;
}

// Video is deinterlaced throughout; film follows its cadence where the measure is unsure;
// elsewhere a picture whose match is clean is woven and only
// one that still combs is deinterlaced. Progressive pictures are woven with a neighbour's field
// only when it clearly is theirs (an edit shifted them by a field): motion of an odd number of
// lines a picture can make a neighbour's field look like the missing lines.
void CFieldCadence::Build(std::int64_t index, const Planned& planned)
{
    const FieldMeasure& measure = tracker.At(index);
    const bool keepTop = SourceOf(index).topFieldFirst;
    const SectionKind kind = planned.kind;
    // Where the measure is not sure (little motion, detail at the field's own resolution), the
    // cadence knows which field goes with which.
    if (planned.cadenceKnown && !measure.oneInstant && (index > 0 || planned.cadenceMatch == FieldMatch::Current)) {
        Weave(index, planned.cadenceMatch, keepTop);
        return;
    }
    const bool doubtfulNeighbour =
        kind == SectionKind::Progressive && measure.match != FieldMatch::Current && !measure.oneInstant;
    if (kind != SectionKind::Video && measure.clean && !doubtfulNeighbour) {
        Weave(index, measure.match, keepTop);
        return;
    }
    const AVFrame& current = Held(index);
    const AVFrame& previous = index > 0 ? Held(index - 1) : current;
    const AVFrame& next = index + 1 < pushed ? Held(index + 1) : current;
    CMotionAdaptiveDeinterlacer::Run(previous, current, next, *output, width, height, keepTop);
}

void CFieldCadence::Weave(std::int64_t index, FieldMatch match, bool keepTop)
{
    const AVFrame& kept = Held(index);
    const AVFrame& second = match == FieldMatch::Previous ? Held(index - 1)
                            : match == FieldMatch::Next   ? Held(index + 1)
                                                          : kept;
    const int keptParity = keepTop ? 0 : 1;
    for (int plane = 0; plane < kPlanes; ++plane) {
        const int bytes = PlaneWidth(plane, width);
        for (int y = 0; y < PlaneHeight(plane, height); ++y) {
            const AVFrame& from = y % 2 == keptParity ? kept : second;
            std::memcpy(output->data[plane] + static_cast<std::ptrdiff_t>(y) * output->linesize[plane],
                        from.data[plane] + static_cast<std::ptrdiff_t>(y) * from.linesize[plane],
                        static_cast<std::size_t>(bytes));
        }
    }
}
