// tools/convert-many.sh as a user runs it: a folder of movies through GNU parallel with two
// jobs, checked with ffprobe and a full decode; DVDs by their titles; a stop of the whole batch;
// tools/run.sh's progress line on a terminal (through script(1)). The scripts use this build's
// programs.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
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
const std::string kQuillmarDos = QUILLMAR_BUILD_DIR "/console/QuillmarDOS";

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

// A DVD as QuillmarDOS lists it: the number and length of each title, and the main one.
struct DvdTitles {
    std::map<int, double> seconds;
    int main = 0;
};

DvdTitles ListTitles(const std::string& disc)
{
    const ProcessResult listed = testsupport::RunProcess({"env", "QUILLMAR_DVD_TITLE=list", kQuillmarDos, disc});
    EXPECT_EQ(listed.exitStatus, 0) << listed.errors;
    DvdTitles titles;
    std::istringstream lines(listed.errors);
    const std::regex title("^dvd: title ([0-9]+): ([0-9.]+) s");
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
        if (!std::regex_search(line, match, title))
            continue;
        titles.seconds[std::stoi(match[1])] = std::stod(match[2]);
        if (line.size() >= 16 && line.compare(line.size() - 16, 16, ", the main title") == 0)
            titles.main = std::stoi(match[1]);
    }
    return titles;
}

// tools/make-dvd-sample.sh's disc in `dir`: its folder under a name with a blank, and its image
// with the extension in capitals.
struct DvdCopies {
    std::string folder, image;
};

DvdCopies CopyDvdSample(const TempDir& dir)
{
    const std::string sample = testsupport::DvdSample();
    const DvdCopies copies{dir.File("my disc"), dir.File("Series One.ISO")};
    fs::copy(sample + "/disc", copies.folder, fs::copy_options::recursive);
    fs::copy_file(sample + "/disc.iso", copies.image);
    return copies;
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

// Names may hold any byte but NUL: a line break and a leading blank, fed by `find -print0`,
// into an --out folder whose own name has a line break. Each reason says what went wrong, and
// lines for the person show such a name quoted, on one line; --resume reads it all back.
TEST_F(ConvertMany, NamesWithLineBreaksComeThroughNulSeparatedLists)
{
    TempDir dir;
    const std::string src = dir.File("src"), out = dir.File("out\nfolder");
    fs::create_directories(src);
    CopyFixture("small_4s.mpg", src + "/two\nlines.mpg");
    CopyFixture("small_4s.mpg", src + "/ blank first.mpg");
    CopyFixture("video_only.mpg", src + "/silent\nmovie.mpg");

    const ProcessResult result = testsupport::RunProcess(
        {"bash", "-c", "find src -name '*.mpg' -print0 | \"$0\" -0 --jobs 2 --out \"$1\"", kConvertMany, out},
        dir.Path(), 300);
    SCOPED_TRACE(result.output + result.errors);
    EXPECT_EQ(result.exitStatus, 1);
    ExpectPlayableMovie(out + "/two\nlines.mp4", 4.0);
    ExpectPlayableMovie(out + "/ blank first.mp4", 4.0);
    EXPECT_FALSE(fs::exists(out + "/silent\nmovie.mp4"));
    EXPECT_TRUE(Contains(result.errors, "converted 2, skipped 0, failed 1 of 3 in "));
    const std::string quotedOut = "$'" + out.substr(0, out.find('\n')) + "\\nfolder";
    const std::string quotedSilent = "$'" + src + "/silent\\nmovie.mpg'";
    EXPECT_TRUE(Contains(result.errors, "failed:  " + quotedSilent + ": ffmpeg: audio codec is unknown (trace in " +
                                            quotedOut + "/silent\\nmovie.log')\n"));
    EXPECT_TRUE(Contains(result.output, "converted $'" + src + "/two\\nlines.mpg' -> " + quotedOut +
                                             "/two\\nlines.mp4' ("));
    EXPECT_TRUE(Contains(result.output, "converted " + src + "/ blank first.mpg -> " + quotedOut +
                                             "/ blank first.mp4' ("));
    EXPECT_EQ(Leftovers(out), std::vector<std::string>{});

    const ProcessResult resumed = testsupport::RunProcess({kConvertMany, "--resume"}, dir.Path(), 300);
    SCOPED_TRACE(resumed.output + resumed.errors);
    EXPECT_EQ(resumed.exitStatus, 1);
    EXPECT_TRUE(Contains(resumed.errors, "converted 2, skipped 0, failed 1 of 3 in "));
    EXPECT_TRUE(Contains(resumed.output, "failed    " + quotedSilent + ": ffmpeg: audio codec is unknown (trace in " +
                                             quotedOut + "/silent\\nmovie.log')\n"));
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
        {kConvertMany, "a.mpg", "--jobs"},
        {kConvertMany, "--title", "0", "disc.iso"},
        {kConvertMany, "--title", "2", "--all-titles", "disc.iso"},
        {kConvertMany, "--min-title-seconds", "a minute", "--all-titles", "disc.iso"},
    };
    for (const auto& command : cases) {
        SCOPED_TRACE(command.size() > 1 ? command[1] + " " + command.back() : "no arguments");
        const ProcessResult result = testsupport::RunProcess(command, dir.Path(), 60);
        EXPECT_EQ(result.exitStatus, 2) << result.errors;
    }
}

// A DVD is named by its volume label, else by its folder (a VIDEO_TS folder by the folder
// holding it), and goes beside that folder or image; its main title unless --title says
// another, which the name then carries.
TEST_F(ConvertMany, DvdsAreNamedByTheirVolumeLabelElseByTheirFolder)
{
    TempDir dir;
    const DvdCopies disc = CopyDvdSample(dir);
    const DvdTitles titles = ListTitles(disc.image);
    ASSERT_GE(titles.seconds.size(), 2u);
    ASSERT_NE(titles.main, 0);

    const ProcessResult mainTitles =
        testsupport::RunProcess({kConvertMany, "--out", "out", "my disc", "Series One.ISO"}, dir.Path(), 300);
    SCOPED_TRACE(mainTitles.output + mainTitles.errors);
    EXPECT_EQ(mainTitles.exitStatus, 0);
    // A folder has no volume label; the image has the sample's.
    ExpectPlayableMovie(dir.File("out/my disc.mp4"), titles.seconds.at(titles.main));
    ExpectPlayableMovie(dir.File("out/QUILLMAR_SAMPLE.mp4"), titles.seconds.at(titles.main));
    EXPECT_TRUE(Contains(mainTitles.output, "converted " + disc.image + " -> " + dir.File("out/QUILLMAR_SAMPLE.mp4")));
    EXPECT_EQ(Leftovers(dir.File("out")), std::vector<std::string>{});

    // As a file manager completes it, with a slash at the end.
    const ProcessResult firstTitle =
        testsupport::RunProcess({kConvertMany, "--title", "1", "my disc/VIDEO_TS/"}, dir.Path(), 300);
    SCOPED_TRACE(firstTitle.output + firstTitle.errors);
    EXPECT_EQ(firstTitle.exitStatus, 0);
    ExpectPlayableMovie(dir.File("my disc-t01.mp4"), titles.seconds.at(1));
    EXPECT_TRUE(Contains(firstTitle.output, "converted " + disc.folder + "/VIDEO_TS (title 1) -> " +
                                                dir.File("my disc-t01.mp4")));

    const std::string missing = std::to_string(titles.seconds.size() + 1);
    const ProcessResult noSuchTitle =
        testsupport::RunProcess({kConvertMany, "--title", missing, "--out", "out", "Series One.ISO"}, dir.Path(), 120);
    SCOPED_TRACE(noSuchTitle.output + noSuchTitle.errors);
    EXPECT_EQ(noSuchTitle.exitStatus, 1);
    EXPECT_TRUE(Contains(noSuchTitle.errors, "failed:  " + disc.image + " (title " + missing +
                                                 "): qlm: error: the DVD has no title " + missing + " (it has " +
                                                 std::to_string(titles.seconds.size()) + " titles)"));
    EXPECT_FALSE(fs::exists(dir.File("out/QUILLMAR_SAMPLE-t0" + missing + ".mp4")));
}

// --all-titles: each title long enough becomes NAME-tNN.mp4; a resumed batch goes on with the
// titles it began with, and the disc's bytes count once. Below the limit a disc is skipped.
TEST_F(ConvertMany, AllTitlesConvertsEachLongEnoughTitleUnderItsNumber)
{
    TempDir dir;
    const DvdCopies disc = CopyDvdSample(dir);
    const DvdTitles titles = ListTitles(disc.image);
    ASSERT_GE(titles.seconds.size(), 2u);
    const auto titleFile = [&](int number) {
        return dir.File("out/QUILLMAR_SAMPLE-t" + std::string(number < 10 ? "0" : "") + std::to_string(number) + ".mp4");
    };
    // The first title fails: its name is taken by a folder.
    fs::create_directories(titleFile(1));

    const std::string count = std::to_string(titles.seconds.size());
    const ProcessResult all = testsupport::RunProcess(
        {kConvertMany, "--all-titles", "--min-title-seconds", "0", "--out", "out", "Series One.ISO"}, dir.Path(), 300);
    SCOPED_TRACE(all.output + all.errors);
    EXPECT_EQ(all.exitStatus, 1);
    EXPECT_TRUE(Contains(all.errors, "converted " + std::to_string(titles.seconds.size() - 1) +
                                         ", skipped 0, failed 1 of " + count + " in "));
    EXPECT_TRUE(Contains(all.errors, "failed:  " + disc.image + " (title 1): " + titleFile(1) + " is a folder\n"));
    const auto secondTime = fs::last_write_time(titleFile(2));

    fs::remove(titleFile(1));
    const ProcessResult resumed = testsupport::RunProcess({kConvertMany, "--resume"}, dir.Path(), 300);
    SCOPED_TRACE(resumed.output + resumed.errors);
    EXPECT_EQ(resumed.exitStatus, 0);
    EXPECT_TRUE(Contains(resumed.errors, "converted " + count + ", skipped 0, failed 0 of " + count + " in "));
    EXPECT_TRUE(Contains(resumed.errors, "read " + std::to_string(SizeOf(disc.image)) + " bytes ("));
    for (const auto& [number, seconds] : titles.seconds)
        ExpectPlayableMovie(titleFile(number), seconds);
    EXPECT_EQ(fs::last_write_time(titleFile(2)), secondTime);

    // Only the longest title reaches a limit of its own length: it is queued, and skipped as
    // converted already.
    double longest = 0;
    for (const auto& [number, seconds] : titles.seconds)
        longest = std::max(longest, seconds);
    std::ostringstream limit;
    limit << longest;
    const ProcessResult longOnes = testsupport::RunProcess(
        {kConvertMany, "--all-titles", "--min-title-seconds", limit.str(), "--out", "out", "Series One.ISO"}, dir.Path(),
        120);
    SCOPED_TRACE(longOnes.output + longOnes.errors);
    EXPECT_EQ(longOnes.exitStatus, 0);
    EXPECT_TRUE(Contains(longOnes.errors, "converted 0, skipped 1, failed 0 of 1 in "));

    // The sample's titles are all shorter than a minute, the default limit.
    ASSERT_LT(longest, 60.0);
    const ProcessResult none = testsupport::RunProcess({kConvertMany, "--all-titles", "my disc"}, dir.Path(), 120);
    SCOPED_TRACE(none.output + none.errors);
    EXPECT_EQ(none.exitStatus, 0);
    EXPECT_TRUE(Contains(none.errors, "skipped: " + disc.folder + ": no title of at least 60 s\n"));
    EXPECT_FALSE(fs::exists(dir.File("my disc.mp4")));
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
// ends them at once. A closed terminal (SIGHUP) stops the batch as Ctrl+C does, instead of
// leaving GNU parallel to go on with it unseen.
TEST_F(ConvertMany, AStopLeavesNoHalfWrittenFileUnderAFinalName)
{
    struct Stop {
        int signal;
        int stops;
    };
    for (const Stop stop : {Stop{SIGINT, 1}, Stop{SIGINT, 2}, Stop{SIGHUP, 1}}) {
        const int stops = stop.stops;
        SCOPED_TRACE(std::to_string(stops) + " x " + strsignal(stop.signal));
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
        for (int sent = 0; sent < stops; ++sent) {
            kill(batch, stop.signal);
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

// On a terminal the trace goes to output.log and one line tells the progress, for a file and for
// a DVD (a VIDEO_TS folder is named by the disc folder holding it); the end says where the
// file and the log are.
TEST_F(ConvertMany, RunShowsProgressOnATerminalAndKeepsTheTraceInALog)
{
    TempDir dir;
    const std::string videoTs = testsupport::DvdSample() + "/disc/VIDEO_TS";
    const DvdTitles titles = ListTitles(videoTs);
    ASSERT_NE(titles.main, 0);
    struct Case {
        std::string movie;
        int status;
        std::string progress;   // the progress line's start; empty when there is none
        std::string ending;
        double seconds;         // the output's length
    };
    const Case cases[] = {
        {videoTs, 0, "disc   ", "converted ", titles.seconds.at(titles.main)},
        {Fixture("small_4s.mpg"), 0, "small_4s.mpg   ", "converted 120 pictures in ", 4.0},
        {dir.File("missing.mpg"), 1, "", "conversion failed: Couldn't open input file: " + dir.File("missing.mpg"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.movie);
        fs::remove(dir.File("output.mp4"));
        const ProcessResult result =
            testsupport::RunProcess({"script", "-qec", "'" + kRun + "' '" + c.movie + "'", "/dev/null"}, dir.Path(), 120);
        EXPECT_EQ(result.exitStatus, c.status) << result.output;
        if (!c.progress.empty()) {
            EXPECT_TRUE(std::regex_search(result.output, std::regex("\r" + c.progress + "[0-9]+ %"))) << result.output;
        }
        EXPECT_TRUE(Contains(result.output, c.ending)) << result.output;
        EXPECT_TRUE(Contains(result.output, "trace: " + dir.File("output.log"))) << result.output;
        // The trace is in the log, not on the terminal.
        EXPECT_FALSE(Contains(result.output, "qlm: init decode codec"));
        EXPECT_TRUE(Contains(testsupport::ReadWholeFile(dir.File("output.log")), "qlm: init decode codec\n"));
        if (c.status == 0)
            ExpectPlayableMovie(dir.File("output.mp4"), c.seconds);
    }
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
