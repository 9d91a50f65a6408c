// The sound's alignment to the pictures, fed as the job feeds it: pictures with their source
// and output times, blocks of sound with their source times, interleaved as a demuxer hands
// them out. Each source sample carries its own number, so that where it lands in the sound handed
// on says exactly which instant it was put at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "TestSupport.h"
#include "engine/AudioAlignment.h"

namespace {

constexpr std::int64_t kRate = 48000;
constexpr std::int32_t kBlock = 1152;         // one MP2 frame, 2160 ticks
constexpr std::int64_t kFrame = 3003;         // one 29.97 fps picture
constexpr std::int64_t kNoTime = CAudioAlignment::kNoTime;
constexpr std::int64_t kNumbers = 10000;      // a stretch's samples are numbered round this

// One stretch of a source: sound from `soundStart` and pictures from `pictureStart` on its own
// clock, each lasting `seconds`; the sound's samples are numbered from `firstNumber`.
struct Stretch {
    std::int64_t soundStart;
    std::int64_t pictureStart;
    double seconds;
    std::int16_t firstNumber;
};

std::int64_t Pictures(const Stretch& stretch)
{
    return static_cast<std::int64_t>(stretch.seconds * 90000 / kFrame);
}

std::int64_t Blocks(const Stretch& stretch)
{
    return static_cast<std::int64_t>(stretch.seconds * kRate / kBlock);
}

// Where a stretch's sound and pictures end on its clock.
std::int64_t SoundEnd(const Stretch& stretch)
{
    return stretch.soundStart + Blocks(stretch) * kBlock * 90000 / kRate;
}

std::int64_t PictureEnd(const Stretch& stretch)
{
    return stretch.pictureStart + Pictures(stretch) * kFrame;
}

struct Event {
    std::int64_t readAt;      // source order: when the demuxer hands it out, 90 kHz
    bool picture;
    std::int64_t sourceTime;
    std::int64_t outputTime;  // pictures
    std::vector<std::int16_t> samples;
};

// The events of the stretches, each stream in its own order, the sound read `soundLead` ticks
// ahead of the pictures (negative: behind). Pictures follow each other on the output's time line
// without a gap, whatever their source clock does.
std::vector<Event> Events(const std::vector<Stretch>& stretches, std::int64_t soundLead, bool soundTimes = true)
{
    std::vector<Event> events;
    std::int64_t output = 0;
    std::int64_t readBase = 0;
    for (const Stretch& stretch : stretches) {
        const std::int64_t pictures = Pictures(stretch);
        for (std::int64_t k = 0; k < pictures; ++k)
            events.push_back({readBase + k * kFrame, true, stretch.pictureStart + k * kFrame, output + k * kFrame, {}});
        output += pictures * kFrame;
        const std::int64_t blocks = Blocks(stretch);
        for (std::int64_t b = 0; b < blocks; ++b) {
            std::vector<std::int16_t> samples(kBlock);
            for (std::int32_t i = 0; i < kBlock; ++i)
                samples[static_cast<std::size_t>(i)] =
                    static_cast<std::int16_t>(stretch.firstNumber + (b * kBlock + i) % kNumbers);
            const std::int64_t time = stretch.soundStart + b * kBlock * 90000 / kRate;
            events.push_back({readBase + (time - stretch.soundStart) - soundLead, false, soundTimes ? time : kNoTime, 0,
                              samples});
        }
        readBase += static_cast<std::int64_t>(stretch.seconds * 90000);
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.readAt < b.readAt; });
    return events;
}

struct Fed {
    std::vector<std::int16_t> sound;   // as handed on
    std::int32_t seams = 0;
    std::string trace;
};

// Feeds the events; the first picture sets the target, as when it reaches the file at once.
Fed Feed(const std::vector<Event>& events, bool pictures = true)
{
    testsupport::StderrCapture capture;
    CAudioAlignment alignment;
    alignment.Start(static_cast<std::int32_t>(kRate), 1, pictures);
    Fed run;
    const auto append = [&](const CAudioAlignment::Block& block) {
        run.sound.insert(run.sound.end(), block.samples, block.samples + block.count);
    };
    for (const Event& event : events) {
        if (event.picture && pictures) {
            alignment.NotePicture(event.sourceTime, event.outputTime);
            alignment.SetTarget(event.sourceTime);
        } else if (!event.picture) {
            append(alignment.Take(event.samples.data(), static_cast<std::int32_t>(event.samples.size()),
                                  event.sourceTime));
        }
    }
    append(alignment.Release());
    run.seams = alignment.SeamsFollowed();
    run.trace = capture.Stop();
    return run;
}

// Where the sample numbered `number` (the first of a stretch) landed; -1 when nowhere.
std::int64_t Position(const std::vector<std::int16_t>& sound, std::int16_t number)
{
    const auto at = std::find(sound.begin(), sound.end(), number);
    return at == sound.end() ? -1 : at - sound.begin();
}

std::int64_t Samples(std::int64_t ticks)
{
    return (ticks * kRate + 45000) / 90000;
}

// The sound's start: sound before the first picture is cut, sound after it gets silence in front;
// time stamps that are missing or absurd leave it as it is. The first sample handed on is then the
// one heard with the first picture.
TEST(AudioAlignment, TheSoundStartsWithTheFirstPicture)
{
    struct Case {
        const char* name;
        std::int64_t soundStart;      // the pictures start at 900000
        bool soundTimes;
        std::int64_t dropped;
        std::int64_t padded;
        const char* traced;
    };
    const Case cases[] = {
        {"MP2 10 ms early", 900000 - 900, true, 480, 0, "10.0 ms before the first picture: 480 samples dropped"},
        {"200 ms late", 900000 + 18000, true, 0, 9600, "200.0 ms after the first picture: 9600 samples of silence"},
        {"2 s early, more than is held", 900000 - 180000, true, 96000, 0, "2000.0 ms before"},
        {"together", 900000, true, 0, 0, "the sound starts with the first picture"},
        {"no time stamps on the sound", 900000 - 900, false, 0, 0, "the sound has no time stamp"},
        {"an hour apart", 900000 + 3600LL * 90000, true, 0, 0, "too far for a real start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fed run = Feed(Events({{c.soundStart, 900000, 4.0, 1}}, 30000, c.soundTimes));
        EXPECT_NE(run.trace.find(c.traced), std::string::npos) << run.trace;
        ASSERT_GT(run.sound.size(), static_cast<std::size_t>(c.padded));
        EXPECT_TRUE(std::all_of(run.sound.begin(), run.sound.begin() + c.padded, [](std::int16_t s) { return s == 0; }));
        // The sample now first is number `dropped` of the source.
        EXPECT_EQ(run.sound[static_cast<std::size_t>(c.padded)], 1 + c.dropped % kNumbers);
        const std::int64_t source = static_cast<std::int64_t>(4.0 * kRate / kBlock) * kBlock;
        EXPECT_EQ(static_cast<std::int64_t>(run.sound.size()), source + c.padded - c.dropped);
        EXPECT_EQ(run.seams, 0);
    }
}

// Sound without pictures keeps every sample, and so does sound whose pictures never come.
TEST(AudioAlignment, SoundWithoutPicturesIsKeptWhole)
{
    const auto events = Events({{900000 - 900, 900000, 2.0, 1}}, 0);
    const std::size_t source = static_cast<std::size_t>(2.0 * kRate / kBlock) * kBlock;
    EXPECT_EQ(Feed(events, false).sound.size(), source);
    std::vector<Event> soundOnly;
    std::copy_if(events.begin(), events.end(), std::back_inserter(soundOnly), [](const Event& e) { return !e.picture; });
    const Fed waited = Feed(soundOnly, true);
    EXPECT_EQ(waited.sound.size(), source);
    EXPECT_NE(waited.trace.find("no picture reached the file"), std::string::npos);
}

// Recordings joined byte for byte: at each seam both clocks jump, by different amounts, in
// either order as the demuxer reads them. After each seam the first sample of the stretch lands
// where its own pictures put it, to the sample.
TEST(AudioAlignment, TheSoundFollowsTheClockJumpsOfJoinedRecordings)
{
    struct Case {
        const char* name;
        std::int64_t soundLead;
        std::vector<Stretch> stretches;
    };
    const Case cases[] = {
        {"an hour forward, sound read first", 30000,
         {{90000 - 900, 90000, 3.0, 1}, {3600LL * 90000 + 500, 3600LL * 90000, 3.0, 10001}}},
        {"an hour forward, pictures read first", -40000,
         {{90000 - 900, 90000, 3.0, 1}, {3600LL * 90000 + 500, 3600LL * 90000, 3.0, 10001}}},
        {"backwards, twice", 20000,
         {{600LL * 90000, 600LL * 90000 + 700, 2.0, 1},
          {90000 + 1800, 90000, 2.0, 10001},
          {20LL * 90000 - 300, 20LL * 90000, 2.0, 20001}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fed run = Feed(Events(c.stretches, c.soundLead));
        EXPECT_EQ(run.seams, static_cast<std::int32_t>(c.stretches.size()) - 1) << run.trace;
        std::int64_t pictureOutput = 0;
        for (std::size_t s = 0; s < c.stretches.size(); ++s) {
            SCOPED_TRACE(s);
            const Stretch& stretch = c.stretches[s];
            // The output time of the stretch's first picture, and where its sound belongs.
            const std::int64_t startTicks = s == 0 ? 0 : pictureOutput + stretch.soundStart - stretch.pictureStart;
            const std::int64_t expected = s == 0 ? Samples(std::max<std::int64_t>(stretch.soundStart - stretch.pictureStart, 0))
                                                 : Samples(startTicks);
            // Where a sample well into the stretch landed: the stretch's head may have been
            // cut where the sound before it ran on.
            const std::int16_t inside = static_cast<std::int16_t>(stretch.firstNumber + kNumbers - 1);
            if (s > 0) {
                EXPECT_NEAR(static_cast<double>(Position(run.sound, inside)), static_cast<double>(expected + kNumbers - 1),
                            1.0);
            }
            pictureOutput += static_cast<std::int64_t>(stretch.seconds * 90000 / kFrame) * kFrame;
        }
    }
}

// A program stream's packet boundaries can give an AC-3 frame the time of the next one, from
// then on, while the sound itself runs on without a gap; pulldown film's pictures stand a field
// off their time stamps. Neither is a jump: nothing is added or cut.
TEST(AudioAlignment, TimeStampsAFrameOffAreNoJump)
{
    std::vector<Event> events = Events({{90000, 90000, 6.0, 1}}, 10000);
    int sound = 0;
    int pictures = 0;
    for (Event& event : events) {
        if (!event.picture && ++sound > 100)
            event.sourceTime += 2880;   // one AC-3 frame
        if (event.picture && ++pictures > 10 && pictures % 2 == 0)
            event.sourceTime += 1501;   // one field
    }
    const Fed run = Feed(events);
    EXPECT_EQ(run.seams, 0) << run.trace;
    EXPECT_EQ(run.sound.size(), static_cast<std::size_t>(Blocks({90000, 90000, 6.0, 1}) * kBlock));
}

// A clock that jumps in one stream only: sound lost from the source is made good with silence at
// once, pictures lost cost the sound that went with them once a second of sound has shown that
// its clock did not jump; what follows stands to the pictures as before.
TEST(AudioAlignment, AGapInOneStreamKeepsTheRestInStep)
{
    const Stretch first{90000, 90000, 2.0, 1};
    struct Case {
        const char* name;
        Stretch second;
        const char* traced;
    };
    const Case cases[] = {
        {"100 ms of sound lost", {SoundEnd(first) + 9000, PictureEnd(first), 4.0, 10001}, "4800 samples of silence put in"},
        {"a second of pictures lost", {SoundEnd(first), PictureEnd(first) + 90000, 4.0, 10001}, "48000 samples dropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fed run = Feed(Events({first, c.second}, 10000));
        EXPECT_EQ(run.seams, 1) << run.trace;
        EXPECT_NE(run.trace.find(c.traced), std::string::npos) << run.trace;
        // The last sample is where the second stretch's pictures put its instant.
        const std::int64_t secondOutput = Pictures(first) * kFrame;
        EXPECT_NEAR(static_cast<double>(run.sound.size()),
                    static_cast<double>(Samples(secondOutput + SoundEnd(c.second) - c.second.pictureStart)), 1.0)
            << run.trace;
    }
}

}  // namespace
