// What the disc's navigation data (its IFO files) says about one title: where its cells lie in
// the title set's VOB files, how long they play, where its chapters begin and which sound
// streams it lists. Plain data; CDvdDisc fills it, CDvdTitleStream reads the cells.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One cell of the title as played with angle 1: a run of 2048-byte sectors of the title set's
// VOB files, first and last inclusive.
struct DvdCell {
    std::uint32_t firstSector = 0;
    std::uint32_t lastSector = 0;
    std::int64_t ticks = 0;       // its playback time, 90 kHz
};

struct DvdAudioStream {
    // The stream's id as the program-stream demuxer numbers it: 0x80 + n for AC-3, 0x88 + n for
    // DTS, 0xa0 + n for LPCM (substreams of private stream 1), 0x1c0 + n for MPEG audio.
    std::int32_t streamId = 0;
    std::string language;         // ISO 639-1 as the disc stores it ("en"); empty when unset
    std::string format;           // "ac3", "mp2", "lpcm", "dts"
    std::int32_t channels = 0;
};

struct DvdTitle {
    std::int32_t number = 0;      // 1-based, as the disc's menus count them
    std::int32_t titleSet = 0;
    std::int64_t ticks = 0;       // playback time of its program chains, 90 kHz
    std::vector<DvdCell> cells;   // in playing order
    std::vector<std::int64_t> chapterTicks;   // each chapter's start on the title's time line
    std::vector<std::size_t> chapterCells;    // the index in `cells` of each chapter's first cell
    std::vector<DvdAudioStream> audioStreams; // in the order the title lists them
};

// The PES stream id of the video of every DVD title.
constexpr std::int32_t kDvdVideoStreamId = 0x1e0;
