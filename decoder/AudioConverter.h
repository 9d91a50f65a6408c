// CAudioConverter: decoded audio frames to interleaved signed 16-bit samples.
//
// Decoders deliver whatever suits them (planar float for MP2, AC-3 and AAC); the encoder takes
// interleaved 16-bit samples with the channel count and rate the stream announced when it was
// opened. libswresample converts, and resamples too should a stream change its rate or layout
// in the middle. The converter is rebuilt only when the input's format changes.
//
// Its place in the pipeline, who owns which buffer and which thread runs what: the opening
// comment of engine/TranscodeJob.h.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

class CAudioConverter {
public:
    CAudioConverter() = default;
    ~CAudioConverter() { av_channel_layout_uninit(&inputLayout); }
    CAudioConverter(const CAudioConverter&) = delete;
    CAudioConverter& operator=(const CAudioConverter&) = delete;

    void SetOutput(int sampleRate, int channels);

    // Appends the frame's samples at `used` bytes into `buffer`, growing it when they do not
    // fit, and advances `used`. False when the frame cannot be converted.
    bool Append(const AVFrame& frame, std::vector<std::uint8_t>& buffer, std::size_t& used);
    // Appends what the converter still holds (only a resampling one holds anything).
    bool Drain(std::vector<std::uint8_t>& buffer, std::size_t& used);

private:
    struct ResamplerFreer {
        void operator()(SwrContext* context) const { swr_free(&context); }
    };

    bool Prepare(const AVFrame& frame);
    bool Convert(const std::uint8_t** input, int inputSamples, std::vector<std::uint8_t>& buffer, std::size_t& used);

    std::unique_ptr<SwrContext, ResamplerFreer> resampler;
    int outputRate = 0;
    int outputChannels = 0;
    // What the resampler was built for.
    int inputRate = 0;
    int inputFormat = -1;
    AVChannelLayout inputLayout{};
};
