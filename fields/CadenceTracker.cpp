// CCadenceTracker: film lock and re-lock, and the video/progressive sections.
#include "fields/CadenceTracker.h"

#include <algorithm>

void CCadenceTracker::Add(const FieldMeasure& measure)
{
    measures[Slot(measured)] = measure;
    ++measured;
}

void CCadenceTracker::Reset()
{
    measured = decided = 0;
    nextRepeat = -1;
    stretchEnded = false;
    kind = SectionKind::None;
}

// The picture's first field barely changed while both neighbours' moved: a field pulldown
// repeated. (The previous picture's measure is still held: a group keeps its first picture's
// predecessor in the ring.)
bool CCadenceTracker::Repeat(std::int64_t index) const
{
    if (index < 1 || index + 1 >= measured || index - 1 < decided - 1 || !At(index).hasPrevious ||
        !At(index - 1).hasPrevious)
        return false;
    const double least = std::min(At(index - 1).change, At(index + 1).change);
    return least > kMotion && At(index).change < kRepeatShare * least;
}

// Clearly a new picture: it moved about as much as its neighbours did.
bool CCadenceTracker::Fresh(std::int64_t index) const
{
    if (index < 1 || index + 1 >= measured || index - 1 < decided - 1 || !At(index).hasPrevious)
        return false;
    const double least = std::min(At(index - 1).change, At(index + 1).change);
    return At(index).change > kMotion && At(index).change >= kFreshShare * least;
}

// A repeat with the next one where the cadence puts it, or the stretch ends before that.
bool CCadenceTracker::RepeatConfirmed(std::int64_t index, bool ended) const
{
    if (!Repeat(index))
        return false;
    if (Repeat(index + kCycle))
        return true;
    return ended && index + kCycle + 1 >= measured;
}

int CCadenceTracker::CombedIn(std::int64_t first, std::int64_t last) const
{
    int combed = 0;
    for (std::int64_t index = first; index <= last && index < measured; ++index)
        combed += At(index).clean ? 0 : 1;
    return combed;
}

// Pulldown's own mark, which video never has: around a repeat, a picture whose first field fits
// only a neighbour's second field (3:2 splits two film frames of five across pictures).
bool CCadenceTracker::PulldownPairs(std::int64_t repeat) const
{
    for (std::int64_t index = std::max(repeat - 2, decided); index <= repeat + 2 && index < measured; ++index)
        if (At(index).match != FieldMatch::Current && At(index).oneInstant)
            return true;
    return false;
}

bool CCadenceTracker::AllOfOneInstant(std::int64_t first, std::int64_t last) const
{
    for (std::int64_t index = first; index <= last && index < measured; ++index)
        if (!At(index).oneInstant)
            return false;
    return true;
}

// The last picture of a stretch has no next picture to be matched with and says nothing.
SectionKind CCadenceTracker::Evidence(std::int64_t index) const
{
    if (index >= measured || (stretchEnded && index == measured - 1))
        return SectionKind::None;
    const FieldMeasure& measure = At(index);
    if (!measure.oneInstant)
        return SectionKind::Video;
    if (measure.hasPrevious && measure.change > kMotion)
        return SectionKind::Progressive;
    return SectionKind::None;
}

bool CCadenceTracker::Next(bool ended, CadenceGroup& group)
{
    stretchEnded = ended;
    if (decided >= measured || (!ended && measured < decided + kLookahead))
        return false;
    if (kind != SectionKind::Film)
        StartFilm(ended);
    if (kind == SectionKind::Film && FilmGroup(ended, group))
        return true;
    OtherGroup(group);
    return true;
}

// Film starts where a repeat and the next one five pictures on are found among pictures whose
// matches may be woven (one that may not may be a flash, two are video).
bool CCadenceTracker::StartFilm(bool ended)
{
    // The section starts with the repeat's group, the two pictures before it included: pictures
    // before that are what their own fields say (at a seam from video, video).
    for (std::int64_t repeat = decided; repeat <= decided + 2; ++repeat) {
        const std::int64_t last = std::min(repeat + kCycle, measured - 1);
        if (RepeatConfirmed(repeat, ended) && CombedIn(decided, last) <= 1 && PulldownPairs(repeat)) {
            kind = SectionKind::Film;
            nextRepeat = repeat;
            return true;
        }
    }
    return false;
}

bool CCadenceTracker::FilmGroup(bool ended, CadenceGroup& group)
{
    const std::int64_t first = decided;
    const std::int64_t expected = nextRepeat;
    std::int64_t repeat = -1;
    if (Repeat(expected)) {
        repeat = expected;
    } else {
        for (std::int64_t candidate = first; candidate <= first + kCycle + 1 && repeat < 0; ++candidate)
            if (candidate != expected && RepeatConfirmed(candidate, ended))
                repeat = candidate;
        // Nothing says otherwise (a still scene, the end of the stretch): the cadence holds, as
        // long as every picture's fields are of one instant. Quiet video changes as little as a
        // still scene, but its weaves never fit.
        if (repeat < 0 && !Fresh(expected) && AllOfOneInstant(first, expected + 2) && expected < measured)
            repeat = expected;
    }
    if (repeat < 0) {
        kind = SectionKind::None;
        nextRepeat = -1;
        return false;
    }
    // Pictures an edit left before the new group stand alone at their own times, so that the
    // cycles after it keep the film's own instants.
    if (repeat - 2 > first) {
        nextRepeat = repeat;
        Finish(group, first, first, -1, SectionKind::Film);
        return true;
    }
    nextRepeat = repeat + kCycle;
    Finish(group, first, std::min(repeat + 2, measured - 1), repeat, SectionKind::Film);
    return true;
}

void CCadenceTracker::OtherGroup(CadenceGroup& group)
{
    const std::int64_t index = decided;
    auto all = [&](SectionKind wanted, std::int32_t count) {
        for (std::int32_t i = 0; i < count; ++i)
            if (Evidence(index + i) != wanted)
                return false;
        return true;
    };
    if (kind == SectionKind::None || kind == SectionKind::Film) {
        // The next few pictures that tell decide, video on a tie (deinterlacing never combs):
        // the first picture after a seam is often woven from both sides of it.
        int video = 0;
        int progressive = 0;
        for (std::int64_t ahead = index; ahead < measured && video + progressive < kVotes; ++ahead) {
            video += Evidence(ahead) == SectionKind::Video ? 1 : 0;
            progressive += Evidence(ahead) == SectionKind::Progressive ? 1 : 0;
        }
        kind = progressive > video ? SectionKind::Progressive : SectionKind::Video;
        if (video + progressive == 0)
            kind = SectionKind::Progressive;
    } else if (kind == SectionKind::Video && all(SectionKind::Progressive, 3)) {
        kind = SectionKind::Progressive;
    } else if (kind == SectionKind::Progressive && all(SectionKind::Video, 2)) {
        kind = SectionKind::Video;
    }
    Finish(group, index, index, -1, kind);
}

void CCadenceTracker::Finish(CadenceGroup& group, std::int64_t first, std::int64_t last, std::int64_t dropped,
                             SectionKind groupKind)
{
    group.first = first;
    group.count = static_cast<std::int32_t>(last - first + 1);
    group.dropped = dropped >= first && dropped <= last ? dropped : -1;
    group.kind = groupKind;
    decided = last + 1;
}
