/*
 * Sorts trace lines by their prefix and keeps a few running figures from them; a line with no
 * known prefix changes nothing. The status line is worked out from those figures on request. There
 * is no lock, so lines and status requests must come from one thread or be serialised by the
 * caller.
 */
#include "console/TraceProgress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// FFmpeg's "  Duration: 00:01:02.50, start: ..." or "  Duration: N/A, ...".
bool ParseDuration(std::string_view line, double& seconds)
{
    constexpr std::string_view kLabel = "  Duration: ";
    if (!StartsWith(line, kLabel))
        return false;
    // The copy gives sscanf a terminated string. "00:01:02.50, sta" yields 0, 1 and 2.5, so 62.5
    // seconds; "N/A" fails at the first number and leaves the result untouched.
    const std::string text(line.substr(kLabel.size(), 16));
    int hours = 0, minutes = 0;
    double secs = 0;
    if (std::sscanf(text.c_str(), "%d:%d:%lf", &hours, &minutes, &secs) != 3)
        return false;
    seconds = hours * 3600.0 + minutes * 60.0 + secs;
    return true;
}

constexpr std::int64_t kTicksPerSecond = 90000;

}  // namespace

double CTraceProgress::DoneSeconds() const
{
    // The larger, not the sum, since picture and sound cover the same stretch of time: 5400000 and
    // 5310000 ticks make 60 seconds.
    return static_cast<double>(std::max(outTicks, audioTicks)) / kTicksPerSecond;
}

void CTraceProgress::TakeLine(std::string_view line)
{
    if (StartsWith(line, "sys: video processing ")) {
        pictures = std::atoi(std::string(line.substr(22)).c_str());
        return;
    }
    if (StartsWith(line, "ffmpeg: cur ")) {
        // "ffmpeg: cur C - out O - real R - diff D": O is what the output has reached.
        const std::size_t at = line.find(" - out ");
        // Keeping the maximum stops the progress from running backwards when a line reports a
        // smaller total.
        if (at != std::string_view::npos)
            outTicks = std::max<std::int64_t>(outTicks, std::atoll(std::string(line.substr(at + 7)).c_str()));
        return;
    }
    if (StartsWith(line, "packet: audio stream ")) {
        // A packet's duration; a time stamp jump can make one negative or huge, and it then
        // says nothing about how far the sound is.
        const std::int64_t ticks = std::atoll(std::string(line.substr(21)).c_str());
        // Packets of a second or more are left out; an AC-3 packet of 1536 samples at 48 kHz
        // counts 2880 ticks.
        if (ticks > 0 && ticks < kTicksPerSecond)
            audioTicks += ticks;
        return;
    }
    if (line == "sys: interrupted") {
        stopped = true;
        return;
    }
    // Only the first input's duration: later "Duration:" lines could only come from elsewhere.
    if (!durationSeen && StartsWith(line, "  Duration: ")) {
        // Set before parsing, so that an "N/A" also uses up the one chance.
        durationSeen = true;
        double seconds = 0;
        if (ParseDuration(line, seconds) && seconds > 0)
            totalSeconds = seconds;
    }
}

std::string CTraceProgress::StatusLine(double elapsedSeconds) const
{
    std::string status;
    char part[64];
    const double done = DoneSeconds();
    if (totalSeconds > 0) {
        std::snprintf(part, sizeof part, "%3d %%  ", static_cast<int>(std::min(100.0, 100.0 * done / totalSeconds)));
        status += part;
    }
    std::snprintf(part, sizeof part, "%d pictures", pictures);
    status += part;
    if (elapsedSeconds >= 1.0 && pictures > 0) {
        std::snprintf(part, sizeof part, "  %.0f pictures/s", pictures / elapsedSeconds);
        status += part;
    }
    if (totalSeconds > 0 && elapsedSeconds >= 1.0 && done > 0) {
        // Assumes the average speed so far holds: 30 of 120 seconds done after 10 leaves 90 * 10 /
        // 30, shown as "0:30 left".
        const double left = std::max(0.0, totalSeconds - done) * elapsedSeconds / done;
        status += "  " + FormatClock(left) + " left";
    }
    return status;
}

std::string FormatClock(double seconds)
{
    // Rounding comes before the split into fields, so 59.6 becomes "1:00" and not "0:60".
    const long whole = std::lround(std::max(0.0, seconds));
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}
