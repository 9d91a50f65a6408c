// Faults on the way out and in, met by QuillmarDOS: a disk that fills up at each stage of the
// file, the output's folder removed during the encode, an input whose disk fails part way, and
// memory running out under x264, FAAC or FFmpeg. Each ends with status 1, never a crash, and one
// line that says why; no file is left that passes for the movie, and the input is not touched.
// A read error ends the input as its end would: the file is finished as far as it was read.
//
// The disk faults come from a library preloaded into the program (tests/faults/FaultShim.c),
// the lack of memory from a limit on its address space.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include "MediaChecks.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Fixture;
using testsupport::ProcessLimits;
using testsupport::ProcessResult;
using testsupport::TempDir;

// AddressSanitizer reserves terabytes of address space for its shadow memory: no limit on the
// address space leaves it room to start.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSpaceLimitsWork = false;
#else
constexpr bool kAddressSpaceLimitsWork = true;
#endif

using Environment = std::vector<std::string>;

// The program with the fault library preloaded and the faults of `faults` (NAME=value).
std::vector<std::string> FaultyProgram(const Environment& faults, const std::string& input)
{
    // A sanitized program wants its runtime first among the libraries; the fault library only
    // wraps a few calls of the C library and may come ahead of it.
    const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> arguments{"env", std::string("LD_PRELOAD=") + QUILLMAR_FAULT_SHIM,
                                       std::string("ASAN_OPTIONS=") + (sanitizerOptions ? sanitizerOptions : "") +
                                           ":verify_asan_link_order=0"};
    arguments.insert(arguments.end(), faults.begin(), faults.end());
    arguments.insert(arguments.end(), {QUILLMAR_DOS_PATH, input});
    return arguments;
}

ProcessResult Convert(const std::string& directory, const std::string& input, const Environment& faults = {},
                      const ProcessLimits& limits = {})
{
    return testsupport::RunProcess(FaultyProgram(faults, input), directory, 120, limits);
}

// The program's own error lines: the reasons it gives.
std::vector<std::string> ErrorLines(const std::string& trace)
{
    static const std::regex ours("^(qlm|mp4|ffmpeg|faac|x264|dvd): error: .*");
    std::vector<std::string> lines;
    for (const std::string& line : testsupport::TraceLines(trace))
        if (std::regex_match(line, ours))
            lines.push_back(line);
    return lines;
}

bool StartsWith(const std::string& text, const std::string& start)
{
    return text.rfind(start, 0) == 0;
}

struct Box {
    std::string type;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// The file's top-level boxes as far as they are whole.
std::vector<Box> TopLevelBoxes(const std::string& path)
{
    const std::string bytes = testsupport::ReadWholeFile(path);
    std::vector<Box> boxes;
    std::uint64_t at = 0;
    while (at + 8 <= bytes.size()) {
        std::uint64_t size = 0;
        for (int i = 0; i < 4; ++i)
            size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
        if (size < 8 || at + size > bytes.size())
            break;
        boxes.push_back({bytes.substr(at + 4, 4), at, size});
        at += size;
    }
    return boxes;
}

std::optional<Box> FindBox(const std::vector<Box>& boxes, const std::string& type)
{
    for (const Box& box : boxes)
        if (box.type == type)
            return box;
    return std::nullopt;
}

// What a player makes of the file: ffprobe finds a movie in it or not.
bool ProbesAsMovie(const std::string& path)
{
    return testsupport::RunProcess({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0",
                                    path})
               .exitStatus == 0;
}

std::uint64_t FileSize(const std::string& path)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
}

// A disk that fills up at each stage of writing the file: the header, the media data, the index
// (the movie box, written last), its very last byte. The encode ends at the first refused write,
// and what is left has no index: no player takes it for the movie.
TEST(OutputFault, DiskFullAtEachStageOfTheFile)
{
    const std::string input = Fixture("noise_3s.mpg");
    const std::string original = testsupport::ReadWholeFile(input);
    TempDir reference;
    const ProcessResult whole = Convert(reference.Path(), input);
    ASSERT_EQ(whole.exitStatus, 0) << testsupport::TraceTail(whole.errors);
    const std::string written = reference.File("output.mp4");
    const std::vector<Box> layout = TopLevelBoxes(written);
    const std::optional<Box> media = FindBox(layout, "mdat");
    const std::optional<Box> index = FindBox(layout, "moov");
    ASSERT_TRUE(media && index);
    ASSERT_GT(index->offset, media->offset);
    const int pictures = testsupport::LastPictureTaken(whole.errors);

    struct Case {
        const char* name;
        std::uint64_t bytes;      // what the disk takes of the file
        bool encodeCutShort;      // the encode ends before the input does
    };
    const Case cases[] = {
        {"at the first write", 0, true},
        {"in the media data", media->offset + media->size / 4, true},
        {"in the index", index->offset + index->size / 2, false},
        {"at the index's last byte", index->offset + index->size - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const ProcessResult run = Convert(dir.Path(), input,
                                          {"QUILLMAR_FAULT_WRITE_PATH=output.mp4",
                                           "QUILLMAR_FAULT_WRITE_BYTES=" + std::to_string(c.bytes)});
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitStatus, 1) << testsupport::TraceTail(run.errors);
        const std::vector<std::string> reasons = ErrorLines(run.errors);
        ASSERT_EQ(reasons.size(), 1u) << testsupport::TraceTail(run.errors);
        EXPECT_TRUE(StartsWith(reasons[0], "mp4: error: output.mp4 is incomplete (No space left on device, ")) << reasons[0];
        EXPECT_NE(reasons[0].find("it has no index and does not play"), std::string::npos) << reasons[0];

        const std::string output = dir.File("output.mp4");
        EXPECT_FALSE(FindBox(TopLevelBoxes(output), "moov"));
        EXPECT_FALSE(ProbesAsMovie(output));
        // What the disk took, and no more: the index cut off, the media data as it was written.
        EXPECT_EQ(FileSize(output), std::min(c.bytes, index->offset));
        const int taken = testsupport::LastPictureTaken(run.errors);
        if (c.encodeCutShort) {
            EXPECT_NE(run.errors.find("qlm: the encode ends here, the rest of the input is not read\n"),
                      std::string::npos);
            EXPECT_LT(taken, pictures);
        } else {
            EXPECT_EQ(taken, pictures);
        }
    }
    EXPECT_TRUE(testsupport::ReadWholeFile(input) == original);
}

// Writes into a file whose folder is gone succeed; the file can never be reached again.
TEST(OutputFault, OutputFolderRemovedDuringTheEncode)
{
    const std::string input = Fixture("pal_6s.mpg");
    TempDir dir;
    const std::string folder = dir.File("out");
    fs::create_directory(folder);
    const std::string output = folder + "/output.mp4";
    const pid_t child = testsupport::StartProcess({QUILLMAR_DOS_PATH, input}, folder, dir.File("stdout"),
                                                  dir.File("stderr"));
    // Removed once the media data is on its way into the file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (FileSize(output) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    fs::remove_all(folder);
    const ProcessResult run = testsupport::WaitForProcess(child, 120);
    const std::string trace = testsupport::ReadWholeFile(dir.File("stderr"));
    EXPECT_EQ(run.exitStatus, 1) << testsupport::TraceTail(trace);
    EXPECT_NE(trace.find("ffmpeg: EOF done!!\n"), std::string::npos) << "removed before the encode ended";
    EXPECT_EQ(ErrorLines(trace),
              std::vector<std::string>{
                  "mp4: error: output.mp4 was removed while it was written (or its folder was), nothing of it is left"});
    EXPECT_FALSE(fs::exists(folder));
}

// A disk that cannot read the movie on from some byte: the input ends there, as it would were the
// file cut short at that byte, so the file is the one the cut file gives, finished; but the
// status says the movie was not converted, and the reason says where reading failed.
TEST(OutputFault, ReadErrorEndsTheFileWhereReadingFailed)
{
    const std::string input = Fixture("small_4s.mpg");
    const std::string movie = testsupport::ReadWholeFile(input);
    // Part way, and within the first packets (where opening the movie looks for its streams).
    for (const std::size_t failingByte : {movie.size() * 3 / 5, std::size_t{100000}}) {
        SCOPED_TRACE(failingByte);
        TempDir dir;
        const ProcessResult run = Convert(dir.Path(), input,
                                          {"QUILLMAR_FAULT_READ_PATH=small_4s.mpg",
                                           "QUILLMAR_FAULT_READ_FROM=" + std::to_string(failingByte)});
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitStatus, 1) << testsupport::TraceTail(run.errors);
        const std::vector<std::string> reasons = ErrorLines(run.errors);
        ASSERT_EQ(reasons.size(), 1u) << testsupport::TraceTail(run.errors);
        EXPECT_TRUE(StartsWith(reasons[0], "qlm: error: reading the input failed at byte " +
                                               std::to_string(failingByte) + " (")) << reasons[0];
        EXPECT_NE(reasons[0].find(": Input/output error; output.mp4 ends there, at "), std::string::npos) << reasons[0];

        // The same movie cut at that byte converts as it always has, to the same file.
        TempDir cut;
        testsupport::WriteFile(cut.File("cut.mpg"), movie.substr(0, failingByte));
        const ProcessResult cutRun = Convert(cut.Path(), cut.File("cut.mpg"));
        EXPECT_EQ(cutRun.exitStatus, 0) << testsupport::TraceTail(cutRun.errors);
        const std::string output = dir.File("output.mp4");
        EXPECT_TRUE(testsupport::ReadWholeFile(output) == testsupport::ReadWholeFile(cut.File("output.mp4")));
        std::string messages;
        EXPECT_TRUE(mediachecks::DecodesCleanly(output, &messages)) << messages;
        EXPECT_LT(mediachecks::DecodedFrameCount(output, "v:0"), mediachecks::DecodedFrameCount(input, "v:0"));
    }
    EXPECT_TRUE(testsupport::ReadWholeFile(input) == movie);
}

// Memory running out at several points of 1080p and 2160p encodes: while the components open
// (FAAC, x264) and part way (x264 allocates pictures as its look-ahead fills). Whatever fails
// first, the program ends with status 1 and a reason, or with status 0 and the whole movie,
// never with a crash or a part of the movie passed off as all of it.
TEST(OutputFault, MemoryRunningOutEndsWithAReason)
{
    if (!kAddressSpaceLimitsWork)
        GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit in a limited address space";
    struct Case {
        const char* fixture;
        unsigned megabytes;
    };
    // Here FAAC's, x264's opening, and x264's pictures part way (the last two both formerly a
    // file of a picture or two and all the sound, with status 0).
    const Case cases[] = {
        {"hd_1080.mpg", 192}, {"hd_1080.mpg", 256}, {"hd_1080.mpg", 512}, {"uhd_2160.mpg", 512},
    };
    // The reasons that may come first, by where memory ran out.
    const std::vector<std::string> reasons{
        "qlm: error: out of memory, the conversion was given up",
        "qlm: error: too little memory to open the AAC encoder",
        "qlm: error: the H.264 encoder refused the settings for ",
        "qlm: error: the H.264 encoder failed at picture ",
        "qlm: error: decoding the input failed at byte ",
        "qlm: error: reading the input failed at byte ",
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " in " + std::to_string(c.megabytes) + " MB");
        const std::string input = Fixture(c.fixture);
        TempDir dir;
        ProcessLimits limits;
        limits.addressSpaceBytes = std::uint64_t{c.megabytes} << 20;
        const ProcessResult run = Convert(dir.Path(), input, {}, limits);
        const std::string output = dir.File("output.mp4");
        ASSERT_EQ(run.signal, 0) << testsupport::TraceTail(run.errors);
        const std::int64_t pictures = mediachecks::DecodedFrameCount(input, "v:0");
        if (run.exitStatus == 0) {
            EXPECT_EQ(mediachecks::DecodedFrameCount(output, "v:0"), pictures);
            continue;
        }
        ASSERT_EQ(run.exitStatus, 1) << testsupport::TraceTail(run.errors);
        const std::vector<std::string> errors = ErrorLines(run.errors);
        ASSERT_FALSE(errors.empty()) << testsupport::TraceTail(run.errors);
        const auto known = std::find_if(errors.begin(), errors.end(), [&](const std::string& line) {
            return std::any_of(reasons.begin(), reasons.end(), [&](const std::string& r) { return StartsWith(line, r); });
        });
        ASSERT_NE(known, errors.end()) << errors.back();
        RecordProperty(std::string(c.fixture) + "_" + std::to_string(c.megabytes), *known);
        if (run.errors.find("the encode was not started") != std::string::npos) {
            EXPECT_FALSE(fs::exists(output));
        } else if (ProbesAsMovie(output)) {
            // Finished as after a stop, short of the movie, and the reason says where it ends.
            EXPECT_NE(known->find("ends there, at "), std::string::npos) << *known;
            std::string messages;
            EXPECT_TRUE(mediachecks::DecodesCleanly(output, &messages)) << messages;
            EXPECT_LT(mediachecks::DecodedFrameCount(output, "v:0"), pictures);
        }
    }
}

}  // namespace
