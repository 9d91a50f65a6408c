// The motion-adaptive deinterlacer on every path this processor can run and through the
// dispatch: against the rule written out, at every pixel of small pictures of awkward sizes down
// to 1 x 1; against the portable code byte for byte on pictures whose planes have wider strides,
// are stored bottom line first and are ringed by guard bytes that must stay, and on planes
// fenced by inaccessible pages; and what it is for:
// a still picture comes back as it is unless it looks combed, and on a made-up moving scene the result at the first
// field's instant is much nearer the truth than the field blend of CDeinterlacer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FencedMemory.h"
#include "GuardedPicture.h"
#include "KernelVariants.h"
#include "MovingScene.h"
#include "dsp/Deinterlacer.h"
#include "dsp/MotionAdaptiveDeinterlacer.h"

namespace {

using kernelvariants::Variant;

using guarded::kGuard;
using guarded::Picture;
using guarded::Plane;

// The three pictures a run reads.
struct Triple {
    Picture previous, current, next;
    Triple(int width, int height, int extraStride = 0, bool upsideDown = false)
        : previous(width, height, extraStride, upsideDown), current(width, height, extraStride + 1, upsideDown),
          next(width, height, extraStride + 3, upsideDown)
    {}
};

enum class Content { Unrelated, LowContrast, SmallChanges, SteepAcrossLines, Extremes, Still };

const char* ContentName(Content content)
{
    switch (content) {
    case Content::Unrelated:
        return "unrelated random pictures";
    case Content::LowContrast:
        return "unrelated random pictures of low contrast";
    case Content::SmallChanges:
        return "smooth pictures changing a little";
    case Content::SteepAcrossLines:
        return "steps of about 85 between a field's lines";
    case Content::Extremes:
        return "0/255";
    case Content::Still:
        return "one random picture three times";
    }
    return "?";
}

// Inputs' guards get random bytes too, so that reading outside a plane gives a wrong result
// rather than a lucky one.
void Fill(Triple& triple, Content content, std::uint32_t seed)
{
    std::mt19937 random(seed);
    Picture* pictures[3] = {&triple.previous, &triple.current, &triple.next};
    for (Picture* picture : pictures)
        for (Plane& plane : picture->planes)
            for (std::uint8_t& byte : plane.buffer)
                byte = static_cast<std::uint8_t>(random());
    for (int index = 0; index < 3; ++index) {
        for (int p = 0; p < 3; ++p) {
            Plane& plane = pictures[p]->planes[index];
            for (int y = 0; y < plane.height; ++y)
                for (int x = 0; x < plane.width; ++x) {
                    int value = plane.At(x, y);
                    switch (content) {
                    case Content::Unrelated:
                        break;
                    case Content::LowContrast:
                        // Every sum of three differences well below 255, every diagonal's
                        // comparison going either way.
                        value = 100 + value % 61;
                        break;
                    case Content::SmallChanges: {
                        // A smooth base with edges, the same in all three pictures but for a
                        // little noise and a shift of a pixel in the next one.
                        const int shifted = x + (p == 2 ? 1 : 0);
                        const int base = (shifted * 7 + y * 5) % 200 + ((shifted / 5 + y / 3) % 2) * 40;
                        value = std::clamp(base + static_cast<int>(random() % 7) - 3, 0, 255);
                        break;
                    }
                    case Content::SteepAcrossLines:
                        // The kept lines either side of a made line differ by 85 give or take a few
                        // levels, so that sums of three differences straddle 255.
                        value = 60 + (y / 2 % 2) * 85 + static_cast<int>(random() % 7);
                        break;
                    case Content::Extremes:
                        value = random() % 2 ? 255 : 0;
                        break;
                    case Content::Still:
                        value = triple.previous.planes[index].At(x, y);
                        break;
                    }
                    plane.At(x, y) = static_cast<std::uint8_t>(value);
                }
        }
    }
}

// The rule for one pixel of one plane as the deinterlacer's description gives it.
int ByTheRule(const Plane& previous, const Plane& current, const Plane& next, int x, int y, bool keepTop)
{
    const int width = current.width;
    const int height = current.height;
    if (y % 2 == (keepTop ? 0 : 1) || height == 1)
        return current.At(x, y);
    // Mirrored about the first and last lines, as often as it takes.
    auto line = [&](int l) {
        while (l < 0 || l >= height)
            l = l < 0 ? -l : 2 * (height - 1) - l;
        return l;
    };
    auto column = [&](int c) { return std::clamp(c, 0, width - 1); };
    auto cur = [&](int l, int c) { return current.At(column(c), line(l)); };
    auto prev2 = [&](int l) { return previous.At(x, line(l)); };
    auto next2 = [&](int l) { return current.At(x, line(l)); };
    auto prv = [&](int l) { return previous.At(x, line(l)); };
    auto nxt = [&](int l) { return next.At(x, line(l)); };

    const int c = cur(y - 1, x);
    const int e = cur(y + 1, x);
    const int d = (prev2(y) + next2(y)) >> 1;
    const int td0 = std::abs(prev2(y) - next2(y));
    const int td1 = (std::abs(prv(y - 1) - c) + std::abs(prv(y + 1) - e)) >> 1;
    const int td2 = (std::abs(nxt(y - 1) - c) + std::abs(nxt(y + 1) - e)) >> 1;
    int diff = std::max({td0 >> 1, td1, td2});

    int spatialPred = (c + e) >> 1;
    int score = std::abs(cur(y - 1, x - 1) - cur(y + 1, x - 1)) + std::abs(c - e) +
                std::abs(cur(y - 1, x + 1) - cur(y + 1, x + 1)) - 1;
    auto check = [&](int k) {
        int scoreK = 0;
        for (int j = -1; j <= 1; ++j)
            scoreK += std::abs(cur(y - 1, x + k + j) - cur(y + 1, x - k + j));
        if (!(scoreK < score))
            return false;
        score = scoreK;
        spatialPred = (cur(y - 1, x + k) + cur(y + 1, x - k)) >> 1;
        return true;
    };
    if (check(-1))
        check(-2);
    if (check(1))
        check(2);

    const int b = (prev2(y - 2) + next2(y - 2)) >> 1;
    const int f = (prev2(y + 2) + next2(y + 2)) >> 1;
    const int mx = std::max({d - e, d - c, std::min(b - c, f - e)});
    const int mn = std::min({d - e, d - c, std::max(b - c, f - e)});
    diff = std::max({diff, mn, -mx});
    return std::clamp(std::clamp(spatialPred, d - diff, d + diff), 0, 255);
}

struct Size {
    int width, height;
};

std::string Describe(Size size, Content content, bool keepTop)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height) + ", " + ContentName(content) +
           (keepTop ? ", top field kept" : ", bottom field kept");
}

class MotionAdaptiveDeinterlacer : public testing::TestWithParam<Variant> {
protected:
    void SetUp() override
    {
        if (GetParam() != Variant::Dispatched && !CMotionAdaptiveDeinterlacer::PathAvailable(Path()))
            GTEST_SKIP() << "this processor cannot run it";
    }

    VectorPath Path() const { return kernelvariants::PathOf(GetParam()); }

    bool Run(const AVFrame& previous, const AVFrame& current, const AVFrame& next, AVFrame& destination, int width,
             int height, bool keepTop) const
    {
        return GetParam() == Variant::Dispatched
                   ? CMotionAdaptiveDeinterlacer::Run(previous, current, next, destination, width, height, keepTop)
                   : CMotionAdaptiveDeinterlacer::RunOn(Path(), previous, current, next, destination, width, height,
                                                        keepTop);
    }

    bool Run(const Triple& in, Picture& out, bool keepTop) const
    {
        return Run(in.previous.frame, in.current.frame, in.next.frame, out.frame, out.width, out.height, keepTop);
    }
};

// Every pixel, the three columns and two lines at each side included, where the mirrored lines
// and clamped columns fall on one another in every way small planes allow.
TEST_P(MotionAdaptiveDeinterlacer, FollowsTheRuleAtEveryPixelOfSmallPictures)
{
    const Size sizes[] = {{1, 1},  {2, 2},  {1, 4},  {4, 1},  {3, 5},  {5, 3},  {2, 7},  {7, 6},  {9, 9},
                          {12, 5}, {22, 6}, {23, 7}, {38, 5}, {39, 8}, {45, 6}, {70, 9}, {101, 7}};
    for (const Size size : sizes)
        for (const Content content : {Content::Unrelated, Content::LowContrast, Content::SmallChanges,
                                      Content::SteepAcrossLines, Content::Extremes, Content::Still})
            for (const bool keepTop : {true, false}) {
                SCOPED_TRACE(Describe(size, content, keepTop));
                Triple in(size.width, size.height);
                Fill(in, content, static_cast<std::uint32_t>(size.width * 131 + size.height * 7 + keepTop));
                Picture out(size.width, size.height);
                ASSERT_TRUE(Run(in, out, keepTop));
                for (int index = 0; index < 3; ++index) {
                    const Plane& plane = out.planes[index];
                    for (int y = 0; y < plane.height; ++y)
                        for (int x = 0; x < plane.width; ++x)
                            ASSERT_EQ(plane.At(x, y), ByTheRule(in.previous.planes[index], in.current.planes[index],
                                                                in.next.planes[index], x, y, keepTop))
                                << "plane " << index << " at " << x << "," << y;
                }
            }
}

// Widths either side of what each vector path needs for one vector between the edge columns
// (22 and 38) and of its multiples, and picture widths; strides wider than the planes, planes
// bottom line first, guards that must stay, inputs that must stay, and the kept field's lines
// exactly the current picture's.
TEST_P(MotionAdaptiveDeinterlacer, MatchesThePortableCodeByteForByte)
{
    const Size sizes[] = {{1, 1},   {2, 2},   {3, 5},    {6, 4},    {7, 3},    {21, 5},   {22, 6},
                          {23, 4},  {37, 7},  {38, 6},   {39, 5},   {53, 8},   {54, 9},   {70, 10},
                          {71, 11}, {97, 17}, {352, 24}, {720, 30}, {853, 21}, {854, 14}, {1920, 12}};
    std::uint32_t seed = 1;
    for (const Size size : sizes)
        for (const Content content : {Content::Unrelated, Content::LowContrast, Content::SmallChanges,
                                      Content::SteepAcrossLines, Content::Extremes})
            for (const bool upsideDown : {false, true})
                for (const bool keepTop : {true, false}) {
                    SCOPED_TRACE(Describe(size, content, keepTop) + (upsideDown ? ", upside down" : ""));
                    Triple in(size.width, size.height, 7, upsideDown);
                    Fill(in, content, ++seed);
                    std::vector<std::vector<std::uint8_t>> before;
                    for (const Picture* picture : {&in.previous, &in.current, &in.next})
                        for (const Plane& plane : picture->planes)
                            before.push_back(plane.buffer);
                    Picture out(size.width, size.height, 11, upsideDown);
                    ASSERT_TRUE(Run(in, out, keepTop));

                    // The portable code on plain copies: packed planes, top line first.
                    Triple plain(size.width, size.height);
                    plain.previous.CopyPixelsFrom(in.previous);
                    plain.current.CopyPixelsFrom(in.current);
                    plain.next.CopyPixelsFrom(in.next);
                    Picture expected(size.width, size.height);
                    ASSERT_TRUE(CMotionAdaptiveDeinterlacer::RunOn(VectorPath::Portable, plain.previous.frame,
                                                                   plain.current.frame, plain.next.frame,
                                                                   expected.frame, size.width, size.height, keepTop));

                    std::size_t buffer = 0;
                    for (const Picture* picture : {&in.previous, &in.current, &in.next})
                        for (const Plane& plane : picture->planes)
                            EXPECT_TRUE(plane.buffer == before[buffer++]) << "input buffer " << buffer - 1;
                    for (int index = 0; index < 3; ++index) {
                        const Plane& plane = out.planes[index];
                        EXPECT_TRUE(plane.OnlyGuardOutside()) << "plane " << index;
                        for (int y = 0; y < plane.height; ++y)
                            for (int x = 0; x < plane.width; ++x) {
                                ASSERT_EQ(plane.At(x, y), expected.planes[index].At(x, y))
                                    << "plane " << index << " at " << x << "," << y;
                                if (y % 2 == (keepTop ? 0 : 1)) {
                                    ASSERT_EQ(plane.At(x, y), in.current.planes[index].At(x, y))
                                        << "kept line, plane " << index << " at " << x << "," << y;
                                }
                            }
                    }
                }
}

// A picture whose planes are packed, each in memory of its own right against an inaccessible
// page after its last byte or before its first, top line first or bottom line first.
struct FencedPicture {
    int widths[3], heights[3];
    std::vector<std::unique_ptr<fencedmemory::Fenced>> memory;
    AVFrame frame{};

    FencedPicture(int width, int height, bool againstTheEnd, bool upsideDown)
        : widths{width, (width + 1) / 2, (width + 1) / 2}, heights{height, (height + 1) / 2, (height + 1) / 2}
    {
        for (int plane = 0; plane < 3; ++plane) {
            const std::size_t bytes = static_cast<std::size_t>(widths[plane]) * heights[plane];
            memory.push_back(std::make_unique<fencedmemory::Fenced>(bytes));
            if (!memory.back()->Ready())
                return;
            std::uint8_t* base = againstTheEnd ? memory.back()->AgainstTheEnd(bytes) : memory.back()->AgainstTheStart();
            frame.data[plane] = upsideDown ? base + (heights[plane] - 1) * widths[plane] : base;
            frame.linesize[plane] = upsideDown ? -widths[plane] : widths[plane];
        }
    }
    bool Ready() const { return frame.data[2] != nullptr; }
    std::uint8_t& At(int plane, int x, int y) { return frame.data[plane][y * frame.linesize[plane] + x]; }
};

// Reads past a plane's edge columns whose results the side vectors overwrite afterwards leave no
// trace in the bytes: here they fault.
TEST_P(MotionAdaptiveDeinterlacer, ReadsNothingBeyondThePlanes)
{
    const Size sizes[] = {{1, 1},  {2, 3},  {5, 4},  {15, 6}, {16, 5}, {17, 6}, {21, 4}, {22, 5}, {23, 6}, {31, 6},
                          {32, 4}, {33, 5}, {37, 6}, {38, 7}, {39, 4}, {63, 6}, {64, 5}, {65, 6}, {70, 5}, {853, 6}};
    std::mt19937 random(77);
    for (const Size size : sizes)
        for (const bool againstTheEnd : {true, false})
            for (const bool upsideDown : {false, true})
                for (const bool keepTop : {true, false}) {
                    SCOPED_TRACE(Describe(size, Content::Unrelated, keepTop) +
                                 (againstTheEnd ? ", planes ending at a page" : ", planes starting at a page") +
                                 (upsideDown ? ", upside down" : ""));
                    FencedPicture previous(size.width, size.height, againstTheEnd, upsideDown);
                    FencedPicture current(size.width, size.height, againstTheEnd, upsideDown);
                    FencedPicture next(size.width, size.height, againstTheEnd, upsideDown);
                    FencedPicture out(size.width, size.height, againstTheEnd, upsideDown);
                    ASSERT_TRUE(previous.Ready() && current.Ready() && next.Ready() && out.Ready());
                    Triple plain(size.width, size.height);
                    Picture* plainPictures[3] = {&plain.previous, &plain.current, &plain.next};
                    FencedPicture* fencedPictures[3] = {&previous, &current, &next};
                    for (int p = 0; p < 3; ++p)
                        for (int plane = 0; plane < 3; ++plane)
                            for (int y = 0; y < previous.heights[plane]; ++y)
                                for (int x = 0; x < previous.widths[plane]; ++x)
                                    plainPictures[p]->planes[plane].At(x, y) = fencedPictures[p]->At(plane, x, y) =
                                        static_cast<std::uint8_t>(random());
                    ASSERT_TRUE(
                        Run(previous.frame, current.frame, next.frame, out.frame, size.width, size.height, keepTop));
                    Picture expected(size.width, size.height);
                    ASSERT_TRUE(CMotionAdaptiveDeinterlacer::RunOn(VectorPath::Portable, plain.previous.frame,
                                                                   plain.current.frame, plain.next.frame,
                                                                   expected.frame, size.width, size.height, keepTop));
                    for (int plane = 0; plane < 3; ++plane)
                        for (int y = 0; y < out.heights[plane]; ++y)
                            for (int x = 0; x < out.widths[plane]; ++x)
                                ASSERT_EQ(out.At(plane, x, y), expected.planes[plane].At(x, y))
                                    << "plane " << plane << " at " << x << "," << y;
                }
}

AVFrame FrameOf(movingscene::Picture& picture)
{
    AVFrame frame{};
    for (int plane = 0; plane < 3; ++plane) {
        frame.data[plane] = picture.planes[plane].bytes.data();
        frame.linesize[plane] = picture.planes[plane].width;
    }
    return frame;
}

// A still picture's second field is right as it is, and where nothing changes the bound on the
// result is zero, unless the pixel stands beyond both kept lines beside it while its own field's
// lines two away do too: that is how combing looks, and there the kept lines take over by as
// much as the pixel stands out. So a still picture whose columns never turn at a line of the
// second field (here sharp steps, a slanted edge and ramps, all monotonic down each column)
// comes back as it is; the made-up scene, whose texture and rounding make the occasional pixel of
// the second field a level above or below both neighbours, comes back as it is but for those, each
// moved by no more than it stood out; and stripes one line high, a comb that stands still, lose
// the second field's stripes.
TEST_P(MotionAdaptiveDeinterlacer, AStillPictureComesBackAsItIsUnlessItLooksCombed)
{
    constexpr int kWidth = 720, kHeight = 480;
    movingscene::Picture monotonic(kWidth, kHeight);
    for (int plane = 0; plane < 3; ++plane) {
        movingscene::Plane& p = monotonic.planes[plane];
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                int value = 10 + (x * 37 % 80) + y * 50 / p.height;
                if (y >= p.height / 3 + x / 2 % 40)
                    value += 50;
                if (y > 2 * x + 17 * plane)
                    value += 30 + x % 7;
                p.At(x, y) = static_cast<std::uint8_t>(value);
            }
    }
    const movingscene::Picture scene = movingscene::Render(kWidth, kHeight, 4);

    const movingscene::Picture* const stills[] = {&monotonic, &scene};
    for (const bool keepTop : {true, false}) {
        for (const movingscene::Picture* still : stills) {
            movingscene::Picture in = *still;
            AVFrame frame = FrameOf(in);
            movingscene::Picture out(kWidth, kHeight);
            AVFrame outFrame = FrameOf(out);
            ASSERT_TRUE(Run(frame, frame, frame, outFrame, kWidth, kHeight, keepTop));
            if (still == &monotonic) {
                for (int plane = 0; plane < 3; ++plane)
                    EXPECT_TRUE(out.planes[plane].bytes == still->planes[plane].bytes)
                        << "monotonic, plane " << plane << (keepTop ? ", top kept" : ", bottom kept");
                continue;
            }
            int changed = 0;
            for (int plane = 0; plane < 3; ++plane) {
                const movingscene::Plane& before = still->planes[plane];
                const movingscene::Plane& after = out.planes[plane];
                for (int y = 0; y < before.height; ++y)
                    for (int x = 0; x < before.width; ++x) {
                        const int was = before.At(x, y), is = after.At(x, y);
                        if (was == is)
                            continue;
                        ++changed;
                        SCOPED_TRACE("scene, plane " + std::to_string(plane) + " at " + std::to_string(x) + "," +
                                     std::to_string(y) + (keepTop ? ", top kept" : ", bottom kept"));
                        ASSERT_NE(y % 2, keepTop ? 0 : 1);
                        const int above = before.At(x, y == 0 ? 1 : y - 1);
                        const int below = before.At(x, y + 1 < before.height ? y + 1 : y - 1);
                        const int standsOut = was > std::max(above, below)   ? was - std::max(above, below)
                                              : was < std::min(above, below) ? was - std::min(above, below)
                                                                             : 0;
                        ASSERT_NE(standsOut, 0);
                        // Towards the kept lines, and not past the nearer of them.
                        EXPECT_EQ(is < was, (standsOut > 0));
                        EXPECT_LE(std::abs(is - was), std::abs(standsOut));
                    }
            }
            std::printf("still scene, %s kept: %d pixels changed\n", keepTop ? "top" : "bottom", changed);
            EXPECT_LT(changed, kWidth * kHeight / 1000);
        }
    }

    movingscene::Picture stripes(64, 16);
    for (movingscene::Plane& plane : stripes.planes)
        for (int y = 0; y < plane.height; ++y)
            for (int x = 0; x < plane.width; ++x)
                plane.At(x, y) = y % 2 ? 200 : 50;
    AVFrame stripesFrame = FrameOf(stripes);
    movingscene::Picture out(64, 16);
    AVFrame outFrame = FrameOf(out);
    ASSERT_TRUE(Run(stripesFrame, stripesFrame, stripesFrame, outFrame, 64, 16, true));
    for (const movingscene::Plane& plane : out.planes)
        EXPECT_TRUE(std::all_of(plane.bytes.begin(), plane.bytes.end(), [](std::uint8_t b) { return b == 50; }));
}

// Luma PSNR over the rows and columns the moving box and bar sweep.
double MovingAreaPsnr(const movingscene::Plane& a, const movingscene::Plane& b)
{
    movingscene::Plane cropA(500, 300), cropB(500, 300);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 500; ++x) {
            cropA.At(x, y) = a.At(100 + x, 35 + y);
            cropB.At(x, y) = b.At(100 + x, 35 + y);
        }
    return movingscene::Psnr(cropA, cropB);
}

// The scene's box moves 3 pixels a field, its slanted bar 2. Each interlaced picture holds the
// first field's lines at its instant and the second field's half a picture later; the truth is
// the whole scene at the first field's instant. The field blend mixes the two instants, which
// doubles every moving edge and softens the still texture; the motion-adaptive result weaves
// where the scene stands still and interpolates the kept field where it moves.
TEST_P(MotionAdaptiveDeinterlacer, NearerTheTruthThanTheFieldBlendOnAMovingScene)
{
    constexpr int kWidth = 720, kHeight = 480;
    std::vector<movingscene::Picture> fields;
    for (int time = 0; time < 6; ++time)
        fields.push_back(movingscene::Render(kWidth, kHeight, time));
    const movingscene::Picture& truth = fields[2];

    for (const bool topFirst : {true, false}) {
        // Picture n: the first field at instant 2n, the second at 2n + 1.
        std::vector<movingscene::Picture> woven;
        for (int n = 0; n < 3; ++n)
            woven.push_back(topFirst ? movingscene::Weave(fields[2 * n], fields[2 * n + 1])
                                     : movingscene::Weave(fields[2 * n + 1], fields[2 * n]));
        AVFrame previous = FrameOf(woven[0]), current = FrameOf(woven[1]), next = FrameOf(woven[2]);
        movingscene::Picture adaptive(kWidth, kHeight);
        AVFrame adaptiveFrame = FrameOf(adaptive);
        ASSERT_TRUE(Run(previous, current, next, adaptiveFrame, kWidth, kHeight, topFirst));

        double adaptivePsnr[3];
        for (int plane = 0; plane < 3; ++plane)
            adaptivePsnr[plane] = movingscene::Psnr(adaptive.planes[plane], truth.planes[plane]);
        const double adaptiveMoving = MovingAreaPsnr(adaptive.planes[0], truth.planes[0]);
        std::printf("%s first: motion-adaptive PSNR Y %.2f U %.2f V %.2f dB, moving area Y %.2f dB\n",
                    topFirst ? "top" : "bottom", adaptivePsnr[0], adaptivePsnr[1], adaptivePsnr[2], adaptiveMoving);
        EXPECT_GT(adaptivePsnr[0], 50.5);
        EXPECT_GT(adaptivePsnr[1], 56.0);
        EXPECT_GT(adaptivePsnr[2], 59.0);
        EXPECT_GT(adaptiveMoving, 47.0);
        if (!topFirst)
            continue;

        // The field blend keeps the even lines, here the first field's.
        movingscene::Picture blended(kWidth, kHeight);
        AVFrame blendedFrame = FrameOf(blended);
        CDeinterlacer blend;
        ASSERT_TRUE(blend.Run(current, blendedFrame, kWidth, kHeight));
        double blendPsnr[3];
        for (int plane = 0; plane < 3; ++plane)
            blendPsnr[plane] = movingscene::Psnr(blended.planes[plane], truth.planes[plane]);
        const double blendMoving = MovingAreaPsnr(blended.planes[0], truth.planes[0]);
        std::printf("top first: field blend PSNR Y %.2f U %.2f V %.2f dB, moving area Y %.2f dB\n", blendPsnr[0],
                    blendPsnr[1], blendPsnr[2], blendMoving);
        EXPECT_GT(adaptivePsnr[0], blendPsnr[0] + 9.5);
        EXPECT_GT(adaptivePsnr[1], blendPsnr[1] + 6.5);
        EXPECT_GT(adaptivePsnr[2], blendPsnr[2] + 8.0);
        EXPECT_GT(adaptiveMoving, blendMoving + 5.0);
    }
}

TEST_P(MotionAdaptiveDeinterlacer, RefusesWhatItCannotDeinterlaceAndWritesNothing)
{
    Triple in(32, 20);
    Fill(in, Content::Unrelated, 3);
    struct Case {
        const char* what;
        int width, height;
        int frame;  // 0..2 previous, current, next; 3 the destination; -1 none
        int plane;
        bool dropPlane;
        int linesize;
    };
    const Case cases[] = {
        {"zero width", 0, 20, -1, 0, false, 0},
        {"zero height", 32, 0, -1, 0, false, 0},
        {"negative size", -32, 20, -1, 0, false, 0},
        {"no previous chroma plane", 32, 20, 0, 1, true, 0},
        {"no current luma plane", 32, 20, 1, 0, true, 0},
        {"no next chroma plane", 32, 20, 2, 2, true, 0},
        {"no destination chroma plane", 32, 20, 3, 2, true, 0},
        {"previous luma stride short of the width", 32, 20, 0, 0, false, 31},
        {"next chroma stride short of the width", 32, 20, 2, 1, false, -15},
        {"destination luma stride short of the width", 32, 20, 3, 0, false, -31},
    };
    for (const Case& bad : cases) {
        SCOPED_TRACE(bad.what);
        Picture out(32, 20);
        AVFrame frames[4] = {in.previous.frame, in.current.frame, in.next.frame, out.frame};
        if (bad.frame >= 0) {
            if (bad.dropPlane)
                frames[bad.frame].data[bad.plane] = nullptr;
            else
                frames[bad.frame].linesize[bad.plane] = bad.linesize;
        }
        EXPECT_FALSE(Run(frames[0], frames[1], frames[2], frames[3], bad.width, bad.height, true));
        for (const Plane& plane : out.planes)
            EXPECT_TRUE(
                std::all_of(plane.buffer.begin(), plane.buffer.end(), [](std::uint8_t b) { return b == kGuard; }));
    }
}

TEST(MotionAdaptiveDeinterlacerPaths, AMissingPathWritesNothing)
{
    Triple in(40, 10);
    Fill(in, Content::Unrelated, 5);
    for (const VectorPath path : {VectorPath::Portable, VectorPath::Sse2, VectorPath::Avx2, VectorPath::Avx512}) {
        if (CMotionAdaptiveDeinterlacer::PathAvailable(path))
            continue;
        Picture out(40, 10);
        EXPECT_FALSE(CMotionAdaptiveDeinterlacer::RunOn(path, in.previous.frame, in.current.frame, in.next.frame,
                                                        out.frame, 40, 10, true));
        for (const Plane& plane : out.planes)
            EXPECT_TRUE(plane.OnlyGuardOutside() && std::all_of(plane.buffer.begin(), plane.buffer.end(),
                                                                [](std::uint8_t b) { return b == kGuard; }));
    }
}

INSTANTIATE_TEST_SUITE_P(motionAdaptiveDeinterlacer, MotionAdaptiveDeinterlacer, kernelvariants::All(),
                         kernelvariants::TestName);

}  // namespace
