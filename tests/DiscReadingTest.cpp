// The disc component: which paths are DVDs, the scrambling check of a pack, the console's reading
// of QUILLMAR_DVD_TITLE, and on tools/make-dvd-sample.sh's discs what the IFOs give and how a
// title's cells are read, also from a disc with unreadable sectors.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "console/DiscTitleChoice.h"
#include "disc/DiscPath.h"
#include "disc/DvdDisc.h"
#include "disc/DvdTitleStream.h"
#include "disc/PackScrambling.h"
#include "engine/ChapterTimes.h"

namespace {

using testsupport::TempDir;

void MakeFolder(const std::string& path)
{
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
}

void MakeFile(const std::string& path)
{
    std::ofstream(path) << "x";
}

TEST(DiscPath, TellsDiscsFromFiles)
{
    TempDir dir;
    MakeFolder(dir.File("disc"));
    MakeFolder(dir.File("disc/VIDEO_TS"));
    MakeFolder(dir.File("lower"));
    MakeFolder(dir.File("lower/video_ts"));
    MakeFolder(dir.File("holiday"));
    MakeFile(dir.File("holiday/clip.m2p"));
    MakeFile(dir.File("image.iso"));
    MakeFile(dir.File("IMAGE2.ISO"));
    MakeFile(dir.File("movie.m2p"));
    MakeFile(dir.File("iso"));
    MakeFolder(dir.File("folder.iso"));
    const struct {
        std::string path;
        bool disc;
    } cases[] = {
        {dir.File("disc"), true},
        {dir.File("disc/"), true},
        {dir.File("disc/VIDEO_TS"), true},
        {dir.File("disc/VIDEO_TS/"), true},
        {dir.File("lower"), true},
        {dir.File("image.iso"), true},
        {dir.File("IMAGE2.ISO"), true},
        {dir.File("holiday"), false},        // a folder of movies is no disc
        {dir.File("movie.m2p"), false},
        {dir.File("iso"), false},
        {dir.File("folder.iso"), false},     // a folder named like an image
        {dir.File("missing"), false},
        {dir.File("missing.iso"), false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsDiscPath(c.path.c_str()), c.disc) << c.path;
    EXPECT_FALSE(IsDiscPath(nullptr));
}

TEST(DiscPath, BlockDevicesAreDrives)
{
    struct stat status {};
    if (stat("/dev/loop0", &status) != 0 || !S_ISBLK(status.st_mode))
        GTEST_SKIP() << "no block device to look at";
    EXPECT_TRUE(IsDiscPath("/dev/loop0"));
    EXPECT_FALSE(IsDiscPath("/dev/null"));
}

// A DVD pack: the MPEG-2 pack header with `stuffing` bytes, then a PES header of `streamId`
// whose flags byte is `flags`.
std::array<std::uint8_t, kDvdSectorBytes> Pack(std::uint8_t streamId, std::uint8_t flags, int stuffing = 0)
{
    std::array<std::uint8_t, kDvdSectorBytes> pack{};
    const std::uint8_t header[] = {0, 0, 1, 0xba, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xc3, 0xf8};
    std::copy(std::begin(header), std::end(header), pack.begin());
    pack[13] = static_cast<std::uint8_t>(0xf8 | stuffing);
    const std::size_t pes = 14 + stuffing;
    pack[pes + 2] = 1;
    pack[pes + 3] = streamId;
    pack[pes + 4] = 0x07;
    pack[pes + 5] = 0xec;
    pack[pes + 6] = flags;
    return pack;
}

TEST(PackScrambling, ReadsTheScramblingBitsOfContentPacks)
{
    const struct {
        const char* what;
        std::array<std::uint8_t, kDvdSectorBytes> pack;
        bool scrambled;
    } cases[] = {
        {"clear video", Pack(0xe0, 0x81), false},
        {"scrambled video", Pack(0xe0, 0x91), true},
        {"scrambled video, other key bit", Pack(0xe0, 0xa1), true},
        {"scrambled AC-3 (private stream 1)", Pack(0xbd, 0xb1), true},
        {"scrambled MPEG audio", Pack(0xc0, 0x91), true},
        {"scrambled after stuffing", Pack(0xe0, 0x91, 3), true},
        {"clear after stuffing", Pack(0xe0, 0x81, 3), false},
        // Navigation and padding packets carry no scrambling bits, whatever their bytes say.
        {"navigation data", Pack(0xbf, 0xb1), false},
        {"padding", Pack(0xbe, 0xff), false},
        {"MPEG-1 style flags", Pack(0xe0, 0x31), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsScrambledPack(c.pack.data()), c.scrambled) << c.what;

    auto noPack = Pack(0xe0, 0x91);
    noPack[3] = 0xbb;
    EXPECT_FALSE(IsScrambledPack(noPack.data())) << "not a pack header";
    auto mpeg1Pack = Pack(0xe0, 0x91);
    mpeg1Pack[4] = 0x21;
    EXPECT_FALSE(IsScrambledPack(mpeg1Pack.data())) << "an MPEG-1 pack";
}

TEST(DiscTitleChoice, ReadsTheVariable)
{
    const struct {
        const char* value;
        bool valid;
        bool list;
        std::int32_t title;
    } cases[] = {
        {nullptr, true, false, 0}, {"", true, false, 0},   {"3", true, false, 3},     {"99", true, false, 99},
        {"list", true, true, 0},   {"0", false, false, 0}, {"100", false, false, 0},  {"-1", false, false, 0},
        {"2x", false, false, 0},   {"LIST", false, false, 0}, {" 2", true, false, 2}, {"99999999999999999999", false, false, 0},
    };
    for (const auto& c : cases) {
        const DiscTitleChoice choice = ReadDiscTitleChoice(c.value);
        EXPECT_EQ(choice.valid, c.valid) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(choice.list, c.list) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(choice.title, c.title) << (c.value ? c.value : "(unset)");
    }
}

constexpr std::int64_t kFrameTicks = 3003;

// The playback time of all the title's cells: where the reading has come at its end (the
// navigation data rounds the program chain's time and each cell's on its own).
std::int64_t CellTicks(const DvdTitle& title)
{
    std::int64_t ticks = 0;
    for (const DvdCell& cell : title.cells)
        ticks += cell.ticks;
    return ticks;
}

std::string Sample(const std::string& item)
{
    return testsupport::DvdSample() + "/" + item;
}

TEST(DvdDisc, ReadsTitlesChaptersAndSoundFromTheIfos)
{
    CDvdDisc disc;
    ASSERT_TRUE(disc.Open(Sample("disc").c_str()));
    ASSERT_EQ(disc.Titles().size(), 2u);
    EXPECT_EQ(disc.VolumeLabel(), "") << "a folder has no label";
    ASSERT_NE(disc.MainTitle(), nullptr);
    EXPECT_EQ(disc.MainTitle()->number, 2);
    EXPECT_EQ(disc.Title(0), nullptr);
    EXPECT_EQ(disc.Title(3), nullptr);

    const DvdTitle& main = *disc.Title(2);
    EXPECT_EQ(main.titleSet, 2);
    EXPECT_NEAR(main.ticks, 240 * kFrameTicks, kFrameTicks);
    EXPECT_EQ(main.cells.size(), 3u);
    // The navigation data rounds each cell to whole frames; the chapters are where it puts them.
    ASSERT_EQ(main.chapterTicks.size(), 3u);
    EXPECT_EQ(main.chapterTicks[0], 0);
    EXPECT_NEAR(main.chapterTicks[1], 75 * kFrameTicks, kFrameTicks);
    EXPECT_NEAR(main.chapterTicks[2], 165 * kFrameTicks, kFrameTicks);
    EXPECT_EQ(main.chapterCells, (std::vector<std::size_t>{0, 1, 2}));
    ASSERT_EQ(main.audioStreams.size(), 2u);
    EXPECT_EQ(main.audioStreams[0].streamId, 0x80);
    EXPECT_EQ(main.audioStreams[0].language, "en");
    EXPECT_EQ(main.audioStreams[0].format, "ac3");
    EXPECT_EQ(main.audioStreams[0].channels, 2);
    // The commentary is MPEG audio stream 0 of the set, as the program chain maps it.
    EXPECT_EQ(main.audioStreams[1].streamId, 0x1c0);
    EXPECT_EQ(main.audioStreams[1].language, "fr");
    EXPECT_EQ(main.audioStreams[1].format, "mp2");

    const DvdTitle& first = *disc.Title(1);
    EXPECT_EQ(first.titleSet, 1);
    EXPECT_NEAR(first.ticks, 90 * kFrameTicks, kFrameTicks);
    ASSERT_EQ(first.audioStreams.size(), 1u);
    EXPECT_EQ(first.audioStreams[0].language, "ja");

    CDvdDisc image;
    ASSERT_TRUE(image.Open(Sample("disc.iso").c_str()));
    EXPECT_EQ(image.VolumeLabel(), "QUILLMAR_SAMPLE");
    EXPECT_EQ(image.MainTitle()->chapterTicks, main.chapterTicks);
}

TEST(DvdDisc, RefusesWhatIsNoDisc)
{
    TempDir dir;
    MakeFolder(dir.File("VIDEO_TS"));
    MakeFile(dir.File("VIDEO_TS/VIDEO_TS.IFO"));
    testsupport::StderrCapture trace;
    CDvdDisc disc;
    EXPECT_FALSE(disc.Open(dir.Path().c_str()));
    EXPECT_FALSE(disc.Open(dir.File("missing").c_str()));
    EXPECT_TRUE(disc.Titles().empty());
    const std::string traceText = trace.Stop();
    EXPECT_NE(traceText.find("dvd: error:"), std::string::npos) << traceText;
}

// The title's sectors as they lie in the title set's first VOB file, cell after cell, leaving
// out those `unreadable` names.
std::string CellBytes(const DvdTitle& title, const std::string& vob, const std::set<std::uint32_t>& unreadable = {})
{
    std::ifstream file(vob, std::ios::binary);
    std::string bytes;
    std::string sector(kDvdSectorBytes, '\0');
    for (const DvdCell& cell : title.cells) {
        for (std::uint32_t s = cell.firstSector; s <= cell.lastSector; ++s) {
            if (unreadable.count(s))
                continue;
            file.seekg(static_cast<std::streamoff>(s) * kDvdSectorBytes);
            file.read(sector.data(), kDvdSectorBytes);
            bytes += sector;
        }
    }
    return bytes;
}

// Everything the stream gives, read in pieces of an odd size, as the demuxer's reads come.
std::string ReadAll(CDvdTitleStream& stream)
{
    std::string bytes;
    std::vector<std::uint8_t> piece(5000);
    for (int read; (read = stream.Read(piece.data(), static_cast<int>(piece.size()))) > 0;)
        bytes.append(reinterpret_cast<const char*>(piece.data()), static_cast<std::size_t>(read));
    return bytes;
}

TEST(DvdTitleStream, ReadsTheCellsInOrderAndTellsWhereEachBegins)
{
    for (const char* disc : {"disc", "split"}) {
        SCOPED_TRACE(disc);
        CDvdDisc dvd;
        ASSERT_TRUE(dvd.Open(Sample(disc).c_str()));
        const DvdTitle& title = *dvd.MainTitle();
        CDvdTitleStream stream;
        ASSERT_TRUE(stream.Open(dvd, title));
        EXPECT_EQ(stream.PlayedTicks(), 0);
        const std::string bytes = ReadAll(stream);
        EXPECT_TRUE(bytes == CellBytes(title, Sample("disc/VIDEO_TS/VTS_02_1.VOB")))
            << "the title's sectors differ from the VOB file's, " << bytes.size() << " bytes read";
        EXPECT_EQ(stream.SkippedSectors(), 0);
        EXPECT_EQ(stream.PlayedTicks(), CellTicks(title));

        std::int64_t cellStart = 0;
        for (std::size_t i = 0; i < title.cells.size(); ++i) {
            const std::int64_t cellBytes =
                static_cast<std::int64_t>(title.cells[i].lastSector - title.cells[i].firstSector + 1) * kDvdSectorBytes;
            EXPECT_EQ(stream.CellAt(cellStart), static_cast<std::int32_t>(i));
            EXPECT_EQ(stream.CellAt(cellStart + cellBytes - 1), static_cast<std::int32_t>(i));
            cellStart += cellBytes;
        }
        EXPECT_EQ(stream.CellAt(cellStart), -1) << "past the end";
        EXPECT_EQ(stream.CellAt(-1), -1);
    }
}

// A damaged disc: the sectors named here cannot be read, whether asked for alone or with others.
std::set<std::uint32_t> g_unreadable;
bool g_nothingReadable = false;
long g_reads = 0;

long DamagedDisc(dvd_file_s*, int first, std::size_t count, std::uint8_t* data)
{
    ++g_reads;
    for (std::size_t i = 0; i < count; ++i) {
        if (g_nothingReadable || g_unreadable.count(static_cast<std::uint32_t>(first) + i))
            return -1;
    }
    std::ifstream file(Sample("disc/VIDEO_TS/VTS_02_1.VOB"), std::ios::binary);
    file.seekg(static_cast<std::streamoff>(first) * kDvdSectorBytes);
    file.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(count * kDvdSectorBytes));
    return static_cast<long>(count);
}

TEST(DvdTitleStream, PassesOverUnreadableSectorsAndCountsThem)
{
    CDvdDisc dvd;
    ASSERT_TRUE(dvd.Open(Sample("disc").c_str()));
    const DvdTitle& title = *dvd.MainTitle();
    const std::uint32_t first = title.cells[0].firstSector;
    const std::uint32_t second = title.cells[1].firstSector;
    g_unreadable = {first + 5, first + 6, first + 40, second};

    CDvdTitleStream stream;
    stream.SetSectorReader(DamagedDisc);
    ASSERT_TRUE(stream.Open(dvd, title));
    const std::string bytes = ReadAll(stream);
    EXPECT_EQ(stream.SkippedSectors(), 4);
    EXPECT_TRUE(bytes == CellBytes(title, Sample("disc/VIDEO_TS/VTS_02_1.VOB"), g_unreadable))
        << "every readable sector, in order, and nothing else";
    EXPECT_EQ(stream.PlayedTicks(), CellTicks(title));
    g_unreadable.clear();
}

// A disc that cannot be read at all still comes to its end, in far fewer reads than it has
// sectors: a damaged stretch is crossed in growing steps.
TEST(DvdTitleStream, AnUnreadableDiscEndsInBoundedTime)
{
    CDvdDisc dvd;
    ASSERT_TRUE(dvd.Open(Sample("disc").c_str()));
    const DvdTitle& title = *dvd.MainTitle();
    std::int64_t sectors = 0;
    for (const DvdCell& cell : title.cells)
        sectors += cell.lastSector - cell.firstSector + 1;

    CDvdTitleStream stream;
    stream.SetSectorReader(DamagedDisc);
    ASSERT_TRUE(stream.Open(dvd, title));
    g_nothingReadable = true;
    g_reads = 0;
    std::uint8_t piece[4096];
    EXPECT_EQ(stream.Read(piece, sizeof piece), 0);
    g_nothingReadable = false;
    EXPECT_EQ(stream.SkippedSectors(), sectors);
    EXPECT_LT(g_reads, sectors / 2) << "one read per sector and more";
}

TEST(DvdTitleStream, RefusesScrambledTitlesAndMissingVobs)
{
    testsupport::StderrCapture trace;
    CDvdDisc scrambled;
    ASSERT_TRUE(scrambled.Open(Sample("scrambled").c_str()));
    CDvdTitleStream stream;
    EXPECT_FALSE(stream.Open(scrambled, *scrambled.MainTitle()));
    EXPECT_TRUE(stream.IsScrambled());

    CDvdDisc missing;
    ASSERT_TRUE(missing.Open(Sample("missing").c_str())) << "its IFOs are all there";
    CDvdTitleStream incomplete;
    EXPECT_FALSE(incomplete.Open(missing, *missing.MainTitle()));
    EXPECT_FALSE(incomplete.IsScrambled());
    const std::string traceText = trace.Stop();
    EXPECT_NE(traceText.find("dvd: error: the VOB files of title set 2"), std::string::npos) << traceText;
}

}  // namespace

namespace {

// Where the chapters begin: at the first picture shown from each, whatever the navigation data
// said; chapters no picture reached keep its times, never before a placed one.
TEST(ChapterTimes, ChaptersBeginWithTheirFirstPictures)
{
    struct Picture {
        std::int32_t chapter;
        std::int64_t shownAt;
    };
    const struct {
        const char* what;
        std::vector<std::int64_t> navigation;
        std::vector<Picture> pictures;
        std::vector<std::int64_t> starts;
    } cases[] = {
        {"each chapter met in turn", {0, 9000, 18000}, {{1, 0}, {1, 3003}, {2, 9009}, {2, 12012}, {3, 18018}},
         {0, 9009, 18018}},
        {"a chapter without pictures begins with the next one", {0, 9000, 9000, 18000},
         {{1, 0}, {3, 9009}, {4, 18018}}, {0, 9009, 9009, 18018}},
        {"a stop before the last chapter keeps its time", {0, 9000, 18000}, {{1, 0}, {2, 9009}}, {0, 9009, 18000}},
        {"a late first chapter cannot leave the rest behind it", {0, 3000, 6000}, {{2, 9009}},
         {9009, 9009, 9009}},
        {"pictures of unknown chapters change nothing", {0, 9000}, {{0, 0}, {0, 3003}}, {0, 9000}},
        {"an input without chapters has none", {}, {{1, 0}}, {}},
    };
    for (const auto& c : cases) {
        CChapterTimes times;
        times.Start(c.navigation);
        for (const Picture& picture : c.pictures)
            times.NotePicture(picture.chapter, picture.shownAt);
        EXPECT_EQ(times.Starts(), c.starts) << c.what;
    }
}

}  // namespace
