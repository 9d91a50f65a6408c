// CDvdDisc: one DVD (a drive, an image or a copy of its VIDEO_TS folder) read through
// libdvdread, and the titles its navigation data describes.
//
// Open reads the video manager's IFO and every title's title set IFO once, and keeps of them
// only what the converter uses (DvdTitle). The disc stays open for the title streams that read
// its VOB files. Failures are one "dvd: error: ..." line on the trace each.
//
// Threads: one, the job's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disc/DvdTitle.h"

struct dvd_reader_s;
struct dvd_file_s;

struct DvdReaderCloser {
    void operator()(dvd_reader_s* reader) const;
};
struct DvdFileCloser {
    void operator()(dvd_file_s* file) const;
};
using DvdReaderPtr = std::unique_ptr<dvd_reader_s, DvdReaderCloser>;
using DvdFilePtr = std::unique_ptr<dvd_file_s, DvdFileCloser>;

class CDvdDisc {
public:
    [[nodiscard]] bool Open(const char* path);
    void Close();

    const std::vector<DvdTitle>& Titles() const { return titles; }
    // The longest title by playback time (ties: the lowest number); null without titles.
    const DvdTitle* MainTitle() const;
    // Title `number` (1-based), or null when the disc has none of that number.
    const DvdTitle* Title(std::int32_t number) const;
    // The volume label of the disc's file system; empty for a folder or a disc without one.
    const std::string& VolumeLabel() const { return volumeLabel; }
    // The VOB files of a title set, read as one run of sectors; null when they cannot be opened.
    DvdFilePtr OpenTitleSetVobs(std::int32_t titleSet) const;

    // "dvd: title N: ..." lines for every title, after the volume label's line.
    void TraceListing() const;

private:
    bool ReadTitles();
    void ReadVolumeLabel();

    DvdReaderPtr reader;
    std::vector<DvdTitle> titles;
    std::string volumeLabel;
};
