// The progress line read from a console trace: how far, how fast, how long still.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/TraceProgress.h"

namespace {

CTraceProgress Read(const std::vector<std::string>& lines)
{
    CTraceProgress progress;
    for (const std::string& line : lines)
        progress.TakeLine(line);
    return progress;
}

TEST(TraceProgress, ReadsDurationOutputTimeAndPictures)
{
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        double total;
        double done;
        int pictures;
        bool stopped;
    };
    const Case cases[] = {
        {"start", {"qlm: init decode codec"}, 0, 0, 0, false},
        {"NTSC half way",
         {"  Duration: 00:00:10.01, start: 0.523344, bitrate: 5550 kb/s", "sys: video processing 150",
          "ffmpeg: cur 498498 - out 450450 - real 450450 - diff 0"},
         10.01, 5.005, 150, false},
        // Film with pulldown has fewer pictures than 29.97 a second: the output's clock counts.
        {"film", {"  Duration: 01:30:00.00, start: 0.5", "sys: video processing 24", "ffmpeg: cur 99 - out 90090 - real 90090 - diff 0"},
         5400, 1.001, 24, false},
        {"no duration", {"  Duration: N/A, start: 0.000000, bitrate: N/A", "sys: video processing 3"}, 0, 0, 3, false},
        // Only the input's own duration counts, not a later one in the trace.
        {"second duration", {"  Duration: 00:01:00.00, start: 0", "  Duration: 00:02:00.00, start: 0"}, 60, 0, 0, false},
        {"stop", {"sys: video processing 7", "sys: interrupted"}, 0, 0, 7, true},
        // Sound alone: its packets' durations, without the ones a clock jump makes absurd.
        {"sound only",
         {"  Duration: 00:00:05.04, start: 0.025057", "packet: audio stream 45000", "packet: audio stream -3000",
          "packet: audio stream 900000", "packet: audio stream 45000"},
         5.04, 1.0, 0, false},
        // With pictures the further of the two clocks counts.
        {"sound ahead", {"ffmpeg: cur 0 - out 9000 - real 9000 - diff 0", "packet: audio stream 18000"}, 0, 0.2, 0, false},
        // A time stamp restart does not move the output's clock back.
        {"restart", {"ffmpeg: cur 9000 - out 90000 - real 90000 - diff 0", "ffmpeg: cur 0 - out 45000 - real 45000 - diff 0"},
         0, 1.0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CTraceProgress progress = Read(c.lines);
        EXPECT_DOUBLE_EQ(progress.TotalSeconds(), c.total);
        EXPECT_DOUBLE_EQ(progress.DoneSeconds(), c.done);
        EXPECT_EQ(progress.Pictures(), c.pictures);
        EXPECT_EQ(progress.Stopped(), c.stopped);
    }
}

TEST(TraceProgress, StatusLineTellsPercentRateAndTimeLeft)
{
    const CTraceProgress half = Read({"  Duration: 00:01:40.00, start: 0", "sys: video processing 1500",
                                      "ffmpeg: cur 0 - out 4500000 - real 4500000 - diff 0"});
    // 50 s of 100 done in 25 s: 25 s left.
    EXPECT_EQ(half.StatusLine(25.0), " 50 %  1500 pictures  60 pictures/s  0:25 left");
    // Before a second has passed there is no rate to tell.
    EXPECT_EQ(half.StatusLine(0.5), " 50 %  1500 pictures");

    const CTraceProgress unknown = Read({"  Duration: N/A, start: 0", "sys: video processing 30"});
    EXPECT_EQ(unknown.StatusLine(2.0), "30 pictures  15 pictures/s");

    const CTraceProgress over = Read({"  Duration: 00:00:01.00, start: 0", "sys: video processing 40",
                                      "ffmpeg: cur 0 - out 120000 - real 120000 - diff 0"});
    EXPECT_EQ(over.StatusLine(2.0), "100 %  40 pictures  20 pictures/s  0:00 left");
}

TEST(TraceProgress, ClockText)
{
    EXPECT_EQ(FormatClock(0), "0:00");
    EXPECT_EQ(FormatClock(9.4), "0:09");
    EXPECT_EQ(FormatClock(65), "1:05");
    EXPECT_EQ(FormatClock(3725), "1:02:05");
    EXPECT_EQ(FormatClock(-3), "0:00");
}

}  // namespace
