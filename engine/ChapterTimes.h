// CChapterTimes: where a DVD title's chapters begin on the output's time line.
//
// The disc's navigation data gives each chapter's start as the sum of its cells' playback times,
// which the authoring rounds to whole frames cell by cell. The pictures themselves say better:
// each one comes from a cell, hence from a chapter, and the job knows where the file shows it.
// A chapter begins where its first picture is shown; a chapter no picture reached (a stopped
// conversion) keeps its time from the navigation data, and the writer leaves out what lies
// behind the movie's end.
#pragma once

#include <cstdint>
#include <vector>

class CChapterTimes {
public:
    // The chapters as the navigation data places them; empty for an input without chapters.
    void Start(std::vector<std::int64_t> navigationStarts);
    // A picture of chapter `chapter` (from 1; 0 when unknown) shown from `outputTicks`.
    void NotePicture(std::int32_t chapter, std::int64_t outputTicks);

    const std::vector<std::int64_t>& Starts() const { return starts; }

private:
    std::vector<std::int64_t> starts;
    std::size_t placed = 0;     // chapters whose first picture has been seen
};
