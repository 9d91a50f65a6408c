// CFieldMatcher: three weaves per picture through the comb meter, and the first field's change.
#include "fields/FieldMatcher.h"

#include <algorithm>
#include <cstdlib>

#include "dsp/CombMeter.h"

namespace {

// The line of `parity` nearest to y inside a plane of `height` lines (at least 2).
int LineOfParity(int y, int parity, int height)
{
    if (y < 0)
        return parity;
    if (y >= height)
        return (height - 1) % 2 == parity ? height - 1 : height - 2;
    return y;
}

const std::uint8_t* Row(const AVFrame& picture, int y)
{
    return picture.data[0] + static_cast<std::ptrdiff_t>(y) * picture.linesize[0];
}

}  // namespace

void CFieldMatcher::SetSize(int pictureWidth, int pictureHeight)
{
    width = pictureWidth;
    height = pictureHeight;
    blockCounts.assign(static_cast<std::size_t>((std::max(width, 0) + CCombMeter::kBlockWidth - 1) /
                                                CCombMeter::kBlockWidth),
                       0);
}

FieldMeasure CFieldMatcher::Measure(const AVFrame* previous, const AVFrame& current, const AVFrame* next,
                                    bool keepTop)
{
    FieldMeasure measure;
    measure.hasPrevious = previous != nullptr;
    if (width <= 0 || height < 2)
        return measure;
    const int keptParity = keepTop ? 0 : 1;
    if (previous)
        measure.change = ChangeOf(*previous, current, keptParity);

    // The candidates whose second field is another than the picture's own; ties go to the
    // picture's own field, then to the previous picture's (pulldown repeats look back): the
    // sort keeps their order.
    struct Candidate {
        FieldMatch match;
        Comb comb;
    };
    Candidate candidates[3] = {{FieldMatch::Current, CombOf(current, current, keepTop)}};
    int count = 1;
    if (previous && !SameSecondField(*previous, current, keptParity, measure.change))
        candidates[count++] = {FieldMatch::Previous, CombOf(current, *previous, keepTop)};
    if (next && !SameSecondField(current, *next, keptParity, ChangeOf(current, *next, keptParity)))
        candidates[count++] = {FieldMatch::Next, CombOf(current, *next, keepTop)};
    std::stable_sort(candidates, candidates + count,
              [](const Candidate& a, const Candidate& b) { return a.comb.total < b.comb.total; });
    const Comb& match = candidates[0].comb;
    measure.match = candidates[0].match;
    const bool hardlyCombs = match.worstBlock <= kCombedBlockPixels;
    auto total = [&](int i) { return static_cast<double>(candidates[i].comb.total); };
    // Fields of one instant: the match combs far less than the next best weave, or clearly less
    // while the two wrong weaves comb alike (grain raises all three; video has two weaves half
    // a field off either way that comb alike, and a third far off).
    // With no other weave to compare, the picture's second field is the one before it again: if
    // its first field moved on meanwhile, pulldown repeated that second field, and it belongs
    // with the new first field (video moves both fields).
    const bool repeatedSecond = count == 1 && previous && measure.change >= kMovedOn;
    measure.oneInstant = count == 1 ? hardlyCombs || repeatedSecond
                                    : total(1) >= kOneInstantRatio * total(0) ||
                                          (count == 3 && total(1) >= kWeavableRatio * total(0) &&
                                           total(2) < kAlikeRatio * total(1));
    measure.clean = hardlyCombs || repeatedSecond || (count > 1 && total(1) >= kWeavableRatio * total(0));
    return measure;
}

// The weave of `kept`'s first field with `second`'s second field, its second-field lines
// tested; blocks are 16 picture lines high.
CFieldMatcher::Comb CFieldMatcher::CombOf(const AVFrame& kept, const AVFrame& second, bool keepTop)
{
    constexpr int kBlockLines = 16;
    const int keptParity = keepTop ? 0 : 1;
    const int secondParity = 1 - keptParity;
    Comb comb;
    std::fill(blockCounts.begin(), blockCounts.end(), 0);
    for (int y = secondParity; y < height; y += 2) {
        const CombLines lines{{Row(second, LineOfParity(y - 2, secondParity, height)),
                               Row(kept, LineOfParity(y - 1, keptParity, height)), Row(second, y),
                               Row(kept, LineOfParity(y + 1, keptParity, height)),
                               Row(second, LineOfParity(y + 2, secondParity, height))}};
        comb.total += CCombMeter::CountLine(lines, width, kCombThreshold, blockCounts.data());
        const bool bandEnds = y / kBlockLines != (y + 2) / kBlockLines || y + 2 >= height;
        if (bandEnds) {
            comb.worstBlock = std::max(comb.worstBlock, static_cast<int>(*std::max_element(
                                                            blockCounts.begin(), blockCounts.end())));
            std::fill(blockCounts.begin(), blockCounts.end(), 0);
        }
    }
    return comb;
}

// A second field repeated by pulldown changes by the noise only, next to first fields that
// change by the motion.
bool CFieldMatcher::SameSecondField(const AVFrame& before, const AVFrame& after, int keptParity,
                                    double keptChange) const
{
    const double change = ChangeOf(before, after, 1 - keptParity);
    return change < kSameField || change * kRepeatShare < keptChange;
}

double CFieldMatcher::ChangeOf(const AVFrame& before, const AVFrame& after, int parity) const
{
    std::int64_t sum = 0;
    std::int64_t pixels = 0;
    for (int y = parity; y < height; y += 2) {
        const std::uint8_t* a = Row(before, y);
        const std::uint8_t* b = Row(after, y);
        int lineSum = 0;
        for (int x = 0; x < width; ++x)
            lineSum += std::abs(a[x] - b[x]);
        sum += lineSum;
        pixels += width;
    }
    return pixels > 0 ? static_cast<double>(sum) / static_cast<double>(pixels) : 0.0;
}
