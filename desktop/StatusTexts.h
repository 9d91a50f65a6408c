// The figures the status thread shows: frames per second and the estimated time left.
#pragma once

#include <cstdint>
#include <string>

// Seconds left when `permille` of the input is done after `elapsedSeconds` (permille 1..1000),
// truncated; at least 1 while permille is below 1000, 0 at 1000.
std::int32_t TimeLeftSeconds(std::int64_t elapsedSeconds, std::int32_t permille);

// Whole seconds below a minute ("59 秒"), whole minutes rounded down from one minute on
// ("1 分" for 60 to 119 seconds). UTF-8.
std::string TimeLeftText(std::int64_t secondsLeft);

// "%2.1f" of the rate as a single-precision value.
std::string FramesPerSecondText(double framesPerSecond);
