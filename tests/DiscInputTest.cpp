// QuillmarDOS on DVD-Video input: a folder holding VIDEO_TS, the VIDEO_TS folder itself, an ISO
// image and a set whose title VOB is cut in two, all made by tools/make-dvd-sample.sh, whose
// header tells what the sample holds. The results are read with ffprobe, mediainfo, the ffmpeg
// CLI and GStreamer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "MediaChecks.h"
#include "SyncReadings.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

using testsupport::ProcessResult;
using testsupport::RunProcess;
using testsupport::TempDir;

const std::string kTools = QUILLMAR_SOURCE_DIR "/tools/";
constexpr double kFrame = 1001.0 / 30000.0;

// What make-dvd-sample.sh puts on the disc.
constexpr int kMainTitlePictures = 240;
constexpr int kFirstTitlePictures = 90;
constexpr int kPlainVobPictures = 240;
// Flashes with beeps in the main title: five in its first source, two in its second.
constexpr int kMainTitleMarkers = 7;
constexpr int kPlainVobMarkers = 8;
const std::vector<double> kMainTitleChapters = {0.0, 75 * kFrame, 165 * kFrame};
const std::vector<double> kFirstTitleChapters = {0.0, 45 * kFrame};

// The sample, made once into the tests' fixtures folder. Its folder is named after the scripts
// that make it, so that a changed script makes a new sample instead of using a stale one.
const std::string& Sample()
{
    static const std::string path = [] {
        std::string scripts;
        for (const char* script : {"make-dvd-sample.sh", "make-sync-clip.sh"})
            scripts += testsupport::ReadWholeFile(kTools + script);
        std::ostringstream name;
        name << "fixtures/dvd-sample-" << std::hex << std::hash<std::string>{}(scripts);
        const std::string done = fs::absolute(name.str()).string();
        if (fs::exists(done))
            return done;
        // Tests run in parallel processes: each makes its own and renames it into place.
        const std::string partial = done + ".part" + std::to_string(getpid());
        const ProcessResult made = RunProcess({"bash", kTools + "make-dvd-sample.sh", partial}, ".", 300);
        if (made.exitStatus != 0) {
            fs::remove_all(partial);
            ADD_FAILURE() << "make-dvd-sample.sh failed: " << made.errors;
            return std::string();
        }
        std::error_code renamed;
        fs::rename(partial, done, renamed);
        if (renamed)
            fs::remove_all(partial);
        return done;
    }();
    return path;
}

std::string SamplePath(const std::string& item)
{
    return Sample() + "/" + item;
}

// QuillmarDOS on `input` in `dir`, at the lower level; `title` is QUILLMAR_DVD_TITLE's value,
// empty for none.
ProcessResult Convert(const TempDir& dir, const std::string& input, const std::string& title = "")
{
    std::vector<std::string> command = {"env"};
    if (title.empty())
        command.insert(command.end(), {"-u", "QUILLMAR_DVD_TITLE"});
    else
        command.push_back("QUILLMAR_DVD_TITLE=" + title);
    command.insert(command.end(), {QUILLMAR_DOS_PATH, input});
    return RunProcess(command, dir.Path(), 180);
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    return found;
}

// Seconds of FFmpeg's "  Duration: HH:MM:SS.xx" line; nothing when the trace has none.
std::optional<double> DurationLine(const std::string& trace)
{
    std::smatch match;
    if (!std::regex_search(trace, match, std::regex(R"(\n  Duration: (\d+):(\d\d):(\d\d\.\d+))")))
        return std::nullopt;
    return std::stod(match[1]) * 3600 + std::stod(match[2]) * 60 + std::stod(match[3]);
}

struct Chapter {
    double start = 0;
    std::string title;
};

std::vector<Chapter> ChaptersByFfprobe(const std::string& file)
{
    const ProcessResult probed = RunProcess({"ffprobe", "-v", "error", "-show_entries",
                                             "chapter=start_time:chapter_tags=title", "-of", "csv=p=0", file});
    std::vector<Chapter> chapters;
    std::istringstream lines(probed.output);
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        if (comma != std::string::npos)
            chapters.push_back({std::stod(line.substr(0, comma)), line.substr(comma + 1)});
    }
    return chapters;
}

// mediainfo lists chapters in its Menu section as "HH:MM:SS.mmm   : name"; the first Menu
// section that has any.
std::vector<Chapter> ChaptersByMediainfo(const std::string& file)
{
    const ProcessResult probed = RunProcess({"mediainfo", file});
    const std::regex entry(R"(^(\d\d):(\d\d):(\d\d\.\d\d\d) *: (.*)$)");
    std::vector<Chapter> chapters;
    bool inMenu = false;
    std::istringstream lines(probed.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Menu", 0) == 0) {
            inMenu = true;
            continue;
        }
        if (line.empty()) {
            if (!chapters.empty())
                break;
            inMenu = false;
        }
        std::smatch match;
        if (inMenu && std::regex_match(line, match, entry))
            chapters.push_back(
                {std::stod(match[1]) * 3600 + std::stod(match[2]) * 60 + std::stod(match[3]), match[4]});
    }
    return chapters;
}

void ExpectChapters(const std::vector<Chapter>& chapters, const std::vector<double>& starts)
{
    ASSERT_EQ(chapters.size(), starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        EXPECT_NEAR(chapters[i].start, starts[i], kFrame) << "chapter " << i + 1;
        EXPECT_EQ(chapters[i].title, "Chapter " + std::to_string(i + 1));
    }
}

std::string AudioLanguage(const std::string& file)
{
    const ProcessResult probed = RunProcess({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                             "stream_tags=language", "-of", "default=nw=1:nk=1", file});
    std::string language = probed.output;
    while (!language.empty() && (language.back() == '\n' || language.back() == '\r'))
        language.pop_back();
    return language;
}

// Every packet of the file, time stamps, flags and a hash of its data, one a line.
std::string Packets(const std::string& file)
{
    return RunProcess({"ffprobe", "-v", "error", "-show_entries", "packet=stream_index,pts,dts,duration,flags",
                       "-show_data_hash", "MD5", "-of", "csv=p=0", file})
        .output;
}

// The main title converted from the folder, once per test process.
struct MainTitle {
    MainTitle() : result(Convert(dir, SamplePath("disc"))) {}
    std::string output() const { return dir.File("output.mp4"); }
    TempDir dir;
    ProcessResult result;
};

const MainTitle& ConvertedMainTitle()
{
    static const MainTitle converted;
    return converted;
}

class DiscInput : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(Sample().empty()); }
};

TEST_F(DiscInput, MainTitleIsConvertedWholeWithItsFirstSoundInItsLanguage)
{
    const MainTitle& title = ConvertedMainTitle();
    ASSERT_EQ(title.result.exitStatus, 0) << testsupport::TraceTail(title.result.errors);
    const auto announced = LinesStartingWith(title.result.errors, "dvd: converting title ");
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].rfind("dvd: converting title 2 of 2: ", 0), 0u) << announced[0];
    const auto duration = DurationLine(title.result.errors);
    ASSERT_TRUE(duration.has_value());
    EXPECT_NEAR(*duration, kMainTitlePictures * kFrame, 0.05);

    const std::string output = title.output();
    std::string messages;
    EXPECT_TRUE(mediachecks::DecodesCleanly(output, &messages)) << messages;
    EXPECT_EQ(mediachecks::DecodedFrameCount(output, "v:0"), kMainTitlePictures);
    EXPECT_NEAR(mediachecks::VideoSpanSeconds(output), kMainTitlePictures * kFrame, kFrame / 2);
    EXPECT_NEAR(mediachecks::AudioSeconds(output), kMainTitlePictures * kFrame, 0.05);
    // The first stream the IFO lists is English and beeps with the flashes; the French
    // commentary is a steady tone, in which the sync reader finds no marker.
    EXPECT_EQ(AudioLanguage(output), "eng");
    const auto sound = syncreadings::ReadWithFfmpeg(output);
    ASSERT_TRUE(sound.valid) << sound;
    EXPECT_EQ(sound.markers, kMainTitleMarkers) << sound;
}

TEST_F(DiscInput, ChaptersStartWhereTheTitlesChaptersStart)
{
    const MainTitle& title = ConvertedMainTitle();
    ASSERT_EQ(title.result.exitStatus, 0) << testsupport::TraceTail(title.result.errors);
    {
        SCOPED_TRACE("ffprobe");
        ExpectChapters(ChaptersByFfprobe(title.output()), kMainTitleChapters);
    }
    {
        SCOPED_TRACE("mediainfo");
        ExpectChapters(ChaptersByMediainfo(title.output()), kMainTitleChapters);
    }
}

// The title's second source restarts its time stamps where the first ends; every marker, those
// after the seam included, must read in step in both players.
TEST_F(DiscInput, SoundStaysWithThePicturesAcrossTheCellSeams)
{
    // The sample's sources read in step themselves, or the figures below mean nothing.
    for (const std::string& source : {SamplePath("disc/VIDEO_TS/VTS_01_1.VOB"), SamplePath("plain.vob")}) {
        const auto reading = syncreadings::ReadWithFfmpeg(source);
        ASSERT_TRUE(reading.valid) << source << ": " << reading;
        ASSERT_LE(std::abs(reading.worst), 0.5) << source << ": " << reading;
    }
    const MainTitle& title = ConvertedMainTitle();
    ASSERT_EQ(title.result.exitStatus, 0) << testsupport::TraceTail(title.result.errors);
    syncreadings::ExpectInStep(syncreadings::ReadWithFfmpeg(title.output()),
                               syncreadings::ReadWithGStreamer(title.output()), kMainTitleMarkers);
}

// The same disc in every form it may come in gives the same movie.
TEST_F(DiscInput, FolderVideoTsIsoAndSplitSetGiveTheSamePackets)
{
    const MainTitle& title = ConvertedMainTitle();
    ASSERT_EQ(title.result.exitStatus, 0) << testsupport::TraceTail(title.result.errors);
    const std::string reference = Packets(title.output());
    ASSERT_FALSE(reference.empty());

    for (const std::string& input : {SamplePath("disc/VIDEO_TS"), SamplePath("disc.iso"), SamplePath("split")}) {
        SCOPED_TRACE(input);
        TempDir dir;
        const ProcessResult result = Convert(dir, input);
        ASSERT_EQ(result.exitStatus, 0) << testsupport::TraceTail(result.errors);
        EXPECT_EQ(LinesStartingWith(result.errors, "dvd: converting title 2 of 2: ").size(), 1u);
        EXPECT_TRUE(Packets(dir.File("output.mp4")) == reference) << "the packets differ from the folder's";
    }
}

TEST_F(DiscInput, TitleChosenByTheEnvironmentIsConverted)
{
    TempDir dir;
    const ProcessResult result = Convert(dir, SamplePath("disc.iso"), "1");
    ASSERT_EQ(result.exitStatus, 0) << testsupport::TraceTail(result.errors);
    EXPECT_EQ(LinesStartingWith(result.errors, "dvd: converting title 1 of 2: ").size(), 1u)
        << testsupport::TraceTail(result.errors);
    const std::string output = dir.File("output.mp4");
    EXPECT_EQ(mediachecks::DecodedFrameCount(output, "v:0"), kFirstTitlePictures);
    EXPECT_EQ(AudioLanguage(output), "jpn");
    ExpectChapters(ChaptersByFfprobe(output), kFirstTitleChapters);
}

// "dvd: title 2: 8.03 s (0:00:08), 3 chapters, 2 audio streams (en ac3, fr mp2), the main title":
// the seconds within `slack` of `seconds`, the rest as given.
void ExpectTitleLine(const std::string& line, const std::string& before, double seconds, const std::string& after)
{
    const std::string prefix = "dvd: title " + before + ": ";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const std::string rest = line.substr(prefix.size());
    std::smatch match;
    ASSERT_TRUE(std::regex_match(rest, match, std::regex(R"((\d+\.\d\d) s (.*))"))) << line;
    EXPECT_NEAR(std::stod(match[1]), seconds, 0.05) << line;
    EXPECT_EQ(match[2].str(), after) << line;
}

TEST_F(DiscInput, ListingNamesEveryTitleAndConvertsNothing)
{
    TempDir links;
    // An image's extension in capitals is an image too: only images have a volume label.
    const std::string upperIso = links.File("SAMPLE.ISO");
    fs::create_symlink(SamplePath("disc.iso"), upperIso);
    for (const std::string& disc : {SamplePath("disc.iso"), upperIso, SamplePath("disc")}) {
        SCOPED_TRACE(disc);
        TempDir dir;
        const ProcessResult result = Convert(dir, disc, "list");
        EXPECT_EQ(result.exitStatus, 0) << testsupport::TraceTail(result.errors);
        EXPECT_FALSE(testsupport::FileExists(dir.File("output.mp4")));
        const auto titles = LinesStartingWith(result.errors, "dvd: title ");
        ASSERT_EQ(titles.size(), 2u) << result.errors;
        ExpectTitleLine(titles[0], "1", kFirstTitlePictures * kFrame,
                        "(0:00:03), 2 chapters, 1 audio stream (ja mp2)");
        ExpectTitleLine(titles[1], "2", kMainTitlePictures * kFrame,
                        "(0:00:08), 3 chapters, 2 audio streams (en ac3, fr mp2), the main title");
        EXPECT_TRUE(LinesStartingWith(result.errors, "dvd: converting").empty());
        if (disc != SamplePath("disc")) {
            EXPECT_EQ(LinesStartingWith(result.errors, "dvd: volume label "),
                      std::vector<std::string>{"dvd: volume label QUILLMAR_SAMPLE"});
        }
    }
}

// Discs that cannot be converted end with status 1, one line saying why and no output.mp4.
TEST_F(DiscInput, UnusableDiscsAreRefusedWithOneLine)
{
    struct Case {
        std::string input;
        std::string title;
        std::string prefix;  // the reason's line starts so
    };
    const Case cases[] = {
        {SamplePath("disc"), "3", "qlm: error: the DVD has no title 3 (it has 2 titles)"},
        {SamplePath("scrambled"), "", "dvd: error: the DVD is encrypted"},
        {SamplePath("missing"), "", "dvd: error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " title '" + c.title + "'");
        TempDir dir;
        const ProcessResult result = Convert(dir, c.input, c.title);
        EXPECT_EQ(result.exitStatus, 1) << testsupport::TraceTail(result.errors);
        EXPECT_FALSE(testsupport::FileExists(dir.File("output.mp4")));
        auto reasons = LinesStartingWith(result.errors, "qlm: error: ");
        const auto discReasons = LinesStartingWith(result.errors, "dvd: error: ");
        reasons.insert(reasons.end(), discReasons.begin(), discReasons.end());
        ASSERT_EQ(reasons.size(), 1u) << testsupport::TraceTail(result.errors);
        EXPECT_EQ(reasons[0].rfind(c.prefix, 0), 0u) << reasons[0];
    }
}

// A plain VOB whose second audio stream starts after FFmpeg's probing: that stream's channels
// and rate stay unknown, and the first stream's sound is the movie's.
TEST_F(DiscInput, AStreamWithUnknownParametersIsNeverChosen)
{
    const std::string vob = SamplePath("plain.vob");
    const auto late = mediachecks::StreamInfo(vob, "a:1", "channels,sample_rate");
    ASSERT_EQ(late.count("channels"), 1u);
    ASSERT_EQ(late.at("channels"), "0");

    TempDir dir;
    const ProcessResult result = Convert(dir, vob);
    ASSERT_EQ(result.exitStatus, 0) << testsupport::TraceTail(result.errors);
    const std::string output = dir.File("output.mp4");
    EXPECT_NEAR(mediachecks::AudioSeconds(output), kPlainVobPictures * kFrame, 0.05);
    const auto sound = syncreadings::ReadWithFfmpeg(output);
    ASSERT_TRUE(sound.valid) << sound;
    EXPECT_EQ(sound.markers, kPlainVobMarkers) << sound;
    EXPECT_LE(std::abs(sound.worst), 12.0) << sound;
}

}  // namespace
