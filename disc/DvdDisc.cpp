/*
 * Opens a DVD through libdvdread and turns its IFO files into a list of DvdTitle. Open gets the
 * reader, then ReadTitles fills the list, where one unreadable title fails the whole disc, and
 * last the volume label is read, whose absence is no error. The reader stays open afterwards
 * because OpenTitleSetVobs needs it, while the IFO handles live only as long as ReadTitles runs.
 */
#include "disc/DvdDisc.h"

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
}

#include "common/Trace.h"
#include "disc/IfoTitles.h"

void DvdReaderCloser::operator()(dvd_reader_s* reader) const
{
    DVDClose(reader);
}

void DvdFileCloser::operator()(dvd_file_s* file) const
{
    DVDCloseFile(file);
}

namespace {

struct IfoCloser {
    void operator()(ifo_handle_t* ifo) const { ifoClose(ifo); }
};
using IfoPtr = std::unique_ptr<ifo_handle_t, IfoCloser>;

// libdvdread's errors go to the trace like everything else; its warnings (no CSS library, no
// device name for a folder) say nothing about a disc the converter can read.
void TraceLibraryMessage(void*, dvd_logger_level_t level, const char* format, va_list arguments)
{
    if (level != DVD_LOGGER_LEVEL_ERROR)
        return;
    char text[512];
    // Longer messages are cut to fit the buffer; the result is terminated either way.
    std::vsnprintf(text, sizeof text, format, arguments);
    // Said of every folder and image: only a drive has a device name.
    if (std::strncmp(text, "Couldn't find device name", 25) == 0)
        return;
    Trace("dvd: libdvdread: %s\n", text);
}

const dvd_logger_cb kLogger{TraceLibraryMessage};

std::string Clock(std::int64_t ticks)
{
    // Rounding comes before the split into fields, so 59.6 s reads 0:01:00 and not 0:00:60.
    // 486000000 ticks are 5400 s, shown as 1:30:00.
    const long seconds = std::lround(static_cast<double>(ticks) / 90000);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

std::string AudioList(const DvdTitle& title)
{
    const std::size_t count = title.audioStreams.size();
    std::string text = std::to_string(count) + (count == 1 ? " audio stream" : " audio streams");
    for (std::size_t i = 0; i < count; ++i) {
        const DvdAudioStream& stream = title.audioStreams[i];
        text += i == 0 ? " (" : ", ";
        text += (stream.language.empty() ? std::string("--") : stream.language) + " " + stream.format;
    }
    // Gives, for example, "2 audio streams (en ac3, -- dts)"; without streams no bracket was
    // opened, so none is closed.
    return count ? text + ")" : text;
}

// The label names output files: only letters, digits and a few marks are kept, the rest become
// '_', so that no label can make a path of its own or start like an option or a hidden file.
std::string SafeLabel(const char* label)
{
    std::string safe;
    for (const char* c = label; *c; ++c) {
        const bool plain = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') ||
                           *c == '_' || *c == '-' || *c == '.' || *c == ' ';
        // This works byte by byte, so a UTF-8 character of three bytes becomes three '_'.
        safe += plain ? *c : '_';
    }
    while (!safe.empty() && safe.back() == ' ')
        safe.pop_back();
    // Only the ends are trimmed: "-.My Film " becomes "My Film", while dots and dashes inside
    // stay. A label of nothing but spaces ends up empty, which callers see as no label.
    while (!safe.empty() && (safe.front() == '.' || safe.front() == '-' || safe.front() == ' '))
        safe.erase(0, 1);
    return safe;
}

}  // namespace

bool CDvdDisc::Open(const char* path)
{
    // Drops an earlier disc first, so its titles cannot mix with the new ones. After any failure
    // the object is as empty as after Close.
    Close();
    reader.reset(DVDOpen2(nullptr, &kLogger, path));
    if (!reader) {
        Trace("dvd: error: %s cannot be read as a DVD\n", path);
        return false;
    }
    if (!ReadTitles()) {
        Close();
        return false;
    }
    ReadVolumeLabel();
    return true;
}

void CDvdDisc::Close()
{
    // Pointers from MainTitle and Title point into this list and dangle from here on. Files from
    // OpenTitleSetVobs belong to the reader and have to be closed before it.
    titles.clear();
    volumeLabel.clear();
    reader.reset();
}

bool CDvdDisc::ReadTitles()
{
    // Number 0 asks for the video manager's IFO, whose tt_srpt table lists the titles of the whole
    // disc.
    const IfoPtr manager(ifoOpen(reader.get(), 0));
    if (!manager || !manager->tt_srpt) {
        Trace("dvd: error: the disc's VIDEO_TS.IFO is missing or cannot be read\n");
        return false;
    }
    const tt_srpt_t& table = *manager->tt_srpt;
    // One slot per title set, indexed by its number; slot 0 stays unused since sets count from 1.
    // With three sets there are four slots and 1 to 3 are valid. Without vmgi_mat only slot 0
    // exists, so every title is refused below.
    std::vector<IfoPtr> titleSets(manager->vmgi_mat ? manager->vmgi_mat->vmg_nr_of_title_sets + 1u : 1u);
    for (int i = 0; i < table.nr_of_srpts; ++i) {
        const title_info_t& info = table.title[i];
        DvdTitle title;
        title.number = i + 1;
        title.titleSet = info.title_set_nr;
        // The number comes from the disc and is used as an index next, so it has to be checked
        // first.
        if (title.titleSet < 1 || static_cast<std::size_t>(title.titleSet) >= titleSets.size()) {
            Trace("dvd: error: title %d names the title set %d, which the disc does not have\n", title.number,
                  title.titleSet);
            return false;
        }
        IfoPtr& titleSet = titleSets[title.titleSet];
        // Titles often share a set, so its IFO is opened for the first title that needs it and
        // kept for the others.
        if (!titleSet)
            titleSet.reset(ifoOpen(reader.get(), title.titleSet));
        if (!titleSet) {
            Trace("dvd: error: the IFO of title set %d (VTS_%02d_0.IFO) is missing or cannot be read\n",
                  title.titleSet, title.titleSet);
            return false;
        }
        std::string error;
        // vts_ttn is the title's number within its set, which can differ from title.number, its
        // number on the disc.
        if (!ReadTitleFromIfo(*titleSet, info.vts_ttn, title, error)) {
            Trace("dvd: error: title %d cannot be read from the IFO of title set %d: %s\n", title.number,
                  title.titleSet, error.c_str());
            return false;
        }
        // A title is never skipped, only added or the reading given up, so title n sits at index n
        // - 1. Title relies on this.
        titles.push_back(std::move(title));
    }
    if (titles.empty()) {
        Trace("dvd: error: the disc has no titles\n");
        return false;
    }
    return true;
}

void CDvdDisc::ReadVolumeLabel()
{
    char label[33] = {};
    unsigned char setId[128] = {};
    // The UDF volume is asked first and the ISO 9660 one only if that fails. When both fail the
    // label is emptied, whatever the calls left in it.
    if (DVDUDFVolumeInfo(reader.get(), label, sizeof label, setId, sizeof setId) != 0 &&
        DVDISOVolumeInfo(reader.get(), label, sizeof label, setId, sizeof setId) != 0)
        label[0] = '\0';
    volumeLabel = SafeLabel(label);
}

const DvdTitle* CDvdDisc::MainTitle() const
{
    const DvdTitle* longest = nullptr;
    for (const DvdTitle& title : titles) {
        // The strict comparison keeps the earlier title on a tie.
        if (!longest || title.ticks > longest->ticks)
            longest = &title;
    }
    return longest;
}

const DvdTitle* CDvdDisc::Title(std::int32_t number) const
{
    if (number < 1 || static_cast<std::size_t>(number) > titles.size())
        return nullptr;
    return &titles[number - 1];
}

DvdFilePtr CDvdDisc::OpenTitleSetVobs(std::int32_t titleSet) const
{
    // After Close, or before a successful Open, there is no reader and the result is null.
    return DvdFilePtr(reader ? DVDOpenFile(reader.get(), titleSet, DVD_READ_TITLE_VOBS) : nullptr);
}

void CDvdDisc::TraceListing() const
{
    if (!volumeLabel.empty())
        Trace("dvd: volume label %s\n", volumeLabel.c_str());
    const DvdTitle* main = MainTitle();
    for (const DvdTitle& title : titles) {
        const std::size_t chapters = title.chapterTicks.size();
        // The main title is recognised by address, which works because the loop takes references
        // into the list MainTitle points into.
        Trace("dvd: title %d: %.2f s (%s), %zu %s, %s%s\n", title.number, title.ticks / 90000.0,
              Clock(title.ticks).c_str(), chapters, chapters == 1 ? "chapter" : "chapters", AudioList(title).c_str(),
              &title == main ? ", the main title" : "");
    }
}
