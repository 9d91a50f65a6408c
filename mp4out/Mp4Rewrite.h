// Rewriting a finished MP4 file into a new one, used by the optimise pass.
#pragma once

#include <string>

extern "C" {
#include <libavutil/dict.h>
}

// Copies every packet of `source`, its timing untouched, into a new MP4 file at `destination`
// written with the given muxer options, then checks that the new file opens and holds the same
// tracks with the same sample counts. On failure `error` says what went wrong and
// `destination` may be left partly written.
bool RewriteMp4(const std::string& source, const std::string& destination, const AVDictionary* muxerOptions,
                std::string& error);
