// tools/convert-many.sh as a user runs it: a folder of movies through GNU parallel with two
// jobs, checked with ffprobe and a full decode; a stop of the whole batch; tools/run.sh's
// progress line on a terminal (through script(1)). The scripts use this build's programs.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "MediaChecks.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Fixture;
using testsupport::ProcessResult;
using testsupport::TempDir;

const std::string kConvertMany = QUILLMAR_SOURCE_DIR "/tools/convert-many.sh";
const std::string kRun = QUILLMAR_SOURCE_DIR "/tools/run.sh";

class ConvertMany : public testing::Test {
protected:
    void SetUp() override { setenv("QUILLMAR_BUILD", QUILLMAR_BUILD_DIR, 1); }
};

void CopyFixture(const std::string& fixture, const std::string& path)
{
    fs::copy_file(Fixture(fixture), path, fs::copy_options::overwrite_existing);
}

std::uintmax_t SizeOf(const std::string& path)
{
    return fs::file_size(path);
}

// The names of files and folders in `dir` that a batch leaves only while it runs.
std::vector<std::string> Leftovers(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".quillmar.") != std::string::npos)
            names.push_back(name);
    }
    return names;
}

void ExpectPlayableMovie(const std::string& path, double seconds)
{
    SCOPED_TRACE(path);
    EXPECT_EQ(mediachecks::StreamInfo(path, "v:0", "codec_name")["codec_name"], "h264");
    EXPECT_EQ(mediachecks::StreamInfo(path, "a:0", "codec_name")["codec_name"], "aac");
    std::string messages;
    EXPECT_TRUE(mediachecks::DecodesCleanly(path, &messages)) << messages;
    EXPECT_NEAR(mediachecks::VideoSpanSeconds(path), seconds, 0.2);
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Four movies fed through standard input as `find` would: two convert, one has no sound, one
// has its target already. Then --resume runs the failed one again and the summary still counts
// the whole batch.
TEST_F(ConvertMany, ConvertsSkipsAndReportsFailuresWithTwoJobs)
{
    TempDir dir;
    const std::string src = dir.File("src"), out = dir.File("out");
    fs::create_directories(src);
    fs::create_directories(out);
    CopyFixture("small_4s.mpg", src + "/first movie.mpg");
    CopyFixture("pal_6s.mpg", src + "/second.mpg");
    CopyFixture("video_only.mpg", src + "/silent.mpg");
    CopyFixture("small_4s.mpg", src + "/kept.mpg");
    testsupport::WriteFile(out + "/kept.mp4", "the user's own file");

    const std::vector<std::string> names = {src + "/first movie.mpg", src + "/second.mpg", src + "/silent.mpg",
                                            src + "/kept.mpg"};
    std::vector<std::string> command = {"bash", "-c", "printf '%s\\n' \"$@\" | \"$0\" --jobs 2 --out out",
                                        kConvertMany};
    command.insert(command.end(), names.begin(), names.end());
    const ProcessResult result = testsupport::RunProcess(command, dir.Path(), 300);
    SCOPED_TRACE(result.output + result.errors);

    EXPECT_EQ(result.exitStatus, 1);
    ExpectPlayableMovie(out + "/first movie.mp4", 4.0);
    ExpectPlayableMovie(out + "/second.mp4", 6.0);
    EXPECT_EQ(testsupport::ReadWholeFile(out + "/kept.mp4"), "the user's own file");
    EXPECT_FALSE(testsupport::FileExists(out + "/silent.mp4"));
    // The trace of the failure, and only of the failure, is kept.
    EXPECT_EQ(testsupport::ReadWholeFile(out + "/silent.log").rfind("qlm: init decode codec\n", 0), 0u);
    EXPECT_FALSE(testsupport::FileExists(out + "/first movie.log"));
    EXPECT_EQ(Leftovers(out), std::vector<std::string>{});

    const std::string readBytes =
        std::to_string(SizeOf(src + "/first movie.mpg") + SizeOf(src + "/second.mpg"));
    const std::string wroteBytes = std::to_string(SizeOf(out + "/first movie.mp4") + SizeOf(out + "/second.mp4"));
    EXPECT_TRUE(Contains(result.errors, "converted 2, skipped 1, failed 1 of 4 in "));
    EXPECT_TRUE(Contains(result.errors, "read " + readBytes + " bytes (") && Contains(result.errors, "wrote " + wroteBytes + " bytes ("));
    EXPECT_TRUE(Contains(result.errors, "skipped: " + src + "/kept.mpg: " + out + "/kept.mp4 exists\n"));
    EXPECT_TRUE(Contains(result.errors, "failed:  " + src + "/silent.mpg: ffmpeg: audio codec is unknown (trace in " +
                                            out + "/silent.log)\n"));
    // One line per movie as it ends, on standard output.
    EXPECT_TRUE(Contains(result.output, "converted " + src + "/first movie.mpg -> " + out + "/first movie.mp4 ("));
    EXPECT_TRUE(fs::exists(dir.File("quillmar-batch/joblog")));

    const auto firstMovieTime = fs::last_write_time(out + "/first movie.mp4");
    // The batch's own list and options: the log goes where --out said.
    const ProcessResult resumed = testsupport::RunProcess({kConvertMany, "--resume"}, dir.Path(), 300);
    SCOPED_TRACE(resumed.output + resumed.errors);
    EXPECT_EQ(resumed.exitStatus, 1);
    EXPECT_TRUE(Contains(resumed.errors, "converted 2, skipped 1, failed 1 of 4 in "));
    EXPECT_TRUE(Contains(resumed.output, "failed    " + src + "/silent.mpg: ffmpeg: audio codec is unknown (trace in " +
                                             out + "/silent.log)\n"));
    EXPECT_FALSE(Contains(resumed.output, "first movie"));
    EXPECT_EQ(fs::last_write_time(out + "/first movie.mp4"), firstMovieTime);
}

// Beside the sources: a movie that is itself an MP4 would be its own target, and --force
// replaces the user's file of a finished target but never the movie.
TEST_F(ConvertMany, NeverReplacesTheMovieItselfAndReplacesOthersOnlyWhenForced)
{
    TempDir dir;
    CopyFixture("rate_25.mp4", dir.File("phone.mp4"));
    CopyFixture("small_4s.mpg", dir.File("tape.mpg"));
    testsupport::WriteFile(dir.File("tape.mp4"), "old");
    const std::string phone = testsupport::ReadWholeFile(dir.File("phone.mp4"));

    const ProcessResult result = testsupport::RunProcess(
        {kConvertMany, "--force", "--jobs", "2", "phone.mp4", "tape.mpg"}, dir.Path(), 300);
    SCOPED_TRACE(result.output + result.errors);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(testsupport::ReadWholeFile(dir.File("phone.mp4")), phone);
    ExpectPlayableMovie(dir.File("tape.mp4"), 4.0);
    EXPECT_TRUE(Contains(result.errors, "converted 1, skipped 0, failed 1 of 2 in "));
    EXPECT_TRUE(Contains(result.errors, "failed:  " + dir.File("phone.mp4") + ": " + dir.File("phone.mp4") +
                                            " is the movie itself; choose another folder with --out\n"));
    EXPECT_EQ(Leftovers(dir.Path()), std::vector<std::string>{});
}

TEST_F(ConvertMany, WrongCommandLinesEndWithStatusTwo)
{
    TempDir dir;
    const std::vector<std::vector<std::string>> cases = {
        {kConvertMany},
        {kConvertMany, "--level", "best", "a.mpg"},
        {kConvertMany, "--jobs", "0", "a.mpg"},
        {kConvertMany, "--resume", "a.mpg"},
    };
    for (const auto& command : cases) {
        SCOPED_TRACE(command.size() > 1 ? command[1] : "no arguments");
        const ProcessResult result = testsupport::RunProcess(command, dir.Path(), 60);
        EXPECT_EQ(result.exitStatus, 2) << result.errors;
    }
}

// True once some conversion in `dir` has written part of its output.
bool SomeOutputUnderWay(const std::string& dir)
{
    for (const std::string& name : Leftovers(dir)) {
        std::error_code error;
        if (fs::file_size(dir + "/" + name + "/output.mp4", error) > 0 && !error)
            return true;
    }
    return false;
}

// Ctrl+C while the movies are half written: the batch ends, no file is under a final name
// unless it was finished, nothing private is left behind, and the status says it was stopped.
// After one Ctrl+C the running conversions finish their files as a stop does; a second one
// ends them at once.
TEST_F(ConvertMany, AStopLeavesNoHalfWrittenFileUnderAFinalName)
{
    for (const int stops : {1, 2}) {
        SCOPED_TRACE(std::to_string(stops) + " Ctrl+C");
        TempDir dir;
        const std::vector<std::string> movies = {"one", "two", "three"};
        for (const std::string& movie : movies)
            CopyFixture("pulldown_film_12s.mpg", dir.File(movie + ".mpg"));

        std::vector<std::string> command = {kConvertMany, "--jobs", "2"};
        for (const std::string& movie : movies)
            command.push_back(movie + ".mpg");
        const pid_t batch =
            testsupport::StartProcess(command, dir.Path(), dir.File("lines.txt"), dir.File("summary.txt"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!SomeOutputUnderWay(dir.Path()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(SomeOutputUnderWay(dir.Path())) << testsupport::ReadWholeFile(dir.File("summary.txt"));
        for (int stop = 0; stop < stops; ++stop) {
            kill(batch, SIGINT);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const ProcessResult ended = testsupport::WaitForProcess(batch, 120);
        const std::string report =
            testsupport::ReadWholeFile(dir.File("lines.txt")) + testsupport::ReadWholeFile(dir.File("summary.txt"));
        SCOPED_TRACE(report);

        EXPECT_EQ(ended.exitStatus, 130);
        EXPECT_TRUE(Contains(report, "stopping: no conversion starts any more"));
        EXPECT_EQ(Leftovers(dir.Path()), std::vector<std::string>{});
        // A movie is whole under its name, or its first part, finished as QuillmarDOS finishes
        // a stop, is under a name that says so, or nothing of it is there.
        int finished = 0, parts = 0;
        for (const std::string& movie : movies) {
            SCOPED_TRACE(movie);
            const std::string output = dir.File(movie + ".mp4"), part = dir.File(movie + ".stopped.mp4");
            if (fs::exists(output)) {
                ++finished;
                ExpectPlayableMovie(output, 12.0);
                EXPECT_FALSE(fs::exists(part));
            } else if (fs::exists(part)) {
                ++parts;
                std::string messages;
                EXPECT_TRUE(mediachecks::DecodesCleanly(part, &messages)) << messages;
                EXPECT_LT(mediachecks::VideoSpanSeconds(part), 11.5);
                EXPECT_TRUE(Contains(report, "stopped   " + dir.File(movie + ".mpg") + ": stopped after "));
            }
        }
        EXPECT_LT(finished, 3);
        // After a second Ctrl+C a part is there only when its stop had finished before.
        if (stops == 1) {
            EXPECT_GE(parts, 1);
        }
        EXPECT_TRUE(Contains(report, "not converted (stopped) " + std::to_string(3 - finished) + " of 3"));
    }
}

// On a terminal the trace goes to output.log and one line tells the progress; the end says
// where the file and the log are.
TEST_F(ConvertMany, RunShowsProgressOnATerminalAndKeepsTheTraceInALog)
{
    TempDir dir;
    struct Case {
        std::string movie;
        int status;
        std::string ending;
    };
    const Case cases[] = {
        {Fixture("small_4s.mpg"), 0, "converted 120 pictures in "},
        {dir.File("missing.mpg"), 1, "conversion failed: Couldn't open input file: " + dir.File("missing.mpg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.movie);
        const ProcessResult result =
            testsupport::RunProcess({"script", "-qec", "'" + kRun + "' '" + c.movie + "'", "/dev/null"}, dir.Path(), 120);
        EXPECT_EQ(result.exitStatus, c.status) << result.output;
        EXPECT_TRUE(Contains(result.output, c.ending)) << result.output;
        EXPECT_TRUE(Contains(result.output, "trace: " + dir.File("output.log"))) << result.output;
        // The trace is in the log, not on the terminal.
        EXPECT_FALSE(Contains(result.output, "qlm: init decode codec"));
        EXPECT_EQ(testsupport::ReadWholeFile(dir.File("output.log")).rfind("qlm: init decode codec\n", 0), 0u);
    }
    ExpectPlayableMovie(dir.File("output.mp4"), 4.0);
}

// One conversion at a time on a terminal: the running one's progress line, named, then its line.
TEST_F(ConvertMany, OneJobOnATerminalShowsTheRunningConversionsProgress)
{
    TempDir dir;
    CopyFixture("pulldown_film_12s.mpg", dir.File("film.mpg"));
    const ProcessResult result = testsupport::RunProcess(
        {"script", "-qec", "'" + kConvertMany + "' --jobs 1 film.mpg", "/dev/null"}, dir.Path(), 120);
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(Contains(result.output, "\r[1/1] film.mpg   ")) << result.output;
    EXPECT_TRUE(Contains(result.output, "converted " + dir.File("film.mpg") + " -> " + dir.File("film.mp4")));
    EXPECT_FALSE(Contains(result.output, "qlm: init decode codec"));
    ExpectPlayableMovie(dir.File("film.mp4"), 12.0);
}

}  // namespace
