// CFrameTiming: how long each video frame lasts in the MP4 file.
//
// The packet pump hands every video packet to TrackPulldown and then UpdateFrameDuration, before
// the packet is decoded; UpdateFrameDuration appends one duration (90 kHz ticks) to a FIFO that
// the video sample writer drains with NextFrameDuration, one entry per encoded frame, in order.
//
// Ordinary video keeps the time the demuxer accounts for each packet (3003 ticks at 29.97 fps).
// Film carried at 29.97 fps with soft pulldown has packets of one and of one and a half frames
// (3003 and 4504 or 4505 ticks); that input is detected (pulldown mode) and every frame gets
// one frame at 23.976 fps, 3753.75 ticks on average (3754, every fourth a tick less), nudged by
// 20 ticks while the output's running total drifts from the input's. Only streams whose nominal rate is 30000/1001 can carry such film:
// a 25 fps stream also sums to more than six NTSC frames per six packets and must not be
// mistaken for it.
//
// Other rates scale the plausible range of a packet's duration (2900..4600 ticks at 29.97 fps)
// to their own nominal frame, and a packet outside it gets one nominal frame. Streams whose
// pictures carry their own display times (anything but MPEG-1/2 video, whose pulldown needs the
// packet durations) are picture-timed instead: each picture lasts until the next one is shown,
// so that variable-rate sources (screen recordings, phones) stay on their sound.
//
// Three figures outlive one decoder object and are shared by every object of the process
// (SharedFrameTiming::ProcessWide()): the job creates a new decoder for the second pass and for
// each further input, and their time stamps continue from the previous one's.
//
// The FIFO holds as many entries as the encoder can hold pictures back plus the decoder's own
// delay; the job sets that capacity. Should the writer still get that far ahead, the FIFO grows
// and the event is traced: overwriting an unread entry would give a frame another frame's time.
//
// Its place in the pipeline, who owns which buffer and which thread runs what: the opening
// comment of engine/TranscodeJob.h.
#pragma once

#include <cstdint>
#include <vector>

struct SharedFrameTiming {
    std::int64_t timeStampOffset = 0;       // sum of running time stamps at which time went back
    std::int64_t previousRunningDts = 0;    // running time stamp at the latest frame of any object
    std::int32_t pulldownPacketCount = 0;   // video packets in the current six-packet window

    // The one set the programs use; tests may give a decoder a set of their own.
    static SharedFrameTiming& ProcessWide();
};

class CFrameTiming {
public:
    static constexpr std::int32_t kDefaultCapacity = 32;

    explicit CFrameTiming(SharedFrameTiming& shared = SharedFrameTiming::ProcessWide());

    // Longest picture a picture-timed stream may show: a still screen lasts, a clock that
    // jumps by minutes does not.
    static constexpr std::int64_t kLongestPictureTicks = 10 * 90000;

    // Pulldown mode is entered only when this is set (nominal rate 30000/1001).
    void AllowPulldown(bool allowed) { pulldownAllowed = allowed; }
    // The stream's nominal frame, ticksNum / ticksDen 90 kHz ticks (3003 / 1 at 29.97 fps, the
    // default): sets the plausible range of a packet's duration and the fallback outside it.
    void SetNominalFrame(std::int64_t ticksNum, std::int64_t ticksDen);
    std::int32_t NominalTicks() const { return nominalTicks; }
    // Keeps unread entries; a capacity below the unread count is raised to it.
    void SetCapacity(std::int32_t entries);
    // The first video packet's decode time stamp, taken while the base is still 0.
    void NoteDecodeTimeStamp(std::int64_t dts);

    bool TrackPulldown(std::int32_t packetDuration);
    // frameTicks: the time the demuxer accounts for the packet; runningDts: the video stream's
    // running decode time stamp after the read; interlacedPicture: the flag of the latest
    // picture the video decoder delivered (false before the first one).
    void UpdateFrameDuration(std::int32_t frameTicks, std::int64_t runningDts, bool interlacedPicture);
    // Picture-timed streams: one entry per picture shown, its display duration; a duration
    // that is missing (0 or less) or absurd (longer than `longestTicks`) gets one nominal frame.
    // presentationTicks is the picture's time, for the trace.
    void AppendPictureDuration(std::int64_t ticks, std::int64_t presentationTicks,
                               std::int64_t longestTicks = kLongestPictureTicks);
    void AddAudioDuration(std::int64_t ticks);
    std::int64_t NextFrameDuration();
    void DiscardUnread() { read = written; }
    // Where the entry-th duration (0 for the first appended) starts on the output's time line:
    // the sum of the durations before it. It must not have been taken yet; entries still to come
    // are counted at one nominal frame each.
    std::int64_t StartOfEntry(std::int64_t entry) const;
    // Entries not taken yet, by the same numbering, for a stage that holds pictures before the
    // encoder and gives them other times: an entry's duration (one nominal frame when it is not
    // there), a new duration for it, and an entry left out with its picture, the later ones
    // moving up. Entries already taken or not yet appended are left alone.
    std::int64_t EntryTicks(std::int64_t entry) const;
    void RetimeEntry(std::int64_t entry, std::int32_t ticks);
    void DropEntry(std::int64_t entry);

    std::int64_t OutputTotal() const { return outputTotal; }
    std::int64_t RealTotal() const { return realTotal; }
    std::int64_t AudioTotal() const { return audioTotal; }
    std::int64_t BaseTimeStamp() const { return baseTimeStamp; }
    bool IsPulldown() const { return pulldown; }
    std::int32_t Capacity() const { return static_cast<std::int32_t>(ring.size()); }
    std::int64_t UnreadEntries() const { return written - read; }
    std::int32_t Overruns() const { return overruns; }

private:
    void Append(std::int32_t duration);
    void Grow(std::size_t entries);
    bool IsUnread(std::int64_t entry) const { return entry < appended && appended - entry <= UnreadEntries(); }
    std::size_t RingIndexOf(std::int64_t entry) const;

    std::vector<std::int32_t> ring;
    std::int64_t appended = 0;      // entries appended since construction
    std::int64_t written = 0;       // entries appended so far; the write index is written % size
    std::int64_t read = 0;          // entries taken so far
    std::int32_t lastAppended = 3003;
    std::int32_t overruns = 0;
    std::int64_t baseTimeStamp = 0;
    std::int64_t outputTotal = 0;
    std::int64_t realTotal = 0;
    std::int64_t audioTotal = 0;
    std::int64_t pulldownWindowSum = 0;    // six durations of any size, without overflow
    bool pulldown = false;
    std::int64_t filmFrames = 0;           // frames given a film frame's length
    bool pulldownAllowed = true;
    std::int32_t shortestFrame = 2900;
    std::int32_t longestFrame = 4600;
    std::int32_t nominalTicks = 3003;
    bool fallbackByPictureKind = true;  // 29.97 fps: 3003 after an interlaced picture, else 3754
    SharedFrameTiming& shared;
};
