#include "MediaChecks.h"

#include <sstream>

#include "TestSupport.h"

namespace mediachecks {

std::map<std::string, std::string> StreamInfo(const std::string& file, const std::string& stream,
                                              const std::string& entries)
{
    const auto probed = testsupport::RunProcess({"ffprobe", "-v", "error", "-select_streams", stream,
                                                 "-show_entries", "stream=" + entries, "-of", "default=nw=1", file});
    std::map<std::string, std::string> values;
    std::istringstream lines(probed.output);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

std::int64_t DecodedFrameCount(const std::string& file, const std::string& stream)
{
    const auto probed = testsupport::RunProcess({"ffprobe", "-v", "error", "-count_frames", "-select_streams",
                                                 stream, "-show_entries", "stream=nb_read_frames", "-of",
                                                 "default=nw=1:nk=1", file});
    try {
        return std::stoll(probed.output);
    } catch (...) {
        return -1;
    }
}

std::string PictureTypes(const std::string& file)
{
    const auto probed = testsupport::RunProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                 "frame=pict_type", "-of", "default=nw=1:nk=1", file});
    std::string types;
    for (char c : probed.output) {
        if (c != '\n' && c != '\r')
            types.push_back(c);
    }
    return types;
}

std::int64_t DecodedAudioSamples(const std::string& file)
{
    const auto decoded = testsupport::RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:a:0",
                                                  "-ac", "1", "-f", "s16le", "-"});
    return static_cast<std::int64_t>(decoded.output.size() / 2);
}

bool DecodesCleanly(const std::string& file, std::string* messages)
{
    const auto decoded = testsupport::RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", file, "-map",
                                                  "0", "-f", "null", "-"});
    if (messages)
        *messages = decoded.errors;
    return decoded.exitStatus == 0 && decoded.errors.empty();
}

std::vector<int> BandLuma(const std::string& file, int top, int height)
{
    // Scaled to 2 x 2 so that each picture comes out as 4 luma and 2 chroma bytes.
    const std::string filter = "crop=iw/2:" + std::to_string(height) + ":iw/4:" + std::to_string(top) +
                               ",scale=2:2:flags=area";
    const auto decoded = testsupport::RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:v",
                                                  "-fps_mode", "passthrough", "-vf", filter, "-pix_fmt", "yuv420p",
                                                  "-f", "rawvideo", "-"});
    std::vector<int> values;
    for (std::size_t at = 0; at + 6 <= decoded.output.size(); at += 6)
        values.push_back(static_cast<unsigned char>(decoded.output[at]));
    return values;
}

}  // namespace mediachecks
