// QuillmarDOS as a user runs it: usage, exit status, "output.mp4" and the trace of opening.
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

using testsupport::Fixture;
using testsupport::ProcessResult;
using testsupport::TempDir;
using testsupport::TraceLines;

ProcessResult RunConsole(const TempDir& workingDirectory, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), QUILLMAR_DOS_PATH);
    return testsupport::RunProcess(arguments, workingDirectory.Path(), 60);
}

TEST(ConsoleProgram, WithoutArgumentsPrintsTheUsageLine)
{
    TempDir dir;
    const ProcessResult result = RunConsole(dir, {});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.errors, "usage: Quillmar inputfile.m2p\n");
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(testsupport::FileExists(dir.File("output.mp4")));
}

TEST(ConsoleProgram, UnusableInputsEndWithStatusOneAndNoOutput)
{
    TempDir dir;
    const std::string empty = dir.File("empty.m2p");
    testsupport::WriteFile(empty, "");
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {dir.File("missing.m2p"), "Couldn't open input file: " + dir.File("missing.m2p")},
        {empty, "Couldn't open input file: " + empty},
        {dir.Path(), "Couldn't open input file: " + dir.Path()},
        {Fixture("only_51.ts"), "ffmpeg: audio codec is unknown"},
        {Fixture("video_only.mpg"), "ffmpeg: audio codec is unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ProcessResult result = RunConsole(dir, {c.path, "high"});
        EXPECT_EQ(result.exitStatus, 1);
        const auto trace = TraceLines(result.errors);
        ASSERT_GE(trace.size(), 5u);
        EXPECT_EQ(trace.front(), "qlm: init decode codec");
        // The reason, then the components are destroyed before the program ends.
        EXPECT_EQ(trace[trace.size() - 4], c.reason);
        EXPECT_EQ(std::vector<std::string>(trace.end() - 3, trace.end()),
                  (std::vector<std::string>{"x264: object deleted", "faac: object deleted", "mp4: object deleted"}));
        EXPECT_FALSE(testsupport::FileExists(dir.File("output.mp4")));
    }
}

TEST(ConsoleProgram, OpensThePlansAndClosesInOrder)
{
    TempDir dir;
    const std::string path = Fixture("ntsc_16x9.mpg");
    struct Case {
        std::vector<std::string> arguments;
        std::string plan;
    };
    const Case cases[] = {
        {{path}, "854 x 480, lower quality, High Profile off, audio 128 kbit/s"},
        {{path, "x"}, "854 x 480, higher quality, High Profile off, audio 160 kbit/s"},
        {{path, "x", "y"}, "720 x 480, higher quality, High Profile on, audio 160 kbit/s"},
        {{path, "x", "y", "z"}, "720 x 480, higher quality, High Profile on, audio 160 kbit/s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plan);
        const ProcessResult result = RunConsole(dir, c.arguments);
        EXPECT_EQ(result.exitStatus, 0);
        const auto trace = TraceLines(result.errors);
        ASSERT_EQ(trace.size(), 19u) << result.errors;
        EXPECT_EQ(trace[0], "qlm: init decode codec");
        EXPECT_EQ(trace[1], "width x height: 720 x 480");
        EXPECT_EQ(trace[2], "asX x asY: 32 x 27");
        EXPECT_EQ(trace[3], "fps: den 30000 / num 1001");
        EXPECT_EQ(trace[4].rfind("ffmpeg: video dts ", 0), 0u);
        EXPECT_EQ(trace[5].rfind("ffmpeg: video start time ", 0), 0u);
        EXPECT_EQ(trace[6].rfind("ffmpeg: audio dts ", 0), 0u);
        EXPECT_EQ(trace[7].rfind("ffmpeg: audio start time ", 0), 0u);
        EXPECT_EQ(trace[8], "ffmpeg: parsing media OK");
        EXPECT_EQ(trace[9], "qlm: encode " + path + " -> output.mp4: " + c.plan);
        EXPECT_EQ(trace[10], "mp4: closed");
        EXPECT_EQ(trace[11], "x264: codec closed");
        EXPECT_EQ(trace[12].rfind("ffmpeg: done - video duration ", 0), 0u);
        EXPECT_EQ(trace[13].rfind("ffmpeg: done - audio duration ", 0), 0u);
        EXPECT_EQ(trace[14], "ffmpeg: v:a - 0 0");
        EXPECT_EQ(trace[15], "ffmpeg: codec closed");
        EXPECT_EQ(trace[16], "x264: object deleted");
        EXPECT_EQ(trace[17], "faac: object deleted");
        EXPECT_EQ(trace[18], "mp4: object deleted");
    }
}

}  // namespace
