// The input side of the converter driven by arbitrary bytes: the bytes are the movie file.
// Shared by the libFuzzer target and the program that replays the saved findings, so that a
// finding fixed once stays fixed in every build, not only in the clang build with libFuzzer.
#pragma once

#include <cstddef>
#include <cstdint>

// Runs one input through opening, the packet pump, the frame timing and the picture services as
// the job uses them. Returns 0 whatever the input holds: a hostile file must only fail cleanly.
int FuzzOneInput(const std::uint8_t* data, std::size_t size);

// FFmpeg's own log is mostly complaints about the broken input; it costs more than the work.
void QuietenFfmpegLog();
