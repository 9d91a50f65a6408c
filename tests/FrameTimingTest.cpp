// Frame timing driven directly, with a clock of our own: pulldown detection, the range check,
// the drift and base corrections, audio durations, the duration FIFO and the state shared by
// the decoder objects of one process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "decoder/FrameTiming.h"

namespace {

using testsupport::StderrCapture;
using testsupport::TraceLines;

// A video stream fed to the timing as the pump does: each packet advances the running decode
// time stamp by its duration, and its frame ticks are that advance.
struct FakeStream {
    SharedFrameTiming shared;
    CFrameTiming timing{shared};
    std::int64_t running = 0;
    bool interlaced = true;

    explicit FakeStream(std::int64_t firstDts = 9000) : running(firstDts) {}

    void Packet(std::int32_t duration)
    {
        timing.NoteDecodeTimeStamp(running);
        timing.TrackPulldown(duration);
        running += duration;
        timing.UpdateFrameDuration(duration, running, interlaced);
    }
    std::vector<std::int64_t> TakeAll()
    {
        std::vector<std::int64_t> entries;
        while (timing.UnreadEntries() > 0)
            entries.push_back(timing.NextFrameDuration());
        return entries;
    }
};

std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    return found;
}

TEST(FrameTiming, NtscVideoKeepsItsOwnDurationsAndOnlyTracesTheClock)
{
    FakeStream stream;
    StderrCapture capture;
    for (int i = 0; i < 12; ++i)
        stream.Packet(3003);
    const auto lines = TraceLines(capture.Stop());

    EXPECT_FALSE(stream.timing.IsPulldown());
    EXPECT_EQ(stream.TakeAll(), std::vector<std::int64_t>(12, 3003));
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "ffmpeg: cur 12003 - out 0 - real 0 - diff 0");
    EXPECT_EQ(lines[11], "ffmpeg: cur 45036 - out 33033 - real 33033 - diff 0");
}

// Soft-pulldown film: packets of three fields (4505, or 4504 from FFmpeg 5.1) and of two.
TEST(FrameTiming, PulldownFilmGetsFilmFramesAndStaysInStepWithTheInput)
{
    struct Case {
        const char* name;
        std::int32_t threeFields[2];   // taken in turn
        bool nudged;                   // the drift correction has to step in
    };
    // The decoder counts three fields as 4504 and 4505 in turn, 4504.5 on average: the film
    // frames, 3753.75 on average, keep to that without help. A clock that says 4504 or 4505
    // every time is half a tick per pair off, which the drift correction takes back 20 ticks at
    // a time once the gap passes 780.
    const Case cases[] = {
        {"4504.5 on average", {4504, 4505}, false},
        {"always 4504", {4504, 4504}, true},
        {"always 4505", {4505, 4505}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStream stream;
        stream.interlaced = false;
        stream.timing.AddAudioDuration(2880);
        StderrCapture capture;
        stream.Packet(3003);    // before the first three-field packet: still plain video
        const int pairs = 4000;   // enough for half a tick per pair to pass 780
        for (int i = 0; i < pairs; ++i) {
            stream.Packet(c.threeFields[i % 2]);
            stream.Packet(3003);
        }
        const auto lines = TraceLines(capture.Stop());

        EXPECT_TRUE(stream.timing.IsPulldown());
        const auto entries = stream.TakeAll();
        ASSERT_EQ(entries.size(), 1u + 2 * pairs);
        EXPECT_EQ(entries[0], 3003);
        std::int64_t sum = 0;
        for (const std::int64_t entry : entries)
            sum += entry;
        const auto film = [&](std::int64_t ticks) { return std::count(entries.begin() + 1, entries.end(), ticks); };
        const auto nudged = film(3733) + film(3734) + film(3773) + film(3774);
        EXPECT_EQ(film(3753) + film(3754) + nudged, 2 * pairs);
        EXPECT_NEAR(static_cast<double>(film(3753)) / (2 * pairs), 0.25, 0.02) << "every fourth frame a tick shorter";
        EXPECT_EQ(nudged > 0, c.nudged);
        EXPECT_LE(std::abs(sum - (stream.running - 9000)), 3754);
        EXPECT_TRUE(Matching(lines, "ffmpeg: using base correction").empty());
        EXPECT_EQ(Matching(lines, "ffmpeg: base - 9000 diff - ").size(), 2u * pairs);
    }
}

// A window of six packets longer than six NTSC frames means film, but only at the NTSC rate:
// 25 fps video must keep its 3600-tick frames.
TEST(FrameTiming, SlowerVideoIsFilmOnlyAtTheNtscRate)
{
    FakeStream pal;
    pal.timing.AllowPulldown(false);
    FakeStream ntsc;
    StderrCapture capture;
    for (int i = 0; i < 12; ++i) {
        pal.Packet(3600);
        ntsc.Packet(3600);
    }
    capture.Stop();
    EXPECT_FALSE(pal.timing.IsPulldown());
    EXPECT_EQ(pal.TakeAll(), std::vector<std::int64_t>(12, 3600));

    EXPECT_TRUE(ntsc.timing.IsPulldown());
    const auto entries = ntsc.TakeAll();
    EXPECT_EQ(entries[4], 3600);
    EXPECT_EQ(entries[5], 3754);    // the sixth packet's window decides before its own duration
}

TEST(FrameTiming, ADecidingWindowOfPlainFramesEndsPulldown)
{
    FakeStream stream;
    StderrCapture capture;
    for (int i = 0; i < 5; ++i)
        stream.Packet(3003);
    stream.Packet(4505);    // sixth packet: the window sum is over 18018 and the packet is film
    EXPECT_TRUE(stream.timing.IsPulldown());
    for (int i = 0; i < 5; ++i)
        stream.Packet(3003);
    EXPECT_TRUE(stream.timing.IsPulldown());
    stream.Packet(3003);    // a window of six plain frames
    capture.Stop();
    EXPECT_FALSE(stream.timing.IsPulldown());
}

struct RangeCase {
    std::int32_t ticks;
    bool interlaced;
    bool firstPicture;      // no picture decoded yet: the flag reads as progressive
    std::int64_t entry;
    bool traced;
};

TEST(FrameTiming, DurationsOutsideTheRangeFallBackByThePictureKind)
{
    const RangeCase cases[] = {
        {2899, true, false, 3003, true},   {2899, false, false, 3754, true}, {4601, true, false, 3003, true},
        {4601, false, false, 3754, true},  {4601, false, true, 3754, true},  {2900, true, false, 2900, false},
        {4600, false, false, 4600, false}, {1, true, false, 3003, true},     {-3003, false, false, 3754, true},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.ticks);
        SharedFrameTiming shared;
        CFrameTiming timing(shared);
        StderrCapture capture;
        timing.UpdateFrameDuration(c.ticks, 100000, c.interlaced && !c.firstPicture);
        const auto lines = TraceLines(capture.Stop());
        EXPECT_EQ(timing.NextFrameDuration(), c.entry);
        EXPECT_EQ(timing.RealTotal(), c.entry);
        EXPECT_EQ(!Matching(lines, "ffmpeg: error. the frame duration is out of range.").empty(), c.traced);
    }
}

struct NominalCase {
    const char* rate;
    std::int64_t ticksNum, ticksDen;    // the nominal frame in 90 kHz ticks
    std::int32_t ticks;                 // a packet's duration
    std::int64_t entry;
    bool traced;
};

// Other rates than 29.97 fps scale the range to their own frame and fall back to it; 25 and
// 23.976 fps keep the range of 2900..4600 ticks, in which their frames lie.
TEST(FrameTiming, TheRangeAndTheFallbackFollowTheNominalRate)
{
    const NominalCase cases[] = {
        {"60", 1500, 1, 1500, 1500, false},        {"60", 1500, 1, 3003, 1500, true},
        {"60", 1500, 1, 1447, 1500, true},         {"60", 1500, 1, 2297, 2297, false},
        {"59.94", 90090, 60, 1502, 1502, false},   {"15", 6000, 1, 6000, 6000, false},
        {"15", 6000, 1, 3754, 6000, true},         {"50", 1800, 1, 1800, 1800, false},
        {"25", 3600, 1, 3600, 3600, false},        {"25", 3600, 1, 2900, 2900, false},
        {"25", 3600, 1, 2899, 3600, true},         {"23.976", 90090, 24, 3754, 3754, false},
        {"23.976", 90090, 24, 9000, 3754, true},   {"29.97", 3003, 1, 4601, 3754, true},
    };
    for (const NominalCase& c : cases) {
        SCOPED_TRACE(std::string(c.rate) + " fps, " + std::to_string(c.ticks) + " ticks");
        SharedFrameTiming shared;
        CFrameTiming timing(shared);
        timing.SetNominalFrame(c.ticksNum, c.ticksDen);
        StderrCapture capture;
        timing.UpdateFrameDuration(c.ticks, 100000, false);
        const auto lines = TraceLines(capture.Stop());
        EXPECT_EQ(timing.NextFrameDuration(), c.entry);
        EXPECT_EQ(!Matching(lines, "ffmpeg: error. the frame duration is out of range.").empty(), c.traced);
    }
}

// Picture-timed streams keep every picture's own duration, however long a still screen lasts;
// only a missing or absurd one becomes a nominal frame.
TEST(FrameTiming, PicturesKeepTheirOwnDurationsUnlessAbsurd)
{
    SharedFrameTiming shared;
    CFrameTiming timing(shared);
    timing.SetNominalFrame(1500, 1);
    const std::int64_t given[] = {1500, 1501, 3000, 90000 * 4, 0, -1500, 90000 * 11, 90000 * 10};
    const std::int64_t expected[] = {1500, 1501, 3000, 90000 * 4, 1500, 1500, 1500, 90000 * 10};
    StderrCapture capture;
    for (std::int64_t ticks : given)
        timing.AppendPictureDuration(ticks, 0);
    const auto lines = TraceLines(capture.Stop());
    std::vector<std::int64_t> entries;
    while (timing.UnreadEntries() > 0)
        entries.push_back(timing.NextFrameDuration());
    EXPECT_EQ(entries, std::vector<std::int64_t>(std::begin(expected), std::end(expected)));
    EXPECT_EQ(Matching(lines, "ffmpeg: error. the frame duration is out of range.").size(), 3u);
    EXPECT_EQ(timing.OutputTotal(), timing.RealTotal());
    EXPECT_FALSE(timing.IsPulldown());
}

// The last picture of a still with its sound may last beyond ten seconds, as far as the bound
// its caller gives (where the sound ends), and no further.
TEST(FrameTiming, ALongerBoundKeepsALongLastPicture)
{
    SharedFrameTiming shared;
    CFrameTiming timing(shared);
    timing.SetNominalFrame(3600, 1);
    StderrCapture capture;
    timing.AppendPictureDuration(90000 * 600, 0, 90000 * 600);
    timing.AppendPictureDuration(90000 * 600 + 1, 0, 90000 * 600);
    capture.Stop();
    EXPECT_EQ(timing.NextFrameDuration(), 90000 * 600);
    EXPECT_EQ(timing.NextFrameDuration(), 3600);
}

struct DriftCase {
    std::int32_t firstTicks;    // the first film frame's real length sets the gap the second one sees
    bool audioSeen;
    std::int64_t secondEntry;
};

// In pulldown mode the gap between input time and output time is closed 20 ticks per frame once
// it exceeds 780 ticks, for inputs with audio. The clock is kept well ahead of the output so that
// no base correction interferes.
TEST(FrameTiming, DriftOverSevenHundredEightyTicksIsClosedTwentyTicksPerFrame)
{
    const DriftCase cases[] = {
        {3754 + 780, true, 3754}, {3754 + 781, true, 3774}, {3754 - 781, true, 3734},
        {3754 + 781, false, 3754}, {3754 - 781, false, 3754},
    };
    for (const DriftCase& c : cases) {
        SCOPED_TRACE(c.firstTicks);
        SharedFrameTiming shared;
        CFrameTiming timing(shared);
        timing.NoteDecodeTimeStamp(1000);
        if (c.audioSeen)
            timing.AddAudioDuration(2880);
        StderrCapture capture;
        timing.TrackPulldown(4505);
        timing.UpdateFrameDuration(c.firstTicks, 500000, false);
        timing.UpdateFrameDuration(3754, 600000, false);
        const auto lines = TraceLines(capture.Stop());
        EXPECT_EQ(timing.NextFrameDuration(), 3754);
        EXPECT_EQ(timing.NextFrameDuration(), c.secondEntry);
        EXPECT_TRUE(Matching(lines, "ffmpeg: using base correction").empty());
        EXPECT_EQ(lines[3], "ffmpeg: base - 1000 diff - 596246 offset 0");
    }
}

// The base correction compares the time the input has advanced with the output total: one tick
// of output too many shortens the frame by 20 (and the real total alike).
TEST(FrameTiming, BaseCorrectionStartsOneTickPastTheInputsTime)
{
    for (const std::int64_t excess : {0, 1}) {
        SharedFrameTiming shared;
        CFrameTiming timing(shared);
        timing.NoteDecodeTimeStamp(1000);
        StderrCapture capture;
        timing.TrackPulldown(4505);
        timing.UpdateFrameDuration(3754, 1000 + 3000, false);          // out 3754, real 3754
        timing.UpdateFrameDuration(3754, 1000 + 3754 - excess, false); // advanced = 1000 - excess
        const auto lines = TraceLines(capture.Stop());
        timing.NextFrameDuration();
        EXPECT_EQ(timing.NextFrameDuration(), 3754 - 20 * excess);
        EXPECT_EQ(timing.RealTotal(), 2 * 3754 - 20 * excess);
        EXPECT_EQ(Matching(lines, "ffmpeg: using base correction").size(), static_cast<std::size_t>(excess));
    }
}

TEST(FrameTiming, AudioPacketsCountUpToSixThousandEightHundredTicks)
{
    SharedFrameTiming shared;
    CFrameTiming timing(shared);
    for (const std::int64_t ticks : {6800, 6801, -1, 0, 2160})
        timing.AddAudioDuration(ticks);
    EXPECT_EQ(timing.AudioTotal(), 6800 + 2160);
}

TEST(FrameTiming, TheFifoWrapsAndGrowsRatherThanOverwritingUnreadEntries)
{
    SharedFrameTiming shared;
    CFrameTiming timing(shared);
    StderrCapture capture;
    // Wrap: 32 entries written and read, then the 33rd lands in the first slot again.
    for (int i = 0; i < 32; ++i)
        timing.UpdateFrameDuration(3000 + i, 0, true);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(timing.NextFrameDuration(), 3000 + i);
    timing.UpdateFrameDuration(3100, 0, true);
    EXPECT_EQ(timing.NextFrameDuration(), 3100);
    EXPECT_EQ(timing.Overruns(), 0);

    // Overrun: the writer gets more than the capacity ahead.
    timing.SetCapacity(4);
    for (int i = 0; i < 6; ++i)
        timing.UpdateFrameDuration(3200 + i, 0, true);
    const auto lines = TraceLines(capture.Stop());
    EXPECT_EQ(timing.Overruns(), 1);
    EXPECT_EQ(Matching(lines, "ffmpeg: frame duration queue full at 4 entries").size(), 1u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(timing.NextFrameDuration(), 3200 + i);

    // A reader that catches up gets the latest duration again without moving past the writer.
    EXPECT_EQ(timing.NextFrameDuration(), 3205);
    StderrCapture quiet;
    timing.UpdateFrameDuration(3300, 0, true);
    quiet.Stop();
    EXPECT_EQ(timing.NextFrameDuration(), 3300);
}

TEST(FrameTiming, CapacityChangesKeepUnreadEntriesInOrder)
{
    SharedFrameTiming shared;
    CFrameTiming timing(shared);
    StderrCapture capture;
    for (int i = 0; i < 20; ++i)
        timing.UpdateFrameDuration(3000 + i, 0, true);
    for (int i = 0; i < 10; ++i)
        timing.NextFrameDuration();
    timing.SetCapacity(64);
    EXPECT_EQ(timing.Capacity(), 64);
    timing.SetCapacity(4);      // cannot drop below the 10 unread entries
    EXPECT_EQ(timing.Capacity(), 10);
    capture.Stop();
    for (int i = 10; i < 20; ++i)
        EXPECT_EQ(timing.NextFrameDuration(), 3000 + i);
}

// A stage that holds pictures before the encoder retimes and drops entries not yet taken, by
// the numbering StartOfEntry uses, also across the ring's wrap; entries already taken and
// entries still to come stay as they are, and every later entry keeps its start.
TEST(FrameTiming, EntriesNotTakenYetCanBeRetimedOrLeftOut)
{
    SharedFrameTiming shared;
    CFrameTiming timing(shared);
    StderrCapture capture;
    timing.SetCapacity(8);
    // Entries 0..29 (3000 + i); the first 25 taken, so the unread ones wrap around the ring.
    for (int i = 0; i < 30; ++i)
        timing.UpdateFrameDuration(3000 + i, 0, true);
    capture.Stop();
    for (int i = 0; i < 25; ++i)
        timing.NextFrameDuration();
    const std::int64_t endBefore = timing.StartOfEntry(30);

    EXPECT_EQ(timing.EntryTicks(26), 3026);
    EXPECT_EQ(timing.EntryTicks(24), 3003);   // taken: a nominal frame
    EXPECT_EQ(timing.EntryTicks(30), 3003);   // not there yet
    timing.RetimeEntry(24, 1);                // taken: left alone
    timing.RetimeEntry(31, 1);                // not there yet: left alone
    timing.DropEntry(24);
    EXPECT_EQ(timing.StartOfEntry(30), endBefore);

    // Entry 26 leaves its time to its neighbours, as a film group shares it.
    timing.RetimeEntry(25, 3025 + 1513);
    timing.DropEntry(26);
    timing.RetimeEntry(26, 3027 + 1513);
    EXPECT_EQ(timing.StartOfEntry(29), endBefore);
    EXPECT_EQ(timing.StartOfEntry(28), endBefore - 3029);
    EXPECT_EQ(timing.UnreadEntries(), 4);
    const std::vector<std::int64_t> expected{3025 + 1513, 3027 + 1513, 3028, 3029};
    for (std::int64_t duration : expected)
        EXPECT_EQ(timing.NextFrameDuration(), duration);
    EXPECT_EQ(timing.OutputTotal(), timing.StartOfEntry(29));

    // The last entry left out: a reader that catches up repeats the one before it.
    StderrCapture quiet;
    timing.UpdateFrameDuration(3100, 0, true);
    timing.UpdateFrameDuration(3200, 0, true);
    quiet.Stop();
    timing.DropEntry(30);
    EXPECT_EQ(timing.NextFrameDuration(), 3100);
    EXPECT_EQ(timing.NextFrameDuration(), 3100);
}

// A second object (second pass, next input) continues the first one's window count, and time
// stamps that start below the last one seen raise the offset by that value.
TEST(FrameTiming, ObjectsOfOneProcessShareTheOffsetAndTheWindow)
{
    SharedFrameTiming shared;
    StderrCapture capture;
    CFrameTiming first(shared);
    std::int64_t running = 90000;
    for (int i = 0; i < 4; ++i) {
        first.TrackPulldown(3003);
        running += 3003;
        first.UpdateFrameDuration(3003, running, true);
    }
    EXPECT_EQ(shared.pulldownPacketCount, 4);

    CFrameTiming second(shared);
    second.TrackPulldown(4000);
    second.TrackPulldown(4000);    // ends the shared window after two packets: 8000 < 18018
    EXPECT_FALSE(second.IsPulldown());
    EXPECT_EQ(shared.pulldownPacketCount, 0);
    second.UpdateFrameDuration(3003, 3003, true);
    capture.Stop();
    EXPECT_EQ(shared.timeStampOffset, running);
    EXPECT_EQ(shared.previousRunningDts, 3003);
}

TEST(FrameTiming, TheBaseIsTheFirstNonZeroDecodeTimeStamp)
{
    SharedFrameTiming shared;
    CFrameTiming timing(shared);
    timing.NoteDecodeTimeStamp(0);
    timing.NoteDecodeTimeStamp(3003);
    timing.NoteDecodeTimeStamp(6006);
    EXPECT_EQ(timing.BaseTimeStamp(), 3003);
}

}  // namespace
