// The console program on files and places users really have: damaged recordings, files that
// are not movies, absurd headers, jumping clocks, unreadable inputs and unwritable outputs.
// Whatever happens the program ends in bounded time with a clear line on standard error, and
// its exit status tells the truth: 0 only when "output.mp4" is a complete file that decodes
// cleanly, 1 otherwise.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "MediaChecks.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Fixture;
using testsupport::ProcessLimits;
using testsupport::ProcessResult;
using testsupport::TempDir;
using testsupport::TraceTail;

// Handed to RunProcess for the program under test, and a run that reaches it fails the test
// through `timedOut`. The ffmpeg runs in MakeSegment don't pass it.
constexpr int kTimeLimitSeconds = 180;

// What the test checks about "output.mp4" once the program has ended. Valid asks for at least one
// decoded video frame and one audio sample, so a case whose input lacks either track can't use it.
enum class Output {
    Absent,       // no "output.mp4" at all
    Valid,        // a complete file that decodes cleanly, with the tracks the input has
    NotClaimed,   // whatever is left is reported as incomplete, never as success
};

// The same seed gives the same bytes on every run and platform, because the standard fixes
// mt19937's sequence. A failing case can therefore be repeated exactly.
std::string Bytes(std::size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// One second of a small NTSC program stream with a tone.
struct Segment {
    // The cases fill these by position, so the order of the fields matters: {48000, 2, 3600} is 48
    // kHz stereo with its clock an hour on, and {} is the same sound starting at zero.
    int sampleRate = 48000;
    int channels = 2;
    int clockOffsetSeconds = 0;
};

// Returns void because ASSERT_EQ needs it. A failed ffmpeg run leaves only this function, and the
// caller carries on, so the test body has to look at HasFailure() after preparing its input.
void MakeSegment(const std::string& output, const Segment& segment)
{
    // Both lavfi sources are endless, so "-t 1" is what ends the run. The offset is added to the
    // segment's timestamps and leaves the pictures and the tone as they are.
    const ProcessResult made = testsupport::RunProcess(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc2=size=320x240:rate=30000/1001", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=" + std::to_string(segment.sampleRate), "-t", "1", "-ac",
         std::to_string(segment.channels), "-c:v", "mpeg2video", "-b:v", "1M", "-g", "15", "-bf", "2", "-c:a", "mp2",
         "-output_ts_offset", std::to_string(segment.clockOffsetSeconds), "-f", "vob", output});
    ASSERT_EQ(made.exitStatus, 0) << made.errors;
}

// The segments joined byte for byte, as a careless cut joins recordings: the clock and the sound
// format may change at every seam. Returns the joined file's path.
std::string JoinedSegments(const TempDir& dir, const std::string& name, const std::vector<Segment>& segments)
{
    // Each part gets its own numbered file, and the bytes are appended without remuxing. That
    // keeps every segment's own timestamps and audio headers in the joined stream.
    std::string joined;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::string part = dir.File("part" + std::to_string(i) + ".mpg");
        MakeSegment(part, segments[i]);
        joined += testsupport::ReadWholeFile(part);
    }
    testsupport::WriteFile(dir.File(name), joined);
    return dir.File(name);
}

// Sets every MPEG-2 sequence header and sequence extension to the given picture size (at most
// 16383 x 16383, the syntax's limit).
std::string WithPictureSize(std::string stream, unsigned width, unsigned height)
{
    // The explicit length 4 is needed because the pattern begins with a zero byte: without it the
    // string would be empty and match everywhere. The `at + 8` bound keeps the writes below inside
    // the stream, and the search resumes after the start code just handled.
    for (std::size_t at = stream.find(std::string("\0\0\1\xB3", 4)); at != std::string::npos && at + 8 < stream.size();
         at = stream.find(std::string("\0\0\1\xB3", 4), at + 4)) {
        // The sequence header holds only the low 12 bits of each size, packed into three bytes.
        // For 12322 x 12308 these are 0x022 and 0x014, written as 02 20 14.
        const unsigned w = width & 0xFFF;
        const unsigned h = height & 0xFFF;
        stream[at + 4] = static_cast<char>(w >> 4);
        stream[at + 5] = static_cast<char>(((w & 0xF) << 4) | (h >> 8));
        stream[at + 6] = static_cast<char>(h & 0xFF);
    }
    // Sequence extension: start code 00 00 01 B5, identifier 1 in the top four bits; the size
    // extensions sit in bits 0 of byte 5 / 7 of byte 6 (horizontal) and 6..5 of byte 6 (vertical).
    for (std::size_t at = stream.find(std::string("\0\0\1\xB5", 4)); at != std::string::npos && at + 8 < stream.size();
         at = stream.find(std::string("\0\0\1\xB5", 4), at + 4)) {
        // Other MPEG-2 extensions share this start code, and patching them would damage unrelated
        // fields. `continue` still runs the loop's step, so the search moves on.
        if ((static_cast<unsigned char>(stream[at + 4]) >> 4) != 1)
            continue;
        // Bits 12 and 13 of each size, which the header has no room for. For 12322 x 12308 both
        // are 3, so bit 0 of b5 is set and the top three bits of b6 become 0xE0. The masks keep
        // the neighbouring bits as they were, and size bits above 13 are dropped.
        const unsigned horizontal = (width >> 12) & 3;
        const unsigned vertical = (height >> 12) & 3;
        unsigned char b5 = static_cast<unsigned char>(stream[at + 5]);
        unsigned char b6 = static_cast<unsigned char>(stream[at + 6]);
        b5 = static_cast<unsigned char>((b5 & ~1u) | (horizontal >> 1));
        b6 = static_cast<unsigned char>((b6 & 0x1F) | ((horizontal & 1) << 7) | (vertical << 5));
        stream[at + 5] = static_cast<char>(b5);
        stream[at + 6] = static_cast<char>(b6);
    }
    return stream;
}

// One row of the table. Rows are filled by position, and the last two fields may be left out,
// which means default limits and a writable output folder.
struct HostileCase {
    const char* name;
    // Makes the input (and whatever else the case needs) in `dir`; returns the input's path.
    std::function<std::string(const TempDir& dir)> prepare;
    int exitStatus;
    const char* reason;     // a line of standard error starting with this; empty: none required
    Output output;
    ProcessLimits limits{};
    bool outputFolderReadOnly = false;
};

// The table is built once, on the first call, and the test body, the names and the parameter range
// all index it, so a number means the same case everywhere. Inputs are made only when a test calls
// `prepare`; listing the tests creates no files.
const std::vector<HostileCase>& HostileCases()
{
    static const std::vector<HostileCase> cases{
        {"empty file",
         [](const TempDir& dir) {
             testsupport::WriteFile(dir.File("empty.mpg"), "");
             return dir.File("empty.mpg");
         },
         1, "Couldn't open input file", Output::Absent},
        {"random bytes",
         [](const TempDir& dir) {
             testsupport::WriteFile(dir.File("noise.mpg"), Bytes(300000, 7));
             return dir.File("noise.mpg");
         },
         1, "Couldn't open input file", Output::Absent},
        {"text file",
         [](const TempDir& dir) {
             // Unlike the noise above, this input is expected to fail over its audio codec and not
             // at opening, so it covers a later refusal.
             std::string text;
             for (int line = 0; line < 400; ++line)
                 text += "Shopping list, line " + std::to_string(line) + ": bread, milk, tea.\n";
             testsupport::WriteFile(dir.File("notes.txt"), text);
             return dir.File("notes.txt");
         },
         1, "ffmpeg: audio codec is unknown", Output::Absent},
        {"directory",
         [](const TempDir& dir) {
             fs::create_directory(dir.File("folder.mpg"));
             return dir.File("folder.mpg");
         },
         1, "Couldn't open input file", Output::Absent},
        {"program stream cut mid-packet",
         [](const TempDir& dir) {
             // Keeps three fifths of the file plus 1001 bytes: of 1,000,000 bytes, 601,001 remain.
             // A recording that merely stops early must still convert with exit status 0.
             const std::string whole = testsupport::ReadWholeFile(Fixture("pal_6s.mpg"));
             testsupport::WriteFile(dir.File("cut.mpg"), whole.substr(0, whole.size() * 3 / 5 + 1001));
             return dir.File("cut.mpg");
         },
         0, "", Output::Valid},
        {"overwritten bytes in the middle",
         [](const TempDir& dir) {
             std::string damaged = testsupport::ReadWholeFile(Fixture("pal_6s.mpg"));
             const std::string noise = Bytes(96 * 1024, 11);
             // Replaces 98,304 bytes with as many, so the bytes after the damage keep their
             // offsets. This relies on the fixture's second half being at least that long;
             // otherwise the string would grow.
             damaged.replace(damaged.size() / 2, noise.size(), noise);
             testsupport::WriteFile(dir.File("damaged.mpg"), damaged);
             return dir.File("damaged.mpg");
         },
         0, "", Output::Valid},
        {"absurd picture size in the MPEG-2 headers",
         [](const TempDir& dir) {
             const std::string stream = testsupport::ReadWholeFile(Fixture("ntsc_4x3.mpg"));
             testsupport::WriteFile(dir.File("huge.mpg"), WithPictureSize(stream, 16383, 16383));
             return dir.File("huge.mpg");
         },
         1, "ffmpeg: the video stream has no usable picture size", Output::Absent},
        {"large picture size in the MPEG-2 headers",
         [](const TempDir& dir) {
             // The low 12 bits alone would read as 34 x 20. The full size in the expected message
             // therefore shows that the sequence extension was patched and read as well.
             const std::string stream = testsupport::ReadWholeFile(Fixture("ntsc_4x3.mpg"));
             testsupport::WriteFile(dir.File("large.mpg"), WithPictureSize(stream, 12322, 12308));
             return dir.File("large.mpg");
         },
         1, "ffmpeg: the picture size 12322 x 12308 is too large", Output::Absent},
        {"absurd picture size in a raw video header",
         [](const TempDir& dir) {
             // A 4:2:0 picture of this size would need 15,000,000,000 bytes, while only 4096
             // follow the frame marker. The program has to refuse it within the time limit.
             testsupport::WriteFile(dir.File("huge.y4m"), "YUV4MPEG2 W100000 H100000 F30000:1001 Ip A1:1 C420jpeg\n"
                                                          "FRAME\n" +
                                                              Bytes(4096, 3));
             return dir.File("huge.y4m");
         },
         1, "Couldn't open input file", Output::Absent},
        {"clock jumps an hour forward and back",
         [](const TempDir& dir) {
             // Each segment lasts a second, so the clock starts at 0, leaps to 3600 and falls back
             // to 20: later than the first segment, yet far before the second.
             return JoinedSegments(dir, "jumps.mpg", {{}, {48000, 2, 3600}, {48000, 2, 20}});
         },
         0, "", Output::Valid},
        {"clock runs backwards",
         [](const TempDir& dir) { return JoinedSegments(dir, "backwards.mpg", {{48000, 2, 600}, {}}); },
         0, "", Output::Valid},
        {"audio sample rate changes mid-stream",
         [](const TempDir& dir) { return JoinedSegments(dir, "rates.mpg", {{}, {44100, 2, 0}}); },
         0, "", Output::Valid},
        {"audio channel count changes mid-stream",
         [](const TempDir& dir) { return JoinedSegments(dir, "channels.mpg", {{}, {48000, 1, 0}}); },
         0, "", Output::Valid},
        {"input not readable",
         [](const TempDir& dir) {
             fs::copy_file(Fixture("ntsc_4x3.mpg"), dir.File("locked.mpg"));
             // Root can read a file whatever its mode, so this case also asks for an unprivileged
             // child; without it the file would open when the tests run as root.
             fs::permissions(dir.File("locked.mpg"), fs::perms::none);
             return dir.File("locked.mpg");
         },
         1, "Couldn't open input file", Output::Absent, ProcessLimits{0, true}},
        {"output folder not writable",
         [](const TempDir& dir) {
             // The input itself stays readable here. The obstacle is the working folder, which the
             // test body closes for writing because of the row's last field.
             fs::copy_file(Fixture("ntsc_4x3.mpg"), dir.File("movie.mpg"));
             return dir.File("movie.mpg");
         },
         1, "qlm: error: ", Output::Absent, ProcessLimits{0, true}, true},
        {"disk fills up during the write",
         [](const TempDir& dir) {
             fs::copy_file(Fixture("pal_6s.mpg"), dir.File("movie.mpg"));
             return dir.File("movie.mpg");
         },
         1, "mp4: error: output.mp4 is incomplete", Output::NotClaimed, ProcessLimits{400 * 1024, false}},
    };
    return cases;
}

// The program, copied where an unprivileged child can run it.
std::string RunnableProgram(const TempDir& dir)
{
    // The build folder may be closed to other users, whereas the test opens its temporary folder
    // to them. The copy gets read and execute rights for everyone, and an existing copy is reused.
    const std::string copy = dir.File("QuillmarDOS");
    if (!fs::exists(copy)) {
        fs::copy_file(QUILLMAR_DOS_PATH, copy);
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    return copy;
}

bool HasLineStartingWith(const std::string& text, const std::string& start)
{
    for (const std::string& line : testsupport::TraceLines(text)) {
        // With position 0, rfind tests the start of the line and nothing further along, so a
        // message quoted in the middle of another line doesn't count.
        if (line.rfind(start, 0) == 0)
            return true;
    }
    return false;
}

// The parameter is an index into HostileCases(), which both the test body and CaseName look up.
class HostileInput : public testing::TestWithParam<std::size_t> {};

TEST_P(HostileInput, EndsCleanlyAndTellsTheTruth)
{
    const HostileCase& c = HostileCases()[GetParam()];
    TempDir dir;
    const std::string input = c.prepare(dir);
    // Catches a failed assertion inside `prepare`, such as a segment ffmpeg couldn't make. Going
    // on would blame the program for a broken input.
    if (HasFailure())
        return;
    const std::string work = dir.File("work");
    fs::create_directory(work);
    // An unprivileged child needs to reach the program, the input and its working folder.
    fs::permissions(dir.Path(), fs::perms::all);
    // The read-only variant leaves write permission to the owner alone. That stops an unprivileged
    // child when the tests run as root, since root then owns the folder.
    fs::permissions(work, c.outputFolderReadOnly ? fs::perms::owner_all | fs::perms::group_read |
                                                       fs::perms::group_exec | fs::perms::others_read |
                                                       fs::perms::others_exec
                                                 : fs::perms::all);
    // Without root the child can't switch to another user and still owns the folder, so the
    // owner's write permission has to go too.
    if (c.limits.unprivileged && geteuid() != 0 && c.outputFolderReadOnly)
        fs::permissions(work, fs::perms::owner_read | fs::perms::owner_exec);

    const ProcessResult run =
        testsupport::RunProcess({RunnableProgram(dir), input}, work, kTimeLimitSeconds, c.limits);
    // These two are assertions, not expectations: after a hang or a crash the exit status and the
    // output file say nothing useful, so the test stops here.
    ASSERT_FALSE(run.timedOut) << "no hang";
    ASSERT_EQ(run.signal, 0) << "no crash: " << TraceTail(run.errors);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << TraceTail(run.errors);
    if (*c.reason) {
        EXPECT_TRUE(HasLineStartingWith(run.errors, c.reason)) << "expected a line \"" << c.reason << "\"\n"
                                                              << TraceTail(run.errors);
    }

    const std::string output = work + "/output.mp4";
    switch (c.output) {
    case Output::Absent:
        EXPECT_FALSE(fs::exists(output));
        break;
    case Output::Valid: {
        std::string messages;
        EXPECT_TRUE(mediachecks::DecodesCleanly(output, &messages)) << messages;
        // Decoding without errors isn't enough, as a file with hardly anything in it could pass
        // that too. The counts prove that both picture and sound came through.
        EXPECT_GT(mediachecks::DecodedFrameCount(output, "v:0"), 0);
        EXPECT_GT(mediachecks::DecodedAudioSamples(output), 0);
        break;
    }
    case Output::NotClaimed:
        // The file may exist or not, and its contents aren't examined. What matters is that the
        // program doesn't report success.
        EXPECT_NE(run.exitStatus, 0);
        break;
    }
}

std::string CaseName(const testing::TestParamInfo<std::size_t>& info)
{
    std::string name = HostileCases()[info.param].name;
    // GoogleTest accepts only letters, digits and underscores in these names, so "clock runs
    // backwards" becomes "clock_runs_backwards". Case names must still differ after this. The cast
    // is needed because isalnum is undefined for negative char values.
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Files, HostileInput, testing::Range<std::size_t>(0, HostileCases().size()), CaseName);

// A working folder whose path is 300 characters long: the output goes there like anywhere.
TEST(HostileInputPlaces, LongOutputPath)
{
    TempDir dir;
    std::string work = dir.Path();
    // Adds folders of at most 40 characters, so the whole path is long while each name stays well
    // within file system limits. The slash isn't counted in the minimum: from 290 characters the
    // last step adds 11 and ends at 301.
    while (work.size() < 300)
        work += "/" + std::string(std::min<std::size_t>(40, 300 - work.size()), 'p');
    fs::create_directories(work);
    ASSERT_GE((work + "/output.mp4").size(), 300u);
    const ProcessResult run = testsupport::RunProcess({QUILLMAR_DOS_PATH, Fixture("ntsc_4x3.mpg")}, work, kTimeLimitSeconds);
    EXPECT_EQ(run.exitStatus, 0) << TraceTail(run.errors);
    std::string messages;
    EXPECT_TRUE(mediachecks::DecodesCleanly(work + "/output.mp4", &messages)) << messages;
}

}  // namespace
