// The field stage on pictures made here, whose truth is known: film put through 3:2 pulldown
// (top and bottom field first), the same film as 2:2, video whose fields are all of different
// instants, a film whose cadence an edit breaks, and a still scene inside film. Each picture gets
// a little noise of its own, as coding leaves it, so that a repeated field is never the same
// bytes twice. What comes out is checked against the film frames themselves: every frame once,
// in order, woven exactly (within the noise), with the film's durations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fields/FieldCadence.h"

namespace {

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr std::int64_t kNtscTicks = 3003;

// A frame of the scene at time t (film frames or field instants): a soft texture moving right,
// a bright block moving down and right, and a thin line that only a weave keeps.
std::uint8_t Luma(int x, int y, double t)
{
    if (y == 71)
        return 235;
    const double blockX = 20 + 5 * t;
    const double blockY = 10 + 2 * t;
    if (x >= blockX && x < blockX + 30 && y >= blockY && y < blockY + 26)
        return 220;
    const double value = 110 + 50 * std::sin(0.21 * (x - 3.0 * t)) * std::cos(0.09 * y) + 30 * std::sin(0.05 * (x + y));
    return static_cast<std::uint8_t>(std::clamp(value, 16.0, 235.0));
}

std::uint8_t Chroma(int x, int y, double t, int plane)
{
    return static_cast<std::uint8_t>(128 + 40 * std::sin(0.3 * (x - 1.5 * t) + plane) * std::cos(0.2 * y));
}

struct Picture {
    FramePtr frame = AllocatePicture(AV_PIX_FMT_YUV420P, kWidth, kHeight);

    std::uint8_t& At(int plane, int x, int y) { return frame->data[plane][y * frame->linesize[plane] + x]; }
    std::uint8_t At(int plane, int x, int y) const { return frame->data[plane][y * frame->linesize[plane] + x]; }
};

int PlaneWidth(int plane)
{
    return plane ? (kWidth + 1) / 2 : kWidth;
}

int PlaneHeight(int plane)
{
    return plane ? (kHeight + 1) / 2 : kHeight;
}

// Lines of one parity of every plane from the scene at time t, plus noise of +-1.
void FillField(Picture& picture, int parity, double t, std::uint32_t& seed)
{
    for (int plane = 0; plane < 3; ++plane)
        for (int y = parity; y < PlaneHeight(plane); y += 2)
            for (int x = 0; x < PlaneWidth(plane); ++x) {
                seed = seed * 1664525u + 1013904223u;
                // One sample in eight off by one, about what an MPEG-2 decode leaves between
                // two codings of one field at a DVD's rates.
                const int noise = (seed >> 29) == 0 ? -1 : (seed >> 29) == 1 ? 1 : 0;
                const int value = (plane ? Chroma(x, y, t, plane) : Luma(x, y, t)) + noise;
                picture.At(plane, x, y) = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
            }
}

Picture MakeFrame(double t)
{
    Picture picture;
    std::uint32_t seed = 7;
    FillField(picture, 0, t, seed);
    FillField(picture, 1, t, seed);
    return picture;
}

// The film frames, made once.
const Picture& Frame(int frame)
{
    static std::vector<std::unique_ptr<Picture>> made(400);
    auto& picture = made.at(static_cast<std::size_t>(frame));
    if (!picture)
        picture = std::make_unique<Picture>(MakeFrame(frame));
    return *picture;
}

// One field of a sequence: the scene's time and the parity it goes to.
struct Field {
    double time;
};

// Pictures woven from consecutive fields, the first of each picture at `firstParity`.
std::vector<Picture> Weave(const std::vector<Field>& fields, int firstParity)
{
    std::vector<Picture> pictures;
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
        Picture picture;
        FillField(picture, firstParity, fields[i].time, seed);
        FillField(picture, 1 - firstParity, fields[i + 1].time, seed);
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

// Film frames 0..frames-1 (time = frame number) through 3:2 pulldown: two fields, three, ...
// `skipPictures`: pictures an edit cut out.
std::vector<Field> Pulldown(int firstFrame, int frames)
{
    std::vector<Field> fields;
    for (int frame = firstFrame; frame < firstFrame + frames; ++frame)
        for (int i = 0; i < ((frame - firstFrame) % 2 ? 3 : 2); ++i)
            fields.push_back({static_cast<double>(frame)});
    return fields;
}

struct Output {
    std::vector<CadenceFrame> frames;      // copies of what Pop gave, pictures not kept
    std::vector<Picture> pictures;         // the frames' pictures, copied
    std::vector<int> sectionsAt;           // numbers of the pictures that start a section
    std::vector<SectionKind> sections;
};

Output RunStage(const std::vector<Picture>& pictures, bool topFieldFirst, std::int64_t ticks = kNtscTicks,
           std::size_t endStretchAfter = SIZE_MAX)
{
    CFieldCadence stage;
    EXPECT_TRUE(stage.SetSize(kWidth, kHeight));
    Output output;
    auto popAll = [&] {
        CadenceFrame frame;
        while (stage.Pop(frame)) {
            if (frame.sectionStarts) {
                output.sectionsAt.push_back(frame.source.number);
                output.sections.push_back(frame.section);
            }
            if (!frame.leftOut) {
                Picture copy;
                for (int plane = 0; plane < 3; ++plane)
                    for (int y = 0; y < PlaneHeight(plane); ++y)
                        for (int x = 0; x < PlaneWidth(plane); ++x)
                            copy.At(plane, x, y) = frame.picture->data[plane][y * frame.picture->linesize[plane] + x];
                output.pictures.push_back(std::move(copy));
            }
            frame.picture = nullptr;
            output.frames.push_back(frame);
        }
    };
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        FieldPicture source;
        source.number = static_cast<std::int32_t>(i + 1);
        source.topFieldFirst = topFieldFirst;
        source.ticks = ticks;
        source.sourceTime = static_cast<std::int64_t>(i) * ticks;
        stage.Push(*pictures[i].frame, source);
        popAll();
        if (i + 1 == endStretchAfter) {
            stage.EndStretch();
            popAll();
        }
    }
    stage.EndStretch();
    popAll();
    return output;
}

// The largest difference of any sample between a picture and a film frame, on the lines of
// one parity or (-1) on all.
int LargestDifference(const Picture& a, const Picture& b, int parity = -1)
{
    int largest = 0;
    for (int plane = 0; plane < 3; ++plane)
        for (int y = parity < 0 ? 0 : parity; y < PlaneHeight(plane); y += parity < 0 ? 1 : 2)
            for (int x = 0; x < PlaneWidth(plane); ++x)
                largest = std::max(largest, std::abs(a.At(plane, x, y) - b.At(plane, x, y)));
    return largest;
}

// The film frame (firstFrame.. firstFrame + count - 1) a picture is, or -1 when none is within
// the noise. A picture whose other field an edit cut away can only be rebuilt from its first
// field (the top one here): its film frame is the one that field matches.
int WhichFrame(const Picture& picture, int firstFrame, int count)
{
    for (int frame = firstFrame; frame < firstFrame + count; ++frame)
        if (LargestDifference(picture, Frame(frame)) <= 2)
            return frame;
    for (int frame = firstFrame; frame < firstFrame + count; ++frame)
        if (LargestDifference(picture, Frame(frame), 0) <= 2)
            return frame;
    return -1;
}

std::vector<int> FramesShown(const Output& output, int firstFrame, int count)
{
    std::vector<int> shown;
    for (const Picture& picture : output.pictures)
        shown.push_back(WhichFrame(picture, firstFrame, count));
    return shown;
}

std::vector<int> Sequence(int first, int count)
{
    std::vector<int> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back(first + i);
    return frames;
}

std::int64_t TotalTicks(const Output& output)
{
    std::int64_t total = 0;
    for (const CadenceFrame& frame : output.frames)
        total += frame.leftOut ? 0 : frame.ticks;
    return total;
}

TEST(FieldCadence, PulldownFilmComesBackAsItsFilmFramesAtFilmDurations)
{
    for (const bool topFirst : {true, false}) {
        SCOPED_TRACE(topFirst ? "top field first" : "bottom field first");
        constexpr int kFilm = 48;
        const auto pictures = Weave(Pulldown(0, kFilm), topFirst ? 0 : 1);
        ASSERT_EQ(pictures.size(), 60u);
        const Output output = RunStage(pictures, topFirst);

        EXPECT_EQ(FramesShown(output, 0, kFilm), Sequence(0, kFilm));
        EXPECT_EQ(TotalTicks(output), 60 * kNtscTicks);
        ASSERT_EQ(output.sections.size(), 1u);
        EXPECT_EQ(output.sections[0], SectionKind::Film);
        EXPECT_EQ(output.sectionsAt[0], 1);
        // Every group of five pictures lasts 15015 ticks: four frames of 3753.75.
        int filmDurations = 0;
        for (const CadenceFrame& frame : output.frames)
            filmDurations += !frame.leftOut && (frame.ticks == 3753 || frame.ticks == 3754);
        EXPECT_GE(filmDurations, kFilm - 3);
    }
}

TEST(FieldCadence, TwoToTwoFilmAndVideoKeepEveryPictureAtItsOwnTime)
{
    // 2:2: both fields of each picture are of one film frame, 25 per second.
    std::vector<Field> film;
    for (int frame = 0; frame < 30; ++frame)
        film.insert(film.end(), {{double(frame)}, {double(frame)}});
    const Output progressive = RunStage(Weave(film, 0), true, 3600);
    EXPECT_EQ(FramesShown(progressive, 0, 30), Sequence(0, 30));
    ASSERT_EQ(progressive.sections.size(), 1u);
    EXPECT_EQ(progressive.sections[0], SectionKind::Progressive);
    for (const CadenceFrame& frame : progressive.frames)
        EXPECT_EQ(frame.ticks, 3600);

    // Video: every field its own instant; the first field of each picture is kept line for line.
    std::vector<Field> video;
    for (int field = 0; field < 60; ++field)
        video.push_back({field * 0.5});
    const auto pictures = Weave(video, 0);
    const Output deinterlaced = RunStage(pictures, true);
    ASSERT_EQ(deinterlaced.pictures.size(), pictures.size());
    ASSERT_EQ(deinterlaced.sections.size(), 1u);
    EXPECT_EQ(deinterlaced.sections[0], SectionKind::Video);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(deinterlaced.frames[i].ticks, kNtscTicks);
        for (int y = 0; y < kHeight; y += 2)
            for (int x = 0; x < kWidth; ++x)
                ASSERT_EQ(deinterlaced.pictures[i].At(0, x, y), pictures[i].At(0, x, y)) << i;
    }
}

// Film, video, then film again whose cadence an edit broke twice (a picture cut out each time):
// each section as what it is, the cadence found again, no film frame doubled, none lost but
// those whose fields the edit took, and the time of every picture kept.
TEST(FieldCadence, MixedMaterialIsHandledSectionBySectionAcrossBrokenCadences)
{
    std::vector<Field> fields = Pulldown(0, 40);                 // 50 pictures
    for (int field = 0; field < 60; ++field)                      // 30 pictures of video
        fields.push_back({100 + field * 0.5});
    std::vector<Field> second = Pulldown(200, 48);                // 60 pictures
    second.erase(second.begin() + 2 * 23, second.begin() + 2 * 24);
    second.erase(second.begin() + 2 * 41, second.begin() + 2 * 42);
    fields.insert(fields.end(), second.begin(), second.end());
    const auto pictures = Weave(fields, 0);
    ASSERT_EQ(pictures.size(), 138u);
    const Output output = RunStage(pictures, true);

    EXPECT_EQ(TotalTicks(output), 138 * kNtscTicks);
    ASSERT_EQ(output.sections.size(), 3u);
    EXPECT_EQ(output.sections[0], SectionKind::Film);
    EXPECT_EQ(output.sections[1], SectionKind::Video);
    EXPECT_EQ(output.sections[2], SectionKind::Film);
    EXPECT_EQ(output.sectionsAt[1], 51);
    EXPECT_EQ(output.sectionsAt[2], 81);

    const std::vector<int> shown = FramesShown(output, 0, 40);
    EXPECT_EQ(std::vector<int>(shown.begin(), shown.begin() + 40), Sequence(0, 40));
    const std::size_t filmAgain = 40 + 30;
    ASSERT_GT(output.pictures.size(), filmAgain);
    std::vector<int> secondShown;
    for (std::size_t i = filmAgain; i < output.pictures.size(); ++i)
        secondShown.push_back(WhichFrame(output.pictures[i], 200, 48));
    // Strictly increasing film frames: nothing doubled, nothing combed (-1); at most the frame
    // whose fields the first cut took is missing (the second cut leaves a field of each).
    for (std::size_t i = 0; i < secondShown.size(); ++i) {
        ASSERT_GE(secondShown[i], 200) << i;
        if (i > 0) {
            EXPECT_GT(secondShown[i], secondShown[i - 1]) << i;
        }
    }
    EXPECT_GE(secondShown.size(), 47u);
}

// A still scene inside film shows no repeated fields: the cadence holds through it, and the
// film on the other side is still rebuilt at film durations in one section.
TEST(FieldCadence, TheCadenceHoldsThroughAStillScene)
{
    std::vector<Field> fields = Pulldown(0, 20);
    fields.insert(fields.end(), 40, Field{20.0});    // twenty pictures of one frame
    const std::vector<Field> after = Pulldown(21, 20);
    fields.insert(fields.end(), after.begin(), after.end());
    const Output output = RunStage(Weave(fields, 0), true);
    ASSERT_EQ(output.sections.size(), 1u);
    EXPECT_EQ(output.sections[0], SectionKind::Film);
    EXPECT_EQ(output.pictures.size(), 20u + 16u + 20u);
}

// A stretch ended early (a stop, a progressive picture) hands out everything it holds, and the
// pictures after it start a new stretch, whose first picture has nothing before it to match
// (it is rebuilt from its first field); every picture still comes out once.
TEST(FieldCadence, AnEndedStretchHandsOutEverythingAndANewOneStarts)
{
    const auto pictures = Weave(Pulldown(0, 48), 0);
    const Output output = RunStage(pictures, true, kNtscTicks, 23);
    EXPECT_EQ(output.frames.size(), pictures.size());
    EXPECT_EQ(TotalTicks(output), static_cast<std::int64_t>(pictures.size()) * kNtscTicks);
    for (std::size_t i = 0; i < output.frames.size(); ++i)
        EXPECT_EQ(output.frames[i].source.number, static_cast<int>(i + 1));
    const std::vector<int> shown = FramesShown(output, 0, 48);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_GE(shown[i], 0) << i;
        if (i > 0) {
            EXPECT_GE(shown[i], shown[i - 1]) << i;
        }
    }
}

}  // namespace
