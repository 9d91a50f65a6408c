#include "engine/ChapterTimes.h"

#include <algorithm>

void CChapterTimes::Start(std::vector<std::int64_t> navigationStarts)
{
    starts = std::move(navigationStarts);
    placed = 0;
}

// A picture of a later chapter also begins every chapter before it that no picture reached
// (a chapter of no pictures, or one whose cells could not be read).
void CChapterTimes::NotePicture(std::int32_t chapter, std::int64_t outputTicks)
{
    const std::size_t reached = std::min(static_cast<std::size_t>(std::max(chapter, 0)), starts.size());
    if (reached <= placed)
        return;
    for (; placed < reached; ++placed)
        starts[placed] = outputTicks;
    // The chapters still to come keep the navigation data's times, but never before one placed.
    for (std::size_t i = placed; i < starts.size(); ++i)
        starts[i] = std::max(starts[i], outputTicks);
}
