/*
 * Each check runs ffprobe or the ffmpeg CLI as a child process and turns the captured output into
 * plain values: text lines are split at a separator, raw samples and pixels are counted by their
 * bytes, and filter figures are searched out of the log on the error stream. No state is kept
 * between calls, so they can come in any order. Only DecodesCleanly looks at the exit status;
 * elsewhere a failed run shows through the output it left, so callers have to compare the result
 * with what they expect.
 */
#include "MediaChecks.h"

#include <algorithm>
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
        // Splitting at the first equals sign keeps any later one in the value. A key reported
        // twice keeps its last value.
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
    // stoll stops at the line end behind the number; empty output or "N/A" makes it throw, which
    // becomes -1.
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
    // ffprobe prints one letter a line, so dropping the line ends turns "I\nB\nP\n" into "IBP".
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
    // Mixed down to one channel of 16-bit samples, two bytes make one sample whatever the channel
    // count: 96000 bytes are 48000 samples.
    return static_cast<std::int64_t>(decoded.output.size() / 2);
}

bool DecodesCleanly(const std::string& file, std::string* messages)
{
    const auto decoded = testsupport::RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", file, "-map",
                                                  "0", "-f", "null", "-"});
    // Filled on success too, so a string left from an earlier call is overwritten.
    if (messages)
        *messages = decoded.errors;
    // Both are needed, as ffmpeg can log an error and still exit with 0.
    return decoded.exitStatus == 0 && decoded.errors.empty();
}

std::vector<int> BandLuma(const std::string& file, int top, int height)
{
    // Scaled to 2 x 2 so that each picture comes out as 4 luma and 2 chroma bytes.
    const std::string filter = "crop=iw/2:" + std::to_string(height) + ":iw/4:" + std::to_string(top) +
                               ",scale=2:2:flags=area";
    // Passthrough keeps ffmpeg from repeating or dropping pictures to even out the frame rate, so
    // entry n belongs to decoded picture n.
    const auto decoded = testsupport::RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:v",
                                                  "-fps_mode", "passthrough", "-vf", filter, "-pix_fmt", "yuv420p",
                                                  "-f", "rawvideo", "-"});
    std::vector<int> values;
    // Steps from picture to picture, taking the first of the six bytes; an incomplete picture at
    // the end is left out.
    for (std::size_t at = 0; at + 6 <= decoded.output.size(); at += 6)
        values.push_back(static_cast<unsigned char>(decoded.output[at]));
    return values;
}

double VideoSpanSeconds(const std::string& file)
{
    const auto probed = testsupport::RunProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                 "packet=pts_time,duration_time", "-of", "csv=p=0", file});
    std::istringstream lines(probed.output);
    // Start values beyond any real time stamp: with no usable packet, end stays below first and
    // the result is -1.
    double first = 1e30, end = -1e30;
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        // Packets come in decoding order, so the span needs the minimum and maximum, not the first
        // and last line. Times 0.00, 0.12, 0.04 and 0.08, each lasting 0.04, give 0.16. Both
        // numbers are parsed before either bound moves, so a packet with "N/A" in one changes
        // nothing.
        try {
            const double pts = std::stod(line.substr(0, comma));
            const double duration = std::stod(line.substr(comma + 1));
            first = std::min(first, pts);
            end = std::max(end, pts + duration);
        } catch (...) {
        }
    }
    return end > first ? end - first : -1;
}

double AudioSeconds(const std::string& file)
{
    const auto info = StreamInfo(file, "a:0", "sample_rate");
    const auto rate = info.find("sample_rate");
    if (rate == info.end())
        return -1;
    const auto decoded = testsupport::RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:a:0",
                                                  "-ac", "1", "-f", "s16le", "-"});
    // No rate is asked of the decoder, so the samples come at the stream's own: 192000 bytes at
    // 48000 Hz are 2 seconds.
    return static_cast<double>(decoded.output.size() / 2) / std::stod(rate->second);
}

std::vector<Rgb> FirstPictureRgb(const std::string& file, int& width, int& height)
{
    const auto info = StreamInfo(file, "v:0", "width,height");
    // A stream that ffprobe does not find leaves both sizes at 0.
    width = info.count("width") ? std::stoi(info.at("width")) : 0;
    height = info.count("height") ? std::stoi(info.at("height")) : 0;
    // The CLI turns the picture upright and converts with the colours its stream announces.
    const auto decoded = testsupport::RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:v:0",
                                                  "-frames:v", "1", "-pix_fmt", "rgb24", "-f", "rawvideo", "-"});
    std::vector<Rgb> pixels;
    for (std::size_t at = 0; at + 3 <= decoded.output.size(); at += 3)
        pixels.push_back({static_cast<unsigned char>(decoded.output[at]),
                          static_cast<unsigned char>(decoded.output[at + 1]),
                          static_cast<unsigned char>(decoded.output[at + 2])});
    if (pixels.size() != static_cast<std::size_t>(width) * height) {
        // A turned picture: the CLI's size is the upright one.
        std::swap(width, height);
        if (pixels.size() != static_cast<std::size_t>(width) * height)
            pixels.clear();
    }
    return pixels;
}

std::vector<double> ChannelRmsDb(const std::string& file)
{
    // astats logs its figures at info level, hence the louder log; with the overall figures off,
    // each matching line belongs to one channel, in channel order.
    const auto measured = testsupport::RunProcess({"ffmpeg", "-nostdin", "-v", "info", "-i", file, "-map", "0:a:0",
                                                   "-af", "astats=measure_overall=none:measure_perchannel=RMS_level",
                                                   "-f", "null", "-"});
    std::vector<double> levels;
    std::istringstream lines(measured.errors);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find("RMS level dB: ");
        if (at == std::string::npos)
            continue;
        // 14 is the length of the label searched for above.
        const std::string value = line.substr(at + 14);
        levels.push_back(value.rfind("-inf", 0) == 0 ? -200.0 : std::stod(value));
    }
    return levels;
}

double PsnrAgainst(const std::string& file, const std::string& reference)
{
    // Both upright as the CLI shows them; the reference scaled to the file's size.
    const auto measured = testsupport::RunProcess(
        {"ffmpeg", "-nostdin", "-v", "info", "-i", file, "-i", reference, "-lavfi",
         "[1:v]format=yuv420p[r];[0:v]format=yuv420p[f];[r][f]scale2ref[rs][fs];[fs][rs]psnr", "-f", "null", "-"});
    // The last match is the summary psnr logs at the end.
    const auto at = measured.errors.rfind("average:");
    if (at == std::string::npos)
        return -1;
    const std::string value = measured.errors.substr(at + 8);
    // Identical pictures have an infinite PSNR, given as 99 so that callers can compare it as an
    // ordinary number.
    return value.rfind("inf", 0) == 0 ? 99.0 : std::stod(value);
}

}  // namespace mediachecks
