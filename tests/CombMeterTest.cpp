// The comb meter on every path this processor can run and through the dispatch: against the rule
// written out pixel by pixel on random lines and on lines that sit at the edges of both tests,
// at every width up to 70 and at picture widths, with counts added to what the blocks held and
// rows that end (or begin) right at an inaccessible page; and what the counts mean on a made-up
// scene: a progressive picture of it barely combs, a weave of two instants combs where
// something moves and nowhere else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "FencedMemory.h"
#include "KernelVariants.h"
#include "MovingScene.h"
#include "dsp/CombMeter.h"

namespace {

using fencedmemory::Fenced;
using kernelvariants::Variant;

// The header's definition as it reads: a pixel of line y, with a, c, e its own field's lines
// y - 2, y, y + 2 and b, d the other field's lines y - 1, y + 1.
bool CombedByTheRule(int a, int b, int c, int d, int e, int threshold)
{
    const bool brighterThanBoth = c - b > threshold && c - d > threshold;
    const bool darkerThanBoth = c - b < -threshold && c - d < -threshold;
    const int againstOwnField = a + 4 * c + e - 3 * (b + d);
    return (brighterThanBoth || darkerThanBoth) &&
           (againstOwnField > 6 * threshold || againstOwnField < -6 * threshold);
}

constexpr int kLongestRow = 4096;

// Five rows, each in pages of its own between inaccessible ones, placed so that a read of one
// byte beyond a row's end, or before its start, faults.
class FencedRows {
public:
    enum class Place { AgainstTheEnd, AgainstTheStart };

    FencedRows()
        : regions{Fenced(kLongestRow), Fenced(kLongestRow), Fenced(kLongestRow), Fenced(kLongestRow),
                  Fenced(kLongestRow)}
    {}

    bool Ready() const
    {
        return std::all_of(std::begin(regions), std::end(regions), [](const Fenced& region) { return region.Ready(); });
    }

    // Copies the rows into place and returns where they are.
    CombLines Put(const std::vector<std::vector<std::uint8_t>>& rows, Place place)
    {
        CombLines lines{};
        for (int row = 0; row < 5; ++row) {
            const std::size_t width = rows[row].size();
            std::uint8_t* start =
                place == Place::AgainstTheEnd ? regions[row].AgainstTheEnd(width) : regions[row].AgainstTheStart();
            std::memcpy(start, rows[row].data(), width);
            lines.rows[row] = start;
        }
        return lines;
    }

private:
    Fenced regions[5];
};

enum class Content { Random, NearTheThresholds, Extremes, Flat };

const char* ContentName(Content content)
{
    switch (content) {
    case Content::Random:
        return "random";
    case Content::NearTheThresholds:
        return "near the thresholds";
    case Content::Extremes:
        return "0/255";
    case Content::Flat:
        return "flat";
    }
    return "?";
}

std::uint8_t Byte(int value)
{
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// Five rows of `width`; near the thresholds, c stands out from b and d by T - 1 .. T + 2 either
// way and a + e puts the weighted sum within a step or two of 6T, so that every comparison of
// the rule is decided by one level.
std::vector<std::vector<std::uint8_t>> MakeRows(Content content, int width, int threshold, std::mt19937& random)
{
    std::vector<std::vector<std::uint8_t>> rows(5, std::vector<std::uint8_t>(static_cast<std::size_t>(width)));
    for (int x = 0; x < width; ++x) {
        int v[5] = {};
        switch (content) {
        case Content::Random:
            for (int& value : v)
                value = static_cast<int>(random() % 256);
            break;
        case Content::NearTheThresholds: {
            // c far enough from 0 or 255 that b and d fit, and a drawn from what lets e fit.
            const int sign = random() % 2 ? 1 : -1;
            const int room = std::min(threshold + 2, 255);
            v[2] = room + static_cast<int>(random() % static_cast<unsigned>(256 - room));
            if (sign < 0)
                v[2] = 255 - v[2];
            v[1] = v[2] - sign * (threshold - 1 + static_cast<int>(random() % 4));
            v[3] = v[2] - sign * (threshold - 1 + static_cast<int>(random() % 4));
            const int wanted =
                sign * (6 * threshold - 2 + static_cast<int>(random() % 5)) - 4 * v[2] + 3 * (v[1] + v[3]);
            const int lowest = std::clamp(wanted - 255, 0, 255);
            const int highest = std::clamp(wanted, 0, 255);
            v[0] = lowest + static_cast<int>(random() % static_cast<unsigned>(highest - lowest + 1));
            v[4] = wanted - v[0];
            break;
        }
        case Content::Extremes:
            for (int& value : v)
                value = random() % 2 ? 255 : 0;
            break;
        case Content::Flat:
            std::fill(std::begin(v), std::end(v), 128);
            break;
        }
        for (int row = 0; row < 5; ++row)
            rows[row][x] = Byte(v[row]);
    }
    return rows;
}

class CombMeter : public testing::TestWithParam<Variant> {
protected:
    void SetUp() override
    {
        if (GetParam() != Variant::Dispatched && !CCombMeter::PathAvailable(kernelvariants::PathOf(GetParam())))
            GTEST_SKIP() << "this processor cannot run it";
    }

public:
    int Count(const CombLines& lines, int width, int threshold, std::uint16_t* blockCounts) const
    {
        return GetParam() == Variant::Dispatched
                   ? CCombMeter::CountLine(lines, width, threshold, blockCounts)
                   : CCombMeter::CountLineOn(kernelvariants::PathOf(GetParam()), lines, width, threshold, blockCounts);
    }
};

// Every width up to beyond two vectors, and picture widths with and without a partial last
// block; the counts start from non-zero values, and sit right before an inaccessible page, so
// that a block counted beyond the last faults even when it would add nothing.
TEST_P(CombMeter, CountsWhatTheRuleCountsInEveryBlock)
{
    FencedRows fenced;
    Fenced countsMemory(kLongestRow);
    ASSERT_TRUE(fenced.Ready() && countsMemory.Ready());
    std::vector<int> widths;
    for (int width = 1; width <= 70; ++width)
        widths.push_back(width);
    for (const int width : {95, 127, 352, 720, 853, 854, 1919, 1920})
        widths.push_back(width);
    std::mt19937 random(20240611);
    for (const int width : widths) {
        for (const int threshold : {0, 1, 6, 9, 31, 100, 254, 255}) {
            for (const Content content :
                 {Content::Random, Content::NearTheThresholds, Content::Extremes, Content::Flat}) {
                const auto rows = MakeRows(content, width, threshold, random);
                const int blocks = (width + 15) / 16;
                std::vector<std::uint16_t> counts(static_cast<std::size_t>(blocks));
                for (std::uint16_t& count : counts)
                    count = static_cast<std::uint16_t>(random() % 5000);
                std::vector<std::uint16_t> expected = counts;
                int expectedTotal = 0;
                for (int x = 0; x < width; ++x)
                    if (CombedByTheRule(rows[0][x], rows[1][x], rows[2][x], rows[3][x], rows[4][x], threshold)) {
                        ++expected[static_cast<std::size_t>(x / 16)];
                        ++expectedTotal;
                    }
                for (const auto place : {FencedRows::Place::AgainstTheEnd, FencedRows::Place::AgainstTheStart}) {
                    SCOPED_TRACE("width " + std::to_string(width) + ", threshold " + std::to_string(threshold) + ", " +
                                 ContentName(content) +
                                 (place == FencedRows::Place::AgainstTheEnd ? ", rows ending at a page"
                                                                            : ", rows starting at a page"));
                    auto* got = reinterpret_cast<std::uint16_t*>(countsMemory.AgainstTheEnd(counts.size() * 2));
                    std::copy(counts.begin(), counts.end(), got);
                    const CombLines lines = fenced.Put(rows, place);
                    ASSERT_EQ(Count(lines, width, threshold, got), expectedTotal);
                    ASSERT_EQ(std::vector<std::uint16_t>(got, got + blocks), expected);
                }
            }
        }
    }
}

// The near-threshold rows are only worth their name if each test of the rule, and the rule as a
// whole, goes either way on a good share of them.
TEST(CombMeterRows, NearTheThresholdsLandOnBothSidesOfEachTest)
{
    std::mt19937 random(7);
    constexpr int kWidth = 4000;
    for (const int threshold : {1, 9, 31, 100}) {
        const auto rows = MakeRows(Content::NearTheThresholds, kWidth, threshold, random);
        int standOut = 0, farFromField = 0, combed = 0;
        for (int x = 0; x < kWidth; ++x) {
            const int a = rows[0][x], b = rows[1][x], c = rows[2][x], d = rows[3][x], e = rows[4][x];
            standOut += (c - b > threshold && c - d > threshold) || (c - b < -threshold && c - d < -threshold);
            farFromField += std::abs(a + 4 * c + e - 3 * (b + d)) > 6 * threshold;
            combed += CombedByTheRule(a, b, c, d, e, threshold);
        }
        for (const int count : {standOut, farFromField, combed}) {
            EXPECT_GT(count, kWidth / 20) << "threshold " << threshold;
            EXPECT_LT(count, kWidth * 19 / 20) << "threshold " << threshold;
        }
    }
}

// A line is counted by its own lines alone: counting it twice over the same counts adds twice.
TEST_P(CombMeter, AddsOntoTheCountsOfEarlierLines)
{
    std::mt19937 random(99);
    const auto rows = MakeRows(Content::Random, 200, 20, random);
    const CombLines lines{{rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(), rows[4].data()}};
    std::vector<std::uint16_t> once(13), twice(13);
    const int total = Count(lines, 200, 20, once.data());
    ASSERT_GT(total, 0);
    EXPECT_EQ(Count(lines, 200, 20, twice.data()), total);
    EXPECT_EQ(Count(lines, 200, 20, twice.data()), total);
    for (std::size_t block = 0; block < once.size(); ++block)
        EXPECT_EQ(twice[block], 2 * once[block]) << "block " << block;
}

struct PictureCounts {
    std::vector<std::uint16_t> blocks;  // per block of 16 columns, summed over all lines
    long total = 0;
};

// Every line of a luma plane, the rows beyond the picture clamped to its first or last line.
PictureCounts CountPicture(const movingscene::Plane& plane, int threshold, const CombMeter& meter)
{
    PictureCounts counts;
    counts.blocks.assign(static_cast<std::size_t>((plane.width + 15) / 16), 0);
    for (int y = 0; y < plane.height; ++y) {
        CombLines lines{};
        for (int row = 0; row < 5; ++row)
            lines.rows[row] = plane.Row(std::clamp(y - 2 + row, 0, plane.height - 1));
        counts.total += meter.Count(lines, plane.width, threshold, counts.blocks.data());
    }
    return counts;
}

// A progressive picture's fields share its detail: the anti-aliased edges of the box and the
// slanted bar, the thin line and the textured background comb (almost) nowhere. A weave of two
// instants combs along the box's and the bar's sides where they moved, on nearly every line
// there, and still nowhere else.
TEST_P(CombMeter, AWeaveCombsWhereTheSceneMovesAndAProgressivePictureDoesNot)
{
    constexpr int kWidth = 720, kHeight = 480, kThreshold = 9;
    const movingscene::Picture first = movingscene::Render(kWidth, kHeight, 10);
    const movingscene::Picture second = movingscene::Render(kWidth, kHeight, 11);
    const movingscene::Picture woven = movingscene::Weave(first, second);

    const PictureCounts progressive = CountPicture(first.planes[0], kThreshold, *this);
    const PictureCounts interlaced = CountPicture(woven.planes[0], kThreshold, *this);
    std::printf("combed pixels at threshold %d: progressive %ld, woven %ld of %d\n", kThreshold, progressive.total,
                interlaced.total, kWidth * kHeight);
    // The one place a progressive picture of it combs is where a slanted edge meets a level
    // one: the corner pixel, partly covered, is darker than its neighbours above and below.
    EXPECT_LE(progressive.total, 4);

    // Between the box's (120 + 3t) and the bar's (330 + 2t + y / 2) left and right sides at the
    // two instants, the lines of one field show the object and the other field's the background.
    long inMovingSides = 0, movingSidePixels = 0;
    for (int y = 92; y < 228; ++y)
        for (const int side : {150, 260}) {
            for (int x = side; x < side + 3; ++x) {
                std::uint16_t block[1] = {0};
                CombLines lines{};
                for (int row = 0; row < 5; ++row)
                    lines.rows[row] = woven.planes[0].Row(y - 2 + row) + x;
                inMovingSides += Count(lines, 1, kThreshold, block);
                ++movingSidePixels;
            }
        }
    EXPECT_GT(inMovingSides, movingSidePixels * 9 / 10) << inMovingSides << " of " << movingSidePixels;

    // Blocks away from both objects' paths (the right of the picture holds the still line and
    // background only) count nothing; the moving ones count a great deal.
    for (std::size_t block = 600 / 16 + 1; block < interlaced.blocks.size(); ++block)
        EXPECT_EQ(interlaced.blocks[block], 0) << "block " << block;
    EXPECT_GT(interlaced.blocks[150 / 16], 100);
    EXPECT_GT(interlaced.total, 1000);
}

TEST(CombMeterPaths, AMissingPathCountsNothing)
{
    const std::vector<std::uint8_t> row(64, 0);
    const std::vector<std::uint8_t> bright(64, 255);
    const CombLines lines{{row.data(), row.data(), bright.data(), row.data(), row.data()}};
    std::uint16_t counts[4] = {1, 2, 3, 4};
    for (const VectorPath path : {VectorPath::Portable, VectorPath::Sse2, VectorPath::Avx2, VectorPath::Avx512}) {
        if (CCombMeter::PathAvailable(path))
            continue;
        EXPECT_EQ(CCombMeter::CountLineOn(path, lines, 64, 10, counts), -1);
        EXPECT_EQ(counts[0] + counts[1] + counts[2] + counts[3], 10);
    }
    EXPECT_EQ(CCombMeter::CountLine(lines, 64, 10, counts), 64);
}

INSTANTIATE_TEST_SUITE_P(combMeter, CombMeter, kernelvariants::All(), kernelvariants::TestName);

}  // namespace
