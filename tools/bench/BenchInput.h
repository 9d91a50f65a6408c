// What the encoder benchmarks share: encoder settings from a preset named on the command line,
// as the job's Configure completes them, and raw I420 pictures read into x264's input picture.
#pragma once

#include <cstdio>
#include <string>

#include "encoders/H264Encoder.h"
#include "testing/EncoderMaterial.h"

namespace bench {

// PRESET: console-lower, console-higher, desktop0, desktop1, desktop2.
inline VideoSettings PresetSettings(const std::string& preset, int width, int height)
{
    if (preset.rfind("desktop", 0) == 0)
        return testsupport::PresetVideoSettings(true, preset.back() - '0', width, height);
    return testsupport::PresetVideoSettings(false, preset == "console-higher" ? 3 : 2, width, height);
}

// One picture; false at the end of the file.
inline bool ReadPicture(std::FILE* in, x264_picture_t& picture, int width, int height)
{
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? width / 2 : width;
        const int h = plane ? height / 2 : height;
        const std::size_t planeBytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        if (picture.img.i_stride[plane] == w) {
            if (std::fread(picture.img.plane[plane], 1, planeBytes, in) != planeBytes)
                return false;
            continue;
        }
        for (int y = 0; y < h; ++y)
            if (std::fread(picture.img.plane[plane] + y * picture.img.i_stride[plane], 1, static_cast<std::size_t>(w),
                           in) != static_cast<std::size_t>(w))
                return false;
    }
    return true;
}

}  // namespace bench
