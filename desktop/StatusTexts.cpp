#include "desktop/StatusTexts.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "desktop/DesktopTexts.h"

std::int32_t TimeLeftSeconds(std::int64_t elapsedSeconds, std::int32_t permille)
{
    const std::int64_t done = std::clamp<std::int32_t>(permille, 1, 1000);
    // Wide arithmetic: a 32-bit product would overflow after 25 days of encoding.
    std::int64_t left = std::max<std::int64_t>(elapsedSeconds, 0) * (1000 - done) / done;
    // Truncation would claim that nothing is left while the last few seconds still run.
    if (done < 1000)
        left = std::max<std::int64_t>(left, 1);
    return static_cast<std::int32_t>(std::min<std::int64_t>(left, std::numeric_limits<std::int32_t>::max()));
}

std::string TimeLeftText(std::int64_t secondsLeft)
{
    char text[64];
    if (secondsLeft < 60)
        std::snprintf(text, sizeof text, texts::kSecondsLeft, static_cast<long long>(secondsLeft));
    else
        std::snprintf(text, sizeof text, texts::kMinutesLeft, static_cast<long long>(secondsLeft / 60));
    return text;
}

std::string FramesPerSecondText(double framesPerSecond)
{
    char text[64];
    std::snprintf(text, sizeof text, texts::kFramesPerSecond, static_cast<double>(static_cast<float>(framesPerSecond)));
    return text;
}
