// The disc component's pieces that need no disc: which paths are DVDs, the scrambling check of a
// pack, and the console's reading of QUILLMAR_DVD_TITLE.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <string>

#include "TestSupport.h"
#include "console/DiscTitleChoice.h"
#include "disc/DiscPath.h"
#include "disc/PackScrambling.h"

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

}  // namespace
