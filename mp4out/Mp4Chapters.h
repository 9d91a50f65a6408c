// Chapters of an output movie, handed to libavformat's mp4 muxer.
//
// The muxer writes chapters twice: as a Nero chapter list (chpl: names and starts) in the movie's
// user data, and as a QuickTime chapter track, a disabled text track behind the media tracks
// with one sample per chapter (its name, lasting as long as the chapter, on the movie's clock),
// to which every media track points with a 'chap' track reference. Readers that know neither
// ignore both; libavformat's demuxer shows the track as a data stream it never reads.
//
// The muxer creates that track, samples included, in its header when the file has chapters by
// then, and in its trailer otherwise. The last chapter ends where the movie ends, which is known
// only once every sample is written, so chapters are added just before the trailer: the chapter
// samples then come at the end of the media data with their real lengths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

struct Mp4Chapter {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::string title;
};

// The chapters as the writer hands them to the muxer: "Chapter 1", "Chapter 2", ... from `starts`
// (ascending, 90 kHz ticks), each ending where the next starts and the last at `movieEnd`.
// `movieTimeScale` is the chapter track's clock: the last end is rounded down to a tick of it,
// so that the chapter track never outlasts the movie, and chapters that would last less than a
// tick, or start at or behind the movie's end (a movie stopped early), are left out. The first
// chapter kept starts at 0, whatever its start: the chapter track has no edit list and covers
// the movie from its beginning. A chapter keeps its number in `starts` in its name.
std::vector<Mp4Chapter> ChaptersUpTo(const std::vector<std::int64_t>& starts, std::int64_t movieEnd,
                                     std::int32_t movieTimeScale);

// Adds `chapters`, in `timeBase`, to `output` (which owns them from then on). False when out of
// memory; the chapters added so far stay.
[[nodiscard]] bool AddChapters(AVFormatContext& output, const std::vector<Mp4Chapter>& chapters, AVRational timeBase);
