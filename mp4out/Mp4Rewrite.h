// Rewriting a finished MP4 file into a new one, used by the optimise pass.
#pragma once

#include <string>

extern "C" {
#include <libavutil/dict.h>
}

// Copies every packet of `source`, its timing untouched, into a new MP4 file at `destination`
// written with the given muxer options, with the source's chapters and track languages, then
// reads the new file back and checks that it holds the same tracks with the same samples
// (decode and composition times, durations, sizes and sync flags) and the same chapters. On
// failure `error` says what went wrong and `destination` may be left partly written.
[[nodiscard]] bool RewriteMp4(const std::string& source, const std::string& destination,
                              const AVDictionary* muxerOptions, std::string& error);
