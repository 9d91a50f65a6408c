#include "mp4out/Mp4Chapters.h"

#include <algorithm>
#include <memory>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

namespace {

constexpr std::int64_t kChapterClock = 90000;

// A chapter not handed over yet; once in the context, avformat_free_context frees it.
struct ChapterFree {
    void operator()(AVChapter* chapter) const
    {
        av_dict_free(&chapter->metadata);
        av_free(chapter);
    }
};
using ChapterPtr = std::unique_ptr<AVChapter, ChapterFree>;

}  // namespace

std::vector<Mp4Chapter> ChaptersUpTo(const std::vector<std::int64_t>& starts, std::int64_t movieEnd,
                                     std::int32_t movieTimeScale)
{
    if (movieTimeScale <= 0)
        return {};
    const auto onTrackClock = [movieTimeScale](std::int64_t ticks) {
        return av_rescale(ticks, movieTimeScale, kChapterClock);
    };
    const std::int64_t trackEnd = av_rescale_rnd(movieEnd, movieTimeScale, kChapterClock, AV_ROUND_DOWN);
    const std::int64_t end = av_rescale(trackEnd, kChapterClock, movieTimeScale);
    std::vector<Mp4Chapter> chapters;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::int64_t next = i + 1 < starts.size() ? onTrackClock(starts[i + 1]) : trackEnd;
        if (onTrackClock(starts[i]) >= std::min(next, trackEnd))
            continue;
        if (!chapters.empty())
            chapters.back().end = starts[i];
        // Without an edit list a track starts at 0, and the muxer stretches its first sample
        // back to it; the chapter list says the same.
        chapters.push_back({chapters.empty() ? 0 : starts[i], end, "Chapter " + std::to_string(i + 1)});
    }
    return chapters;
}

bool AddChapters(AVFormatContext& output, const std::vector<Mp4Chapter>& chapters, AVRational timeBase)
{
    for (const Mp4Chapter& wanted : chapters) {
        ChapterPtr chapter(static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter))));
        if (!chapter || av_dict_set(&chapter->metadata, "title", wanted.title.c_str(), 0) < 0)
            return false;
        chapter->id = static_cast<std::int64_t>(output.nb_chapters) + 1;
        chapter->time_base = timeBase;
        chapter->start = wanted.start;
        chapter->end = wanted.end;
        // The count is unsigned in the context and int in the array call; the _nofree variant
        // keeps the chapters already there when the array cannot grow.
        int count = static_cast<int>(output.nb_chapters);
        if (av_dynarray_add_nofree(&output.chapters, &count, chapter.get()) < 0)
            return false;
        chapter.release();
        output.nb_chapters = static_cast<unsigned>(count);
    }
    return true;
}
