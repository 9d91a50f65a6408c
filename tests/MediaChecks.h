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

// Seconds from the start of the first picture to the end of the last, from the packets.
double VideoSpanSeconds(const std::string& file);

// Seconds of sound the first audio stream decodes to.
double AudioSeconds(const std::string& file);

struct Rgb {
    int r, g, b;
};

// The first picture in RGB as the CLI shows it (upright, converted with the colours its stream
// announces), row by row, and its size; empty when it cannot be read.
std::vector<Rgb> FirstPictureRgb(const std::string& file, int& width, int& height);

// RMS level in dB of each channel of the first audio stream (-200 for silence).
std::vector<double> ChannelRmsDb(const std::string& file);

// PSNR in dB of the file's pictures against the reference's, both as the CLI shows them.
double PsnrAgainst(const std::string& file, const std::string& reference);

}  // namespace mediachecks
