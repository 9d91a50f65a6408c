// How far a conversion is, read from QuillmarDOS's trace as it is written: the input's duration
// from the opening lines; the time reached from the frame timing's "out" total (90 kHz ticks,
// so film carried with pulldown counts at its real rate) or, for sound without pictures, from
// the audio packets' durations (90 kHz ticks too); and the pictures handled so far.
// Plain parsing, no clock of its own: the caller says how long the conversion has run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CTraceProgress {
public:
    void TakeLine(std::string_view line);

    int Pictures() const { return pictures; }
    // Seconds of the input converted so far.
    double DoneSeconds() const;
    // The input's duration in seconds, 0 when the input does not tell.
    double TotalSeconds() const { return totalSeconds; }
    bool Stopped() const { return stopped; }

    // "42 %  812 pictures  118 pictures/s  0:09 left"; without a duration no percent and no
    // time left, and before a second has passed no rate.
    std::string StatusLine(double elapsedSeconds) const;

private:
    double totalSeconds = 0;
    bool durationSeen = false;
    std::int64_t outTicks = 0;
    std::int64_t audioTicks = 0;
    int pictures = 0;
    bool stopped = false;
};

// "1:05:09" or "0:09".
std::string FormatClock(double seconds);
