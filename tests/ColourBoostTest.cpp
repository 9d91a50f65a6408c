// The colour boost against a literal transcription of its recipe, for every implementation this
// processor can run and for the one the dispatch picks: worked values, the pixels it must leave
// alone, clamping, every one of the 2^24 possible pixels, and short or misaligned runs of pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KernelVariants.h"
#include "dsp/ColourBoost.h"
#include "testing/ColourBoostReference.h"

namespace {

using testsupport::ReferenceBoost;
using testsupport::Rgb;

using kernelvariants::Variant;

class ColourBoost : public testing::TestWithParam<Variant> {
protected:
    void SetUp() override
    {
        if (GetParam() != Variant::Dispatched && !BoostPathAvailable(Path()))
            GTEST_SKIP() << "this processor cannot run it";
    }

    VectorPath Path() const { return kernelvariants::PathOf(GetParam()); }

    void Boost(std::uint8_t* rgb, std::size_t pixelCount) const
    {
        if (GetParam() == Variant::Dispatched)
            BoostColourPixels(rgb, pixelCount);
        else
            BoostColourPixelsOn(Path(), rgb, pixelCount);
    }

    Rgb Boosted(Rgb pixel) const
    {
        std::uint8_t bytes[3] = {pixel.r, pixel.g, pixel.b};
        Boost(bytes, 1);
        return {bytes[0], bytes[1], bytes[2]};
    }

    // One call over the whole list, so that block-wise implementations see the pixels side by
    // side; the failures name the pixel.
    void ExpectBoostsTo(const std::vector<Rgb>& inputs, const std::vector<Rgb>& expected) const
    {
        std::vector<Rgb> pixels = inputs;
        static_assert(sizeof(Rgb) == 3);
        Boost(reinterpret_cast<std::uint8_t*>(pixels.data()), pixels.size());
        int failures = 0;
        for (std::size_t i = 0; i < pixels.size() && failures < 10; ++i) {
            if (pixels[i] != expected[i]) {
                ADD_FAILURE() << inputs[i] << " became " << pixels[i] << ", expected " << expected[i];
                ++failures;
            }
        }
    }

    void ExpectUnchanged(const std::vector<Rgb>& pixels) const { ExpectBoostsTo(pixels, pixels); }
};

struct WorkedValue {
    Rgb before;
    Rgb after;
};

// Worked by hand from the recipe: a pixel in each hue sector, the middle channel clamped at 255
// in each sector that adds to the smallest channel, one pushed past the largest channel without
// reaching 255, and pixels that must come back as they were.
constexpr WorkedValue kWorkedValues[] = {
    {{200, 100, 50}, {200, 101, 50}},   // h 20
    {{255, 254, 220}, {255, 255, 220}}, // h 58, clamped
    {{200, 199, 165}, {200, 203, 165}}, // h 58, past the largest
    {{100, 200, 50}, {97, 200, 50}},    // h 100
    {{10, 200, 30}, {10, 200, 29}},     // h 126
    {{220, 255, 254}, {220, 255, 255}}, // h 178, clamped
    {{50, 100, 200}, {50, 97, 200}},    // h 220
    {{254, 220, 255}, {255, 220, 255}}, // h 298, clamped
    {{200, 50, 100}, {200, 50, 97}},    // h 340
    {{128, 128, 128}, {128, 128, 128}},
    {{255, 0, 0}, {255, 0, 0}},
    {{200, 200, 50}, {200, 200, 50}},
};

TEST_P(ColourBoost, GivesTheWorkedValues)
{
    std::vector<Rgb> before;
    std::vector<Rgb> after;
    for (const WorkedValue& value : kWorkedValues) {
        EXPECT_EQ(ReferenceBoost(value.before), value.after) << "the reference itself, for " << value.before;
        EXPECT_EQ(Boosted(value.before), value.after) << "alone, for " << value.before;
        before.push_back(value.before);
        after.push_back(value.after);
    }
    ExpectBoostsTo(before, after);
}

TEST_P(ColourBoost, LeavesGreyAlone)
{
    std::vector<Rgb> greys;
    for (int level = 0; level < 256; ++level)
        greys.push_back({std::uint8_t(level), std::uint8_t(level), std::uint8_t(level)});
    ExpectUnchanged(greys);
}

// A pixel whose middle channel ties with the largest or the smallest one lies on a sector
// boundary, which the recipe maps back onto itself whatever the channels' order.
TEST_P(ColourBoost, LeavesPixelsWithTwoEqualChannelsAlone)
{
    std::vector<Rgb> pixels;
    for (int pair = 0; pair < 256; ++pair) {
        for (int other = 0; other < 256; ++other) {
            const auto p = static_cast<std::uint8_t>(pair);
            const auto o = static_cast<std::uint8_t>(other);
            pixels.push_back({p, p, o});
            pixels.push_back({p, o, p});
            pixels.push_back({o, p, p});
        }
    }
    ExpectUnchanged(pixels);
}

// Where the new middle channel is the smallest plus a share of c (h below 60, 120 to 179, 240 to
// 299), it can pass the largest channel and 255; the stored byte stops at 255 and never wraps.
TEST_P(ColourBoost, ClampsTheMiddleChannelAt255)
{
    std::vector<Rgb> pixels;
    std::vector<Rgb> expected;
    int reaching255 = 0;
    for (int middle = 200; middle < 255; ++middle) {
        for (int low = 150; low < middle; ++low) {
            const auto m = static_cast<std::uint8_t>(middle);
            const auto l = static_cast<std::uint8_t>(low);
            for (const Rgb pixel : {Rgb{255, m, l}, Rgb{l, 255, m}, Rgb{m, l, 255}}) {
                const Rgb boosted = ReferenceBoost(pixel);
                pixels.push_back(pixel);
                expected.push_back(boosted);
                reaching255 += (boosted.r == 255) + (boosted.g == 255) + (boosted.b == 255) == 2;
            }
        }
    }
    EXPECT_GT(reaching255, 1000) << "the range should reach the clamp often";
    ExpectBoostsTo(pixels, expected);
}

TEST_P(ColourBoost, MatchesTheRecipeForEveryPixel)
{
    constexpr std::size_t kAll = std::size_t{1} << 24;
    std::vector<std::uint8_t> pixels(3 * kAll);
    for (std::size_t i = 0; i < kAll; ++i) {
        pixels[3 * i] = static_cast<std::uint8_t>(i >> 16);
        pixels[3 * i + 1] = static_cast<std::uint8_t>(i >> 8);
        pixels[3 * i + 2] = static_cast<std::uint8_t>(i);
    }
    Boost(pixels.data(), kAll);

    int failures = 0;
    for (std::size_t i = 0; i < kAll && failures < 10; ++i) {
        const Rgb before{std::uint8_t(i >> 16), std::uint8_t(i >> 8), std::uint8_t(i)};
        const Rgb after{pixels[3 * i], pixels[3 * i + 1], pixels[3 * i + 2]};
        const Rgb expected = ReferenceBoost(before);
        if (after != expected) {
            ADD_FAILURE() << before << " became " << after << ", expected " << expected;
            ++failures;
        }
    }
}

// Runs of every length around the block sizes, starting at every offset within a block, with
// marker bytes on both sides that must survive.
TEST_P(ColourBoost, HandlesAnyLengthAndAlignmentWithoutTouchingTheSurroundings)
{
    constexpr std::size_t kGuard = 64;
    constexpr std::size_t kLongest = 200;
    std::uint32_t seed = 12345;
    const auto nextByte = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<std::uint8_t>(seed >> 24);
    };
    std::vector<std::uint8_t> source(3 * kLongest);
    for (std::uint8_t& byte : source)
        byte = nextByte();

    std::vector<std::uint8_t> buffer(kGuard + 96 + 3 * kLongest + kGuard);
    for (std::size_t count = 0; count <= kLongest; ++count) {
        for (const std::size_t offset : {0, 1, 2, 3, 5, 16, 31, 47, 95}) {
            for (std::size_t i = 0; i < buffer.size(); ++i)
                buffer[i] = static_cast<std::uint8_t>(0xA5 ^ i);
            std::uint8_t* start = buffer.data() + kGuard + offset;
            std::memcpy(start, source.data(), 3 * count);
            Boost(start, count);

            const std::string where = "count " + std::to_string(count) + ", offset " + std::to_string(offset);
            for (std::size_t i = 0; i < buffer.size(); ++i) {
                const bool inside = i >= kGuard + offset && i < kGuard + offset + 3 * count;
                if (!inside) {
                    ASSERT_EQ(buffer[i], static_cast<std::uint8_t>(0xA5 ^ i)) << where << ": byte " << i << " touched";
                }
            }
            for (std::size_t p = 0; p < count; ++p) {
                const Rgb before{source[3 * p], source[3 * p + 1], source[3 * p + 2]};
                const Rgb after{start[3 * p], start[3 * p + 1], start[3 * p + 2]};
                ASSERT_EQ(after, ReferenceBoost(before)) << where << ": pixel " << p << " " << before;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(colour_boost, ColourBoost,
                         kernelvariants::All(), kernelvariants::TestName);

}  // namespace
