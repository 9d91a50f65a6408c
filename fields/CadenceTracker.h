// CCadenceTracker: decides, from the measures of the pictures ahead, what each stretch of an
// interlaced stream is and which pictures go together.
//
// The pictures come out in groups whose frames share the group's time evenly:
// - Film 3:2: five pictures carry four film frames, one of them twice; the repeated picture
//   shows as a first field that changed by the coding noise only while its neighbours changed
//   by the motion. The group is the five pictures around it (two either side), so that the four
//   frames fall on the film's own instants, 3753.75 ticks apart. The cadence is locked once two
//   repeats five pictures apart are seen; a repeat found elsewhere (an edit) re-locks it, the
//   group then stretching or shrinking to reach it, so that no picture is lost or doubled at the
//   seam. Film is told from video that repeats a picture by the pictures whose first field
//   fits only a neighbour's second field. A still scene shows no repeats: the cadence is kept
//   as long as nothing contradicts it and every picture's fields still fit together.
// - Video (fields of different instants) and progressive pictures (2:2 film, progressive
//   video flagged interlaced): one picture per group, at its own time. Which of the two a
//   stretch is follows the pictures that tell: a combed match says video, a clean one that
//   moved says progressive; a section changes on two combed pictures in a row, or three clean
//   moving ones, so that one odd picture does not flip it.
//
// It looks up to kLookahead measured pictures past the group it decides. Pictures are numbered
// from 0 in the order they were measured; Reset starts a new stretch.
#pragma once

#include <cstdint>
#include <vector>

#include "fields/FieldMeasure.h"

struct CadenceGroup {
    std::int64_t first = 0;      // picture index
    std::int32_t count = 0;
    std::int64_t dropped = -1;   // the repeated picture left out, or -1
    SectionKind kind = SectionKind::None;
};

class CCadenceTracker {
public:
    static constexpr std::int32_t kCycle = 5;
    // Measures past a group's first picture needed before it is decided: a re-lock looks up
    // to six pictures on for a repeat and five more to confirm it.
    static constexpr std::int32_t kLookahead = 13;
    // A first field changed by less than this (mean per pixel) shows no motion.
    static constexpr double kMotion = 0.8;
    // A repeat changes by less than this share of the smaller change either side of it ...
    static constexpr double kRepeatShare = 0.5;
    // ... and a picture that changed by at least this share of it is no repeat.
    static constexpr double kFreshShare = 0.75;
    // Pictures that tell which decide what a stretch after film (or at the start) is.
    static constexpr int kVotes = 5;

    CCadenceTracker() : measures(kRing) {}

    void Add(const FieldMeasure& measure);
    // The next group once enough is measured; `ended`: nothing more comes for this stretch,
    // decide with what there is. False when nothing can be decided yet (or everything was).
    bool Next(bool ended, CadenceGroup& group);
    void Reset();

    std::int64_t Measured() const { return measured; }
    const FieldMeasure& At(std::int64_t index) const { return measures[Slot(index)]; }

private:
    static constexpr std::int32_t kRing = 32;

    std::size_t Slot(std::int64_t index) const { return static_cast<std::size_t>(index % kRing); }
    bool Have(std::int64_t index) const { return index >= decided && index < measured; }
    bool Repeat(std::int64_t index) const;
    bool Fresh(std::int64_t index) const;
    bool RepeatConfirmed(std::int64_t index, bool ended) const;
    int CombedIn(std::int64_t first, std::int64_t last) const;
    bool PulldownPairs(std::int64_t repeat) const;
    bool AllOfOneInstant(std::int64_t first, std::int64_t last) const;
    SectionKind Evidence(std::int64_t index) const;
    bool FilmGroup(bool ended, CadenceGroup& group);
    bool StartFilm(bool ended);
    void OtherGroup(CadenceGroup& group);
    void Finish(CadenceGroup& group, std::int64_t first, std::int64_t last, std::int64_t dropped, SectionKind groupKind);

    std::vector<FieldMeasure> measures;
    std::int64_t measured = 0;
    std::int64_t decided = 0;
    std::int64_t nextRepeat = -1;   // film: where the cadence puts the next repeated picture
    bool stretchEnded = false;
    SectionKind kind = SectionKind::None;
};
