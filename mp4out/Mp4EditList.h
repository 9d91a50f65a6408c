// The audio track's edit list: which part of the decoded sound a player presents.
//
// An AAC stream decodes to the encoder's priming (1024 samples of FAAC's delay) before the first
// real sample, and its last frame runs past the end of the sound. The edit list says so the
// standard way: presentation starts at media time 1024 and lasts as long as the real sound, so
// every player that reads edit lists starts the sound with the first picture and none has to
// guess the priming.
//
// libavformat's mp4 muxer writes edit lists for every track or for none, and the video track is
// to have none. So the muxer is made to leave room for it instead: the AAC track gets a track
// name of a fixed text, which it writes as a name box in the track's user data, exactly as large
// as an edit box with one entry. Once the file is finished, PutAudioEditList turns that box into
// the edit box in place; no other byte of the movie box moves and the media data stays where it
// is, wherever the movie box lies.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

struct AudioEditList {
    std::int64_t mediaTime = 0;   // first presented sample, in the track's media ticks
    std::int64_t duration = 0;    // samples presented, in the track's media ticks; 0: no edit
};

// Gives every AAC stream of `output` the room, before the header is written.
void ReserveEditListRoom(AVFormatContext& output);

// Replaces the room in the finished file at `path` by the edit list, or by a free box when the
// edit presents nothing or cannot be written in 32 bits, and sets the track's and the movie's
// durations to what is presented. False, with `error` saying why, when the file cannot be read
// or written or has no such room; the file is then unchanged.
[[nodiscard]] bool PutAudioEditList(const std::string& path, const AudioEditList& edit, std::string& error);
