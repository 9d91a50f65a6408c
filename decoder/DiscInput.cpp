#include "decoder/DiscInput.h"

#include <algorithm>

#include "common/Trace.h"

namespace {

// The demuxer reads the title in pieces of this size: a multiple of the sector, small enough
// to stay in the cache.
constexpr int kIoBufferBytes = 32 * 2048;

}  // namespace

void IoContextFreer::operator()(AVIOContext* context) const
{
    av_freep(&context->buffer);
    avio_context_free(&context);
}

bool CDiscInput::Open(const char* path, std::int32_t titleNumber)
{
    Close();
    if (!disc.Open(path))
        return false;
    if (!SelectTitle(titleNumber))
        return false;
    if (!stream.Open(disc, *title)) {
        if (stream.IsScrambled())
            TraceScrambled(*title);
        title = nullptr;
        return false;
    }
    return true;
}

bool CDiscInput::SelectTitle(std::int32_t titleNumber)
{
    const std::size_t count = disc.Titles().size();
    title = titleNumber == 0 ? disc.MainTitle() : disc.Title(titleNumber);
    if (!title) {
        Trace("qlm: error: the DVD has no title %d (it has %zu titles)\n", titleNumber, count);
        return false;
    }
    if (!disc.VolumeLabel().empty())
        Trace("dvd: volume label %s\n", disc.VolumeLabel().c_str());
    Trace("dvd: converting title %d of %zu: %.2f s, %zu chapters, %zu cells\n", title->number, count,
          title->ticks / 90000.0, title->chapterTicks.size(), title->cells.size());
    for (std::size_t i = 0; i < title->chapterTicks.size(); ++i)
        Trace("dvd: chapter %zu at %.3f s\n", i + 1, title->chapterTicks[i] / 90000.0);
    return true;
}

int CDiscInput::OpenDemuxer(FormatContextPtr& format, const char* name)
{
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
    if (!buffer)
        return AVERROR(ENOMEM);
    io.reset(avio_alloc_context(buffer, kIoBufferBytes, 0, this, ReadPacket, nullptr, nullptr));
    if (!io) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    // No seeking: the demuxer then neither looks for the end of the title (whose time stamps
    // restart from cell to cell) nor jumps about in it.
    io->seekable = 0;
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
        return AVERROR(ENOMEM);
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    // A disc's sound streams may begin seconds after its pictures: look further than for a file.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "probesize", "20000000", 0);
    av_dict_set(&options, "analyzeduration", "15000000", 0);
    const int result = avformat_open_input(&raw, name, av_find_input_format("mpeg"), &options);
    const DictionaryPtr notTaken(options);
    if (result != 0)
        return result;
    format.reset(raw);
    return 0;
}

int CDiscInput::ReadPacket(void* opaque, std::uint8_t* data, int size)
{
    const int read = static_cast<CDiscInput*>(opaque)->stream.Read(data, size);
    if (read < 0)
        return AVERROR(EIO);
    return read == 0 ? AVERROR_EOF : read;
}

void CDiscInput::Close()
{
    io.reset();
    stream.Close();
    title = nullptr;
    disc.Close();
}

std::int32_t CDiscInput::ProgressPermille() const
{
    if (!title || title->ticks <= 0)
        return 0;
    return static_cast<std::int32_t>(std::min<std::int64_t>(1000, stream.PlayedTicks() * 1000 / title->ticks));
}

std::int32_t CDiscInput::ChapterAt(std::int64_t position) const
{
    const std::int32_t cell = title ? stream.CellAt(position) : -1;
    if (cell < 0)
        return 0;
    std::int32_t chapter = 0;
    while (static_cast<std::size_t>(chapter) < title->chapterCells.size() &&
           title->chapterCells[chapter] <= static_cast<std::size_t>(cell))
        ++chapter;
    return chapter;
}

void CDiscInput::TraceDamage() const
{
    if (stream.SkippedSectors() > 0)
        Trace("dvd: %lld unreadable sectors of title %d were skipped\n",
              static_cast<long long>(stream.SkippedSectors()), title ? title->number : 0);
    if (title && stream.IsScrambled())
        TraceScrambled(*title);
}

void TraceScrambled(const DvdTitle& title)
{
    Trace("dvd: error: the DVD is encrypted (CSS): title %d has scrambled packs, and Quillmar does not decrypt "
          "discs\n",
          title.number);
}

bool TraceDiscTitles(const char* path)
{
    CDvdDisc disc;
    if (!disc.Open(path))
        return false;
    disc.TraceListing();
    return true;
}
