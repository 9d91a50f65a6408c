// The deinterlacer against libpostproc's "fd" mode, which it replaces, and against a literal
// transcription of its rule at the edges libpostproc leaves undefined, for every implementation
// this processor can run and for the one the dispatch picks: random and structured pictures of
// many sizes, strides wider than the planes, upside-down planes, and guard bytes around every
// plane that must come back untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "GuardedPicture.h"
#include "KernelVariants.h"
#include "dsp/Deinterlacer.h"

extern "C" {
#include <libpostproc/postprocess.h>
}

namespace {

using guarded::kGuard;
using guarded::Picture;
using guarded::Plane;

// Fills every byte of every buffer, guards included, so that reading a wrong line or column
// gives a wrong result rather than a lucky one.
void FillEverything(Picture& picture, std::uint32_t seed)
{
    std::mt19937 random(seed);
    for (Plane& plane : picture.planes)
        for (std::uint8_t& byte : plane.buffer)
            byte = static_cast<std::uint8_t>(random());
}

enum class Content { Random, Extremes, Comb, Ramp, LineConstants };

const char* ContentName(Content content)
{
    switch (content) {
    case Content::Random:
        return "random";
    case Content::Extremes:
        return "0/255 runs";
    case Content::Comb:
        return "comb";
    case Content::Ramp:
        return "ramp";
    case Content::LineConstants:
        return "line constants";
    }
    return "?";
}

void FillContent(Picture& picture, Content content, std::uint32_t seed)
{
    FillEverything(picture, seed);
    std::mt19937 random(seed + 1);
    for (int index = 0; index < 3; ++index) {
        Plane& plane = picture.planes[index];
        std::vector<int> lineValue(plane.height);
        for (int& value : lineValue)
            value = static_cast<int>(random() % 256);
        for (int y = 0; y < plane.height; ++y)
            for (int x = 0; x < plane.width; ++x) {
                int value = 0;
                switch (content) {
                case Content::Random:
                    continue;
                case Content::Extremes:
                    // Both clamps: a bright odd line between dark ones overshoots 255, a dark one
                    // between bright ones undershoots 0, with the outer taps pulling further.
                    value = random() % 3 == 0 ? 255 * static_cast<int>(random() % 2) : ((x + y + index) % 2) * 255;
                    break;
                case Content::Comb:
                    value = y % 2 ? 235 : 16;
                    break;
                case Content::Ramp:
                    value = (3 * x + 7 * y + 40 * index) % 256;
                    break;
                case Content::LineConstants:
                    value = lineValue[y];
                    break;
                }
                plane.At(x, y) = static_cast<std::uint8_t>(value);
            }
    }
}

// The rule as the header states it, one pixel at a time.
int Expected(const Plane& source, int x, int y)
{
    if (y % 2 == 0)
        return source.At(x, y);
    auto tap = [&](int line) { return static_cast<int>(source.At(x, std::clamp(line, 0, source.height - 1))); };
    const int sum = -tap(y - 2) + 4 * (tap(y - 1) + tap(y + 1)) + 4 * ((tap(y - 1) + tap(y + 1)) % 2) + 2 * tap(y) -
                    tap(y + 2);
    return std::clamp(static_cast<int>(std::floor(sum / 8.0)), 0, 255);
}

using kernelvariants::Variant;

struct Size {
    int width, height;
};

// Block edges of the vector paths (16 and 32 bytes, chroma half that), heights leaving every
// remainder of 8 in luma and chroma, and the picture sizes the program meets.
const std::vector<Size> kSizes = {{16, 16},  {64, 48},  {70, 34},  {33, 17},   {17, 22},   {47, 31},   {31, 23},
                                  {48, 30},  {100, 29}, {65, 40},  {130, 46},  {720, 480}, {720, 576}, {352, 240},
                                  {352, 288}, {704, 480}, {16, 47}, {95, 18}};
// Below what libpostproc accepts.
const std::vector<Size> kTinySizes = {{1, 1}, {2, 2}, {8, 9}, {3, 1}, {1, 6}, {15, 15}, {5, 3}, {31, 7}};

class Deinterlacer : public testing::TestWithParam<Variant> {
protected:
    void SetUp() override
    {
        if (GetParam() != Variant::Dispatched && !CDeinterlacer::PathAvailable(Path()))
            GTEST_SKIP() << "this processor cannot run it";
    }

    VectorPath Path() const { return kernelvariants::PathOf(GetParam()); }

    bool Run(const Picture& source, Picture& destination, int width, int height)
    {
        return GetParam() == Variant::Dispatched ? deinterlacer.Run(source.frame, destination.frame, width, height)
                                                 : deinterlacer.RunOn(Path(), source.frame, destination.frame, width, height);
    }

    CDeinterlacer deinterlacer;
};

// libpostproc works on planes of width x height and (width / 2) x (height / 2), fills in lines
// below a plane with its last line, except that with 6 or 7 lines in the last band of 8 the last
// odd line reads lines left over from the band before. Lines whose taps stay within libpostproc's
// plane are compared always; the ones reaching below it only where its plane is ours and that
// band is not short of two lines or more.
bool LibpostprocDefines(int y, int planeHeight, bool sameAsOurs)
{
    return y % 2 == 0 || y + 2 < planeHeight || (sameAsOurs && planeHeight % 8 < 6);
}

TEST_P(Deinterlacer, MatchesLibpostprocWhereverItsResultDependsOnlyOnThePicture)
{
    pp_mode* mode = pp_get_mode_by_name_and_quality("fd", PP_QUALITY_MAX);
    ASSERT_NE(mode, nullptr);
    for (const Size size : kSizes) {
        pp_context* context = pp_get_context(size.width, size.height, PP_FORMAT_420 | PP_CPU_CAPS_AUTO);
        ASSERT_NE(context, nullptr);
        for (const Content content : {Content::Random, Content::Extremes, Content::Comb, Content::LineConstants}) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " " + ContentName(content));
            Picture source(size.width, size.height, 9);
            FillContent(source, content, static_cast<std::uint32_t>(size.width * 1000 + size.height));
            // libpostproc writes up to 7 columns past the width, which the guards absorb.
            Picture reference(size.width, size.height, 9);
            Picture ours(size.width, size.height, 9);
            const std::uint8_t* sourcePlanes[3] = {source.frame.data[0], source.frame.data[1], source.frame.data[2]};
            pp_postprocess(sourcePlanes, source.frame.linesize, reference.frame.data, reference.frame.linesize, size.width,
                           size.height, nullptr, 0, mode, context, 0);
            ASSERT_TRUE(Run(source, ours, size.width, size.height));

            for (int index = 0; index < 3; ++index) {
                const int width = index ? size.width / 2 : size.width;
                const int height = index ? size.height / 2 : size.height;
                const bool sameAsOurs = width == ours.planes[index].width && height == ours.planes[index].height;
                for (int y = 0; y < height; ++y) {
                    if (!LibpostprocDefines(y, height, sameAsOurs))
                        continue;
                    for (int x = 0; x < width; ++x)
                        ASSERT_EQ(int(ours.planes[index].At(x, y)), int(reference.planes[index].At(x, y)))
                            << "plane " << index << " at " << x << "," << y;
                }
            }
        }
        pp_free_context(context);
    }
    pp_free_mode(mode);
}

// Everywhere, edges included, against the rule written out; even lines byte for byte; the
// source left as it was; and nothing around any plane touched, with strides wider than the
// planes and planes stored bottom line first.
TEST_P(Deinterlacer, FollowsTheRuleEverywhereAndTouchesNothingElse)
{
    std::vector<Size> sizes = kSizes;
    sizes.insert(sizes.end(), kTinySizes.begin(), kTinySizes.end());
    for (const Size size : sizes) {
        for (const bool upsideDown : {false, true}) {
            for (const Content content : {Content::Random, Content::Extremes, Content::Ramp}) {
                SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " " + ContentName(content) +
                             (upsideDown ? " upside down" : ""));
                Picture source(size.width, size.height, 0, upsideDown);
                FillContent(source, content, static_cast<std::uint32_t>(size.width + 7 * size.height));
                const std::vector<Plane> before = source.planes;
                Picture destination(size.width, size.height, 13, upsideDown);
                ASSERT_TRUE(Run(source, destination, size.width, size.height));

                for (int index = 0; index < 3; ++index) {
                    const Plane& in = source.planes[index];
                    const Plane& out = destination.planes[index];
                    EXPECT_TRUE(in.buffer == before[index].buffer) << "plane " << index;
                    EXPECT_TRUE(out.OnlyGuardOutside()) << "plane " << index;
                    for (int y = 0; y < in.height; ++y)
                        for (int x = 0; x < in.width; ++x)
                            ASSERT_EQ(int(out.At(x, y)), Expected(in, x, y)) << "plane " << index << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST_P(Deinterlacer, RefusesWhatItCannotFilterAndWritesNothing)
{
    Picture source(32, 20);
    FillEverything(source, 3);
    struct Case {
        const char* what;
        int width, height;
        int plane;          // -1: all planes as they are
        bool dropPlane;
        int linesize;
    };
    for (const Case bad : {Case{"zero width", 0, 20, -1, false, 0}, Case{"zero height", 32, 0, -1, false, 0},
                           Case{"negative size", -32, 20, -1, false, 0}, Case{"no chroma plane", 32, 20, 2, true, 0},
                           Case{"luma stride short of the width", 32, 20, 0, false, 31},
                           Case{"chroma stride short of the width", 32, 20, 1, false, -15}}) {
        SCOPED_TRACE(bad.what);
        Picture destination(32, 20);
        AVFrame input = source.frame;
        if (bad.plane >= 0) {
            if (bad.dropPlane)
                input.data[bad.plane] = nullptr;
            else
                input.linesize[bad.plane] = bad.linesize;
        }
        EXPECT_FALSE(GetParam() == Variant::Dispatched
                         ? deinterlacer.Run(input, destination.frame, bad.width, bad.height)
                         : deinterlacer.RunOn(Path(), input, destination.frame, bad.width, bad.height));
        for (const Plane& plane : destination.planes)
            EXPECT_TRUE(std::all_of(plane.buffer.begin(), plane.buffer.end(), [](std::uint8_t b) { return b == kGuard; }));
    }
}

INSTANTIATE_TEST_SUITE_P(deinterlacer, Deinterlacer,
                         kernelvariants::All(), kernelvariants::TestName);

}  // namespace
