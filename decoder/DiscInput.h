// CDiscInput: a DVD title as the decoder's input. The disc component finds the title and reads
// its cells; this class hands those bytes to libavformat's program-stream demuxer through a
// custom I/O context, so the demuxer reads the title as if it were one .m2p file.
//
// Ownership: the I/O context is this object's; the format context that reads through it is the
// decoder's and must be closed before Close is called.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "disc/DvdDisc.h"
#include "disc/DvdTitleStream.h"
#include "ffmpeg/FfmpegHandles.h"

struct IoContextFreer {
    void operator()(AVIOContext* context) const;
};
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextFreer>;

class CDiscInput {
public:
    // Opens the disc at `path` and its title `titleNumber` (0: the main one). False,
    // with a "dvd:" or "qlm:" line saying why, when the disc, the title or its VOB files cannot
    // be read, or when the title is scrambled.
    [[nodiscard]] bool Open(const char* path, std::int32_t titleNumber);
    // Opens the program-stream demuxer on the title into `format`; FFmpeg's error code, or 0.
    int OpenDemuxer(FormatContextPtr& format, const char* name);
    // After the format context is closed.
    void Close();

    bool IsOpen() const { return title != nullptr; }
    const DvdTitle& Title() const { return *title; }
    bool IsScrambled() const { return stream.IsScrambled(); }
    std::int32_t ProgressPermille() const;
    // The chapter (from 1) that the byte at `position` of the title belongs to; 0 when unknown.
    std::int32_t ChapterAt(std::int64_t position) const;
    // Says once, at the end, what could not be read.
    void TraceDamage() const;

private:
    static int ReadPacket(void* opaque, std::uint8_t* data, int size);
    bool SelectTitle(std::int32_t titleNumber);

    CDvdDisc disc;
    CDvdTitleStream stream;
    const DvdTitle* title = nullptr;
    IoContextPtr io;
};

// The "dvd: title N: ..." listing of the disc at `path` on the trace; false when it is no
// readable disc.
bool TraceDiscTitles(const char* path);

// The message for a title whose packs are scrambled.
void TraceScrambled(const DvdTitle& title);
