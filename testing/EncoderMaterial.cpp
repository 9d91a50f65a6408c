/*
 * Makes settings and AAC frames by running the real preset rules and the real encoder on fixed
 * input. For video, one record passes through a preset and then the completion step, while the
 * audio record that the preset call also takes is dropped. For sound, the encoder is opened, asked
 * for its decoder configuration, fed block by block and drained, with one callback collecting
 * frames from both loops.
 */
#include "testing/EncoderMaterial.h"

#include <algorithm>
#include <cmath>

#include "console/ConsolePreset.h"
#include "engine/PresetRules.h"
#include "engine/QualityPreset.h"

namespace testsupport {

VideoSettings PresetVideoSettings(bool desktop, int level, int width, int height, bool highProfile, bool useBFrames)
{
    JobOptions options{};
    options.highProfile = highProfile;
    options.useBFrames = useBFrames;
    VideoSettings video{};
    AudioSettings audio{};
    const SourceProperties source{true, width, height, 1, 1};
    if (desktop)
        ApplyQualityLevel(source, level, options, video, audio);
    else
        ApplyConsoleLevel(source, level, options, video, audio);
    CompleteVideoSettings(options, SourceTiming{1, 1, 30000, 1001, false}, video);
    return video;
}

AacMaterial EncodeTone(std::size_t samplesPerChannel)
{
    std::vector<std::int16_t> samples(samplesPerChannel * 2);
    // Dividing i by 2 gives both channels of a pair the same instant, so left and right are
    // identical.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i / 2) / 48000));
    AacMaterial material;
    CAacEncoder encoder;
    encoder.Configure(AudioSettings{48000, 2, 128, 1});
    if (!encoder.Open())
        return material;
    unsigned char* config = nullptr;
    unsigned long configSize = 0;
    if (encoder.GetDecoderConfig(&config, &configSize) != 0)
        return material;
    // Copied, because the encoder is local and the material outlives it.
    material.config.assign(config, config + configSize);
    const auto take = [&] {
        // Steps without output add nothing to either list, so frames and durations stay matched by
        // index.
        if (encoder.OutputSize() > 0) {
            material.frames.emplace_back(encoder.Output(), encoder.Output() + encoder.OutputSize());
            material.durations.push_back(encoder.OutputSamples() / encoder.Channels());
        }
    };
    // The last block may be short: 2000 samples per channel make 4000 values, pushed as 2304 and
    // 1696.
    for (std::size_t at = 0; at < samples.size(); at += 2304)
        PushAsTheLoopDoes(encoder, samples.data() + at,
                          static_cast<std::int32_t>(std::min<std::size_t>(2304, samples.size() - at)), take);
    DrainAsTheLoopDoes(encoder, take);
    // Every frame has been taken; closing FAAC cannot lose any of them.
    (void)encoder.Close();
    return material;
}

}  // namespace testsupport
