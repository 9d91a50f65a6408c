// CAudioConverter: libswresample to the stream's own channel count and rate.
#include "decoder/AudioConverter.h"

// Dropping the resampler makes the next Append build one for the new format. Samples it still
// holds are lost unless Drain was called before.
void CAudioConverter::SetOutput(int sampleRate, int channels)
{
    outputRate = sampleRate;
    outputChannels = channels;
    resampler.reset();
}

// Writes behind the first `used` bytes and moves `used` on. The buffer only grows, so `used`, not
// its size, marks where valid sound ends.
bool CAudioConverter::Append(const AVFrame& frame, std::vector<std::uint8_t>& buffer, std::size_t& used)
{
    if (frame.nb_samples <= 0)
        return true;
    if (!Prepare(frame))
        return false;
    // extended_data reaches every plane; data has only eight pointers, too few for planar sound
    // with more channels.
    return Convert(const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples, buffer, used);
}

bool CAudioConverter::Drain(std::vector<std::uint8_t>& buffer, std::size_t& used)
{
    if (!resampler)
        return true;
    // Null input makes swresample hand out the samples it has held back.
    return Convert(nullptr, 0, buffer, used);
}

bool CAudioConverter::Prepare(const AVFrame& frame)
{
    // A resampler fits one input format only, so a change of rate, sample format or layout in
    // mid-stream builds a new one.
    if (resampler && frame.sample_rate == inputRate && frame.format == inputFormat &&
        av_channel_layout_compare(&frame.ch_layout, &inputLayout) == 0)
        return true;

    resampler.reset();
    if (outputRate <= 0 || outputChannels <= 0 || frame.sample_rate <= 0 || frame.ch_layout.nb_channels <= 0)
        return false;
    AVChannelLayout outputLayout;
    av_channel_layout_default(&outputLayout, outputChannels);
    SwrContext* created = nullptr;
    const int result = swr_alloc_set_opts2(&created, &outputLayout, AV_SAMPLE_FMT_S16, outputRate, const_cast<AVChannelLayout*>(&frame.ch_layout),
                                           static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
    av_channel_layout_uninit(&outputLayout);
    resampler.reset(created);
    if (result < 0 || swr_init(resampler.get()) < 0) {
        resampler.reset();
        return false;
    }
    inputRate = frame.sample_rate;
    inputFormat = frame.format;
    av_channel_layout_uninit(&inputLayout);
    return av_channel_layout_copy(&inputLayout, &frame.ch_layout) == 0;
}

bool CAudioConverter::Convert(const std::uint8_t** input, int inputSamples, std::vector<std::uint8_t>& buffer,
                              std::size_t& used)
{
    // An upper bound that includes samples still held inside. For stereo, room for 1024 samples
    // means 4096 bytes.
    const int room = swr_get_out_samples(resampler.get(), inputSamples);
    if (room < 0)
        return false;
    const std::size_t bytesPerSample = static_cast<std::size_t>(outputChannels) * sizeof(std::int16_t);
    const std::size_t needed = used + static_cast<std::size_t>(room) * bytesPerSample;
    if (needed > buffer.size())
        buffer.resize(needed);
    // Taken after the resize, which may move the storage. One pointer is enough because S16 is
    // interleaved.
    std::uint8_t* output = buffer.data() + used;
    const int converted = swr_convert(resampler.get(), &output, room, input, inputSamples);
    if (converted < 0)
        return false;
    // Counts what was really written, which may be less than the room reserved.
    used += static_cast<std::size_t>(converted) * bytesPerSample;
    return true;
}
