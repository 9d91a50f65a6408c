// This build installed as a user or a package installs it (cmake --install with DESTDIR and the
// prefix /usr): the files where the system looks for them, the installed programs converting a
// movie with nothing of the build or source tree at hand, the menu entry and the AppStream
// description as their validators read them, and the manual pages as man renders them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include <unistd.h>

#include "MediaChecks.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Fixture;
using testsupport::ProcessResult;
using testsupport::RunProcess;
using testsupport::TempDir;

// Names the desktop entry, the metainfo file and every icon, so the paths expected below all
// follow from this one value.
const std::string kAppId = QUILLMAR_APP_ID;
const std::string kVersion = QUILLMAR_VERSION;
// Each command is expected to have a program in bin and a section 1 manual page, so a name added
// here needs both.
const std::vector<std::string> kCommands{"QuillmarDOS", "QuillmarXP", "quillmar-convert-many"};
const std::vector<int> kIconSizes{16, 22, 24, 32, 48, 64, 128, 256};

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string Describe(const ProcessResult& run)
{
    return "status " + std::to_string(run.exitStatus) + "\nstdout:\n" + run.output + "\nstderr:\n" + run.errors;
}

// One installation serves the whole suite: it is made once before the first test and shared
// through static members. Tests read from it and do their work in folders of their own, because a
// change to the shared tree would be seen by the tests that run later.
class Installed : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        destination = std::make_unique<TempDir>();
        // DESTDIR is put in front of the prefix, so the files land in destination/usr while the
        // install still counts /usr as their home.
        const ProcessResult install = RunProcess(
            {"env", "DESTDIR=" + destination->Path(), "cmake", "--install", QUILLMAR_BUILD_DIR, "--prefix", "/usr"});
        // The result is only stored here. SetUp asserts on it, so after a failed install each test
        // stops before its body and shows the log.
        installStatus = install.exitStatus;
        installLog = Describe(install);
    }
    static void TearDownTestSuite() { destination.reset(); }

    void SetUp() override { ASSERT_EQ(installStatus, 0) << installLog; }

    static std::string Usr(const std::string& path) { return destination->Path() + "/usr/" + path; }
    static std::string Bin() { return Usr("bin"); }
    // A PATH with the installed programs and the system's, and nothing of the build.
    static std::string InstalledPath() { return "PATH=" + Bin() + ":/usr/bin:/bin"; }

    static inline std::unique_ptr<TempDir> destination;
    // Starts as a failure, so SetUp cannot pass unless an install has run and set it to 0.
    static inline int installStatus = -1;
    static inline std::string installLog;
};

// Width and height from a PNG file's header.
std::pair<int, int> PngSize(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // A PNG file opens with an 8-byte signature, then the header chunk's 4-byte length and 4-byte
    // type, which puts the width at byte 16 and the height at byte 20; 24 bytes cover both. The
    // array starts zeroed, so a file that cannot be read gives 0 x 0.
    unsigned char header[24] = {};
    file.read(reinterpret_cast<char*>(header), sizeof header);
    // PNG stores numbers with the highest byte first: the bytes 0, 0, 1, 0 give 1 << 8 = 256.
    auto bigEndian = [&](int at) { return header[at] << 24 | header[at + 1] << 16 | header[at + 2] << 8 | header[at + 3]; };
    return {bigEndian(16), bigEndian(20)};
}

TEST_F(Installed, PutsEveryFileWhereTheSystemLooksForIt)
{
    // Paths are relative to the prefix, without a leading slash, as Usr() adds the part before
    // them.
    std::vector<std::string> expected{"lib/quillmar/convert-one.sh", "lib/quillmar/conversion.sh",
                                      "lib/quillmar/quillmar_progress",
                                      "share/applications/" + kAppId + ".desktop",
                                      "share/metainfo/" + kAppId + ".metainfo.xml"};
    for (const std::string& command : kCommands) {
        expected.push_back("bin/" + command);
        expected.push_back("share/man/man1/" + command + ".1");
    }
    for (const std::string& path : expected)
        EXPECT_TRUE(fs::is_regular_file(Usr(path))) << path;
    // Being a regular file says nothing of the mode, so the files that are run directly are
    // checked for execute permission as well. conversion.sh is only expected to exist.
    for (const std::string program : {"bin/QuillmarDOS", "bin/QuillmarXP", "bin/quillmar-convert-many",
                                       "lib/quillmar/convert-one.sh", "lib/quillmar/quillmar_progress"})
        EXPECT_EQ(access(Usr(program).c_str(), X_OK), 0) << program << " is not executable";

    for (int size : kIconSizes) {
        const std::string icon = "share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                                 "/apps/" + kAppId + ".png";
        // Stops the test here, so that PngSize is not asked about a file that is not there.
        ASSERT_TRUE(fs::is_regular_file(Usr(icon))) << icon;
        EXPECT_EQ(PngSize(Usr(icon)), std::make_pair(size, size)) << icon;
    }
}

TEST_F(Installed, NeedsNothingOfTheBuildOrSourceTree)
{
    // The programs load their libraries from the system's folders only ...
    for (const std::string program : {"bin/QuillmarDOS", "bin/QuillmarXP", "lib/quillmar/quillmar_progress"}) {
        const ProcessResult dynamic = RunProcess({"readelf", "--dynamic", Usr(program)});
        ASSERT_EQ(dynamic.exitStatus, 0) << Describe(dynamic);
        // Both names are needed: an ELF file can carry its own library search path under either
        // tag, and "RUNPATH" does not contain "RPATH".
        EXPECT_FALSE(Contains(dynamic.output, "RPATH") || Contains(dynamic.output, "RUNPATH"))
            << program << ":\n" << dynamic.output;
    }
    // ... and no text file of the installation names the folders it came from.
    for (const auto& entry : fs::recursive_directory_iterator(destination->Path())) {
        if (!entry.is_regular_file() || entry.path().extension() == ".png")
            continue;
        const std::string text = testsupport::ReadWholeFile(entry.path().string());
        // Programs are recognised by their first four bytes and skipped, leaving the text files.
        // The literal is split because a hex escape takes in every hex digit after it, and the E
        // of ELF is one.
        if (Contains(text.substr(0, 4), "\x7f" "ELF"))
            continue;
        EXPECT_FALSE(Contains(text, QUILLMAR_SOURCE_DIR) || Contains(text, QUILLMAR_BUILD_DIR)) << entry.path();
    }
}

void ExpectSquarePixelMovie(const std::string& path)
{
    SCOPED_TRACE(path);
    // A failure here leaves only this helper; the calling test goes on with its next line.
    ASSERT_TRUE(fs::exists(path));
    const auto video = mediachecks::StreamInfo(path, "v:0", "codec_name,width,height");
    EXPECT_EQ(video.at("codec_name"), "h264");
    EXPECT_EQ(video.at("width"), "854");    // 16:9 NTSC at square pixels
    EXPECT_EQ(video.at("height"), "480");
    EXPECT_EQ(mediachecks::StreamInfo(path, "a:0", "codec_name").at("codec_name"), "aac");
    std::string messages;
    EXPECT_TRUE(mediachecks::DecodesCleanly(path, &messages)) << messages;
    // The movie must span between 0.9 and 1.1 seconds.
    EXPECT_NEAR(mediachecks::VideoSpanSeconds(path), 1.0, 0.1);
}

TEST_F(Installed, ConsoleProgramConvertsAMovie)
{
    TempDir work;
    // env sets PATH before it looks the program up, so the bare name is found in the installed bin
    // folder first. No output name is given; the result is expected as output.mp4 in the work
    // folder.
    const ProcessResult run = RunProcess({"env", InstalledPath(), "QuillmarDOS", Fixture("ntsc_16x9.mpg")}, work.Path());
    ASSERT_EQ(run.exitStatus, 0) << Describe(run);
    ExpectSquarePixelMovie(work.File("output.mp4"));
}

TEST_F(Installed, BatchCommandConvertsMoviesWithTheInstalledPrograms)
{
    TempDir work;
    // The space in this name has to survive every script the path passes through, up to the name
    // of the finished movie.
    fs::copy_file(Fixture("ntsc_16x9.mpg"), work.File("first movie.mpg"));
    fs::copy_file(Fixture("ntsc_16x9.mpg"), work.File("second.mpg"));
    // QUILLMAR_BUILD is removed from the environment, so a value set where the tests are run does
    // not reach the command.
    const ProcessResult run = RunProcess({"env", "-u", "QUILLMAR_BUILD", InstalledPath(), "quillmar-convert-many",
                                          "--out", work.File("out"), "--batch", work.File("batch"),
                                          work.File("first movie.mpg"), work.File("second.mpg")},
                                         work.Path(), 300);
    ASSERT_EQ(run.exitStatus, 0) << Describe(run);
    // An exit status of 0 does not tell converted from skipped movies; the summary on stderr does.
    EXPECT_TRUE(Contains(run.errors, "converted 2, skipped 0, failed 0 of 2")) << run.errors;
    ExpectSquarePixelMovie(work.File("out/first movie.mp4"));
    ExpectSquarePixelMovie(work.File("out/second.mp4"));
    EXPECT_FALSE(fs::exists(work.File("batch"))) << "a finished batch removes its folder";
}

// The batch command in a folder of its own, with its helpers beside it but no QuillmarDOS: it
// takes the one on the PATH, and says what is missing when there is none.
TEST_F(Installed, BatchCommandFindsQuillmarDosOnThePathOrSaysItIsMissing)
{
    TempDir prefix;
    fs::create_directories(prefix.File("bin"));
    fs::create_directories(prefix.File("lib"));
    // A copy rather than a link, since a link could be resolved back to the installed bin folder,
    // where QuillmarDOS does lie beside the command. The helpers can be linked, and their parent
    // folder lib has to exist first.
    fs::copy_file(Usr("bin/quillmar-convert-many"), prefix.File("bin/quillmar-convert-many"));
    fs::create_directory_symlink(Usr("lib/quillmar"), prefix.File("lib/quillmar"));
    const std::string batch = prefix.File("bin/quillmar-convert-many");
    TempDir work;
    fs::copy_file(Fixture("ntsc_16x9.mpg"), work.File("movie.mpg"));

    const ProcessResult onPath =
        RunProcess({"env", "-u", "QUILLMAR_BUILD", InstalledPath(), batch, "--out", work.File("out"), "--batch",
                    work.File("batch"), work.File("movie.mpg")},
                   work.Path(), 300);
    ASSERT_EQ(onPath.exitStatus, 0) << Describe(onPath);
    ExpectSquarePixelMovie(work.File("out/movie.mp4"));

    // A machine with Quillmar installed has a QuillmarDOS on every usable PATH.
    if (fs::exists("/usr/bin/QuillmarDOS") || fs::exists("/bin/QuillmarDOS")) {
        // A printed note instead of a skip, because GTEST_SKIP would leave the test and drop the
        // check of the missing helpers below.
        std::printf("not checked without QuillmarDOS on the PATH: this system has one installed\n");
    } else {
        // Writes to out2, as out already holds a movie.mp4 from the run before.
        const ProcessResult nowhere = RunProcess({"env", "-u", "QUILLMAR_BUILD", "PATH=/usr/bin:/bin", batch, "--out",
                                                  work.File("out2"), work.File("movie.mpg")},
                                                 work.Path());
        EXPECT_EQ(nowhere.exitStatus, 2) << Describe(nowhere);
        EXPECT_TRUE(Contains(nowhere.errors, "quillmar-convert-many: QuillmarDOS is neither beside")) << nowhere.errors;
        EXPECT_FALSE(fs::exists(work.File("out2/movie.mp4")));
    }

    // Without its helpers it says so, instead of failing on the first of them.
    fs::remove(prefix.File("lib/quillmar"));
    // Removing the link took away only the link, not the installed helpers the other tests use.
    // The installed programs are back on the PATH for this run, so QuillmarDOS can be found and
    // the complaint has to be about the helpers.
    const ProcessResult helpless = RunProcess({"env", InstalledPath(), batch, work.File("movie.mpg")}, work.Path());
    EXPECT_EQ(helpless.exitStatus, 2) << Describe(helpless);
    EXPECT_TRUE(Contains(helpless.errors, "its helpers are missing")) << helpless.errors;
}

// The first value of KEY= in a desktop entry.
std::string DesktopValue(const std::string& entry, const std::string& key)
{
    std::smatch match;
    // The key must start a line, so "Exec" does not match inside "TryExec=". It goes into the
    // pattern unescaped, which is why a caller asking for a translated name escapes the brackets
    // itself. A key that is absent gives an empty string, the same as an empty value.
    const std::regex line("(^|\n)" + key + "=([^\n]*)");
    return std::regex_search(entry, match, line) ? match[2].str() : std::string();
}

TEST_F(Installed, MenuEntryAndAppStreamDescriptionValidate)
{
    const std::string desktopFile = Usr("share/applications/" + kAppId + ".desktop");
    const ProcessResult entryCheck = RunProcess({"desktop-file-validate", desktopFile});
    EXPECT_EQ(entryCheck.exitStatus, 0) << Describe(entryCheck);
    EXPECT_EQ(entryCheck.output + entryCheck.errors, "") << "no warnings either";

    const std::string metainfo = Usr("share/metainfo/" + kAppId + ".metainfo.xml");
    const ProcessResult metainfoCheck = RunProcess({"appstreamcli", "validate", "--no-net", metainfo});
    EXPECT_EQ(metainfoCheck.exitStatus, 0) << Describe(metainfoCheck);
    // Warnings and errors are looked for by their prefix in the report; purely informational
    // remarks are let through.
    EXPECT_FALSE(Contains(metainfoCheck.output, "W:") || Contains(metainfoCheck.output, "E:")) << metainfoCheck.output;

    // What the entry names is installed, and the description names the entry and this version.
    const std::string entry = testsupport::ReadWholeFile(desktopFile);
    EXPECT_EQ(DesktopValue(entry, "Exec"), "QuillmarXP %f");
    EXPECT_TRUE(fs::exists(Bin() + "/" + DesktopValue(entry, "TryExec")));
    // The entry gives the icon by its bare name, to be looked up in the theme, so the folder and
    // the extension are added here.
    EXPECT_TRUE(fs::exists(Usr("share/icons/hicolor/48x48/apps/" + DesktopValue(entry, "Icon") + ".png")));
    EXPECT_FALSE(DesktopValue(entry, "Name\\[ja\\]").empty());
    // Each type is searched together with the semicolon that ends it in the list, so "video/mp4"
    // is not satisfied by a longer type that merely begins the same way.
    for (const std::string type : {"video/mpeg", "video/mp2t", "video/mp4", "video/quicktime", "video/x-matroska",
                                    "video/x-msvideo", "video/dv", "application/x-cd-image"})
        EXPECT_TRUE(Contains(DesktopValue(entry, "MimeType"), type + ";")) << type;
    const std::string description = testsupport::ReadWholeFile(metainfo);
    EXPECT_TRUE(Contains(description, "<launchable type=\"desktop-id\">" + kAppId + ".desktop</launchable>"));
    // The closing quote belongs to the search: without it, version 1.2 would also be found in
    // 1.20.
    EXPECT_TRUE(Contains(description, "<release version=\"" + kVersion + "\""));
}

TEST_F(Installed, ManualPagesRenderWithoutWarnings)
{
    for (const std::string& command : kCommands) {
        SCOPED_TRACE(command);
        const std::string page = Usr("share/man/man1/" + command + ".1");
        // Takes the first 200 characters, not exactly one line, which is enough to reach the .TH
        // title line.
        const std::string firstLine = testsupport::ReadWholeFile(page).substr(0, 200);
        EXPECT_TRUE(Contains(firstLine, ".TH " + command + " 1 ") && Contains(firstLine, "Quillmar " + kVersion))
            << firstLine;

        // Every groff warning is an error here, as with man's own check.
        const ProcessResult groff = RunProcess({"groff", "-man", "-k", "-ww", "-z", "-Tutf8", page});
        EXPECT_EQ(groff.exitStatus, 0) << Describe(groff);
        // The -z option suppresses the formatted page and warnings go to stderr without
        // necessarily changing the exit status, so stderr has to be empty too.
        EXPECT_EQ(groff.errors, "");
        // Locale and width are fixed so that the rendering does not depend on the terminal or the
        // user's settings; -l reads the given file instead of searching the manual path.
        const ProcessResult man = RunProcess({"env", "LC_ALL=C.UTF-8", "MANWIDTH=80", "man", "--warnings",
                                              "-E", "UTF-8", "-l", page});
        EXPECT_EQ(man.exitStatus, 0) << Describe(man);
        EXPECT_EQ(man.errors, "");
        for (const std::string section : {"SYNOPSIS", "EXIT STATUS", "FILES", "ENVIRONMENT", "EXAMPLES"})
            EXPECT_TRUE(Contains(man.output, section)) << section;

        // The NAME line as mandb and apropos index it.
        const ProcessResult index = RunProcess({"lexgrog", page});
        EXPECT_EQ(index.exitStatus, 0) << Describe(index);
        // lexgrog prints the name and description in quotes after the file name, so a page whose
        // NAME line cannot be parsed, or names another command, fails here.
        EXPECT_TRUE(Contains(index.output, ": \"" + command + " - ")) << index.output;
    }
}

// Needs no installation, so it stands outside the fixture and still runs when the install fails.
TEST(ProjectVersion, IsTheDebianPackagesUpstreamVersion)
{
    const std::string changelog = testsupport::ReadWholeFile(QUILLMAR_SOURCE_DIR "/debian/changelog");
    // The newest entry comes first in a Debian changelog, so its first line carries the current
    // version, written as upstream version, hyphen, package revision. Searching with the bracket
    // and the hyphen makes 1.2 match "(1.2-1)" but not "(1.2.1-1)".
    const std::string firstLine = changelog.substr(0, changelog.find('\n'));
    EXPECT_TRUE(Contains(firstLine, "quillmar (" + kVersion + "-")) << firstLine;
}

}  // namespace
