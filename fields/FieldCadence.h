// CFieldCadence: the stage between the decoder and the frame preparation for interlaced
// pictures. It turns a TV recording's pictures back into what was filmed:
// - 3:2 film: the film frames rebuilt from their fields (CFieldMatcher), the repeated picture of
//   every five left out, the four frames given the five pictures' time (23.976 fps);
// - 2:2 film and progressive pictures: woven whole from their matching fields;
// - video: deinterlaced at the stream's rate by dsp/MotionAdaptiveDeinterlacer;
// sections of each handled as what they are (CCadenceTracker).
//
// It holds pictures: each is measured once the next one has come, and decided once enough are
// measured beyond it. Every picture pushed comes out of Pop exactly once, in order, as a frame
// or as left out, with what it was pushed with; a frame's duration and where it starts may
// differ from its picture's (its group's time shared evenly). EndStretch lets everything held
// come out: at the end of the input, on a stop, and before a picture that does not come here.
//
// Pictures are copied in, so the decoder may reuse its own; the frame Pop hands out is the
// stage's and may be changed by the caller until the next call. Everything is allocated by
// SetSize; nothing per picture. One thread, the job's.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "fields/CadenceTracker.h"
#include "fields/FieldMatcher.h"
#include "ffmpeg/FfmpegHandles.h"

struct FieldPicture {
    std::int32_t number = 0;       // the picture's number in the run, for the trace
    bool topFieldFirst = true;
    std::int64_t ticks = 0;        // its duration on the output clock, 90 kHz
    std::int64_t sourceTime = 0;   // passed through
    std::int64_t stamp = 0;        // passed through
    std::int32_t chapter = 0;      // passed through
};

struct CadenceFrame {
    bool leftOut = false;          // a repeated picture: no frame, its time went to its group
    AVFrame* picture = nullptr;    // the frame, when not left out
    std::int64_t ticks = 0;        // its duration, 90 kHz
    std::int64_t shift = 0;        // where it starts minus where its picture started
    FieldPicture source;
    SectionKind section = SectionKind::None;
    bool sectionStarts = false;    // the first frame of a section (left out or not)
};

class CFieldCadence {
public:
    // Pictures held at most: the tracker's look-ahead, the picture before the group being
    // decided, the one being measured, and one pushed before the next Pop.
    static constexpr int kHeldPictures = CCadenceTracker::kLookahead + 4;

    // Allocates the held pictures and the output frame and starts afresh; false when they
    // cannot be had.
    [[nodiscard]] bool SetSize(int width, int height);
    int Width() const { return width; }
    int Height() const { return height; }

    // Takes a copy of a planar YUV 4:2:0 picture of the set size. Call Pop until it returns
    // false after every Push: the room held is only enough then.
    void Push(const AVFrame& picture, const FieldPicture& source);
    void EndStretch();
    bool Pop(CadenceFrame& frame);
    // Pushed and not yet popped.
    std::int64_t Held() const { return pushed - popped; }
    // The kind of the latest section reported.
    SectionKind Reported() const { return reported; }

    // A section of pictures that do not come here (progressive ones) begins: reported as
    // such by the caller, and remembered so that the next section here is reported again.
    void NoteSectionElsewhere(SectionKind kind) { reported = kind; }

private:
    struct Planned {
        bool leftOut = false;
        std::int64_t ticks = 0;
        std::int64_t shift = 0;
        SectionKind kind = SectionKind::None;
        bool sectionStarts = false;
        // In a film group, the field 3:2 pairs the picture's first field with.
        bool cadenceKnown = false;
        FieldMatch cadenceMatch = FieldMatch::Current;
    };

    AVFrame& Held(std::int64_t index) { return *pictures[static_cast<std::size_t>(index % kHeldPictures)]; }
    const FieldPicture& SourceOf(std::int64_t index) const
    {
        return sources[static_cast<std::size_t>(index % kHeldPictures)];
    }
    void MeasureUpTo(std::int64_t end);
    bool PlanNextGroup();
    void Build(std::int64_t index, const Planned& planned);
    void Weave(std::int64_t index, FieldMatch match, bool keepTop);

    int width = 0;
    int height = 0;
    std::vector<FramePtr> pictures;
    std::vector<FieldPicture> sources;
    FramePtr output;
    CFieldMatcher matcher;
    CCadenceTracker tracker;
    // Pictures by index in this stretch: pushed, measured (tracker.Measured()), popped.
    std::int64_t pushed = 0;
    std::int64_t popped = 0;
    bool ended = false;
    // The group being handed out, one entry per picture from `popped`.
    std::vector<Planned> plan;
    std::size_t planNext = 0;
    SectionKind reported = SectionKind::None;
};
