// The whole converter driven by arbitrary bytes: the bytes are the movie file, and the transcode
// job converts it into an MP4 file as the programs do, encoders and writer included. Shared by
// the libFuzzer targets and the program that replays the saved findings in every build.
//
// Each run is bounded so that the fuzzer spends its time on many inputs rather than on the
// honest work a few of them ask for (a few KB of skipped macroblocks are dozens of 4K pictures):
// the input ends after a fixed number of packets, as a file cut short there would, and the
// encode is stopped as Ctrl+C stops it once a fixed number of pixels has gone to the encoder.
// Both bounds count on the job's thread, so a run is the same every time.
#pragma once

#include <cstddef>
#include <cstdint>

// How the job is driven.
enum class PipelineMode {
    // The console program's lower level (no B-frames, the index after the media data), with x264
    // at its fastest search.
    Console,
    // The desktop program's: B-frames, deinterlacing asked for, and the optimise pass that reads
    // the written file back and puts its index in front.
    BFramesOptimised,
};

// Runs one input through the whole pipeline in the given mode. Returns 0 whatever the input
// holds: a hostile file must only fail cleanly, and every failure the job reports is clean.
int FuzzPipelineInput(const std::uint8_t* data, std::size_t size, PipelineMode mode);

// Silences the engine's trace and FFmpeg's log, which would cost more than the work.
void QuietenPipeline();
