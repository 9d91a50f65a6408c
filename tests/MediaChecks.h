// Checks of finished movie files with readers independent of ours: ffprobe for stream
// properties and packet counts, the ffmpeg CLI for a full decode and for per-picture values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mediachecks {

// key=value pairs ffprobe reports for one stream ("v:0", "a:0") and the given entries
// ("codec_name,width,...").
std::map<std::string, std::string> StreamInfo(const std::string& file, const std::string& stream,
                                              const std::string& entries);

// Pictures (or audio frames) ffmpeg decodes from the stream.
std::int64_t DecodedFrameCount(const std::string& file, const std::string& stream);

// The picture type of every video picture as ffprobe decodes it, in presentation order
// ("IBBP..."): tells whether an encoder used B-frames.
std::string PictureTypes(const std::string& file);

// Samples per channel of the first audio stream, decoded.
std::int64_t DecodedAudioSamples(const std::string& file);

// True when every stream decodes with no error at all (ffmpeg -v error -xerror); the
// messages otherwise.
bool DecodesCleanly(const std::string& file, std::string* messages = nullptr);

// Mean luma of the band of rows [top, top + height) in the middle half of each decoded
// picture, in the order the decoder presents them, every picture kept.
std::vector<int> BandLuma(const std::string& file, int top, int height);

}  // namespace mediachecks
