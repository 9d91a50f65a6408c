// A made-up scene as a camera filming it at field rate would see it: a textured background that
// stands still, a sharp-edged bright box moving right, a dark slanted bar moving right more
// slowly, and a thin bright line lying still, each pixel the mean of 4 x 4 samples so that edges
// are anti-aliased like an optical picture's. Pictures at one instant are progressive truth;
// weaving the fields of two instants gives the interlaced picture a TV camera records.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace movingscene {

// One plane, rows packed.
struct Plane {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;

    Plane() = default;
    Plane(int planeWidth, int planeHeight)
        : width(planeWidth), height(planeHeight), bytes(static_cast<std::size_t>(planeWidth) * planeHeight)
    {}
    std::uint8_t& At(int x, int y) { return bytes[static_cast<std::size_t>(y) * width + x]; }
    std::uint8_t At(int x, int y) const { return bytes[static_cast<std::size_t>(y) * width + x]; }
    const std::uint8_t* Row(int y) const { return bytes.data() + static_cast<std::size_t>(y) * width; }
};

// Planar 4:2:0.
struct Picture {
    Plane planes[3];
    Picture(int width, int height)
        : planes{Plane(width, height), Plane((width + 1) / 2, (height + 1) / 2),
                 Plane((width + 1) / 2, (height + 1) / 2)}
    {}
};

// The scene's Y, Cb or Cr at a point of the luma grid at `time`, counted in fields.
inline double SceneValue(int plane, double x, double y, double time)
{
    static constexpr double kBackground[3] = {110, 128, 128};
    static constexpr double kBox[3] = {215, 90, 150};
    static constexpr double kBar[3] = {35, 150, 110};
    static constexpr double kLine[3] = {230, 128, 128};
    // The box: 3 pixels a field; the bar, slanted by half a pixel a line: 2 pixels a field.
    if (x >= 120 + 3 * time && x < 230 + 3 * time && y >= 90 && y < 230)
        return kBox[plane];
    const double barLeft = 330 + 2 * time + 0.5 * y;
    if (x >= barLeft && x < barLeft + 70 && y >= 40 && y < 330)
        return kBar[plane];
    if (y >= 380.25 && y < 381.75 && x >= 40 && x < 660)
        return kLine[plane];
    // Smooth shading with a little detail in both directions, of periods well above two lines.
    const double shading =
        30 * std::sin(x / 41.0 + y / 57.0 + plane) + 12 * std::sin(x / 6.7 + plane) * std::cos(y / 9.3);
    return kBackground[plane] + (plane ? shading / 3 : shading);
}

// The scene at one instant; the chroma planes sample it at twice the spacing.
inline Picture Render(int width, int height, double time)
{
    Picture picture(width, height);
    for (int plane = 0; plane < 3; ++plane) {
        Plane& out = picture.planes[plane];
        const double scale = plane ? 2.0 : 1.0;
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                double sum = 0;
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx)
                        sum += SceneValue(plane, (x + (sx + 0.5) / 4) * scale, (y + (sy + 0.5) / 4) * scale, time);
                out.At(x, y) = static_cast<std::uint8_t>(std::clamp(std::lround(sum / 16), 0L, 255L));
            }
    }
    return picture;
}

// The even lines of `top`, the odd lines of `bottom`.
inline Picture Weave(const Picture& top, const Picture& bottom)
{
    Picture woven = top;
    for (int plane = 0; plane < 3; ++plane)
        for (int y = 1; y < woven.planes[plane].height; y += 2)
            std::copy_n(bottom.planes[plane].Row(y), woven.planes[plane].width,
                        woven.planes[plane].bytes.begin() + static_cast<std::ptrdiff_t>(y) * woven.planes[plane].width);
    return woven;
}

// PSNR in dB of one plane against another of the same size.
inline double Psnr(const Plane& a, const Plane& b)
{
    double squares = 0;
    for (std::size_t i = 0; i < a.bytes.size(); ++i) {
        const double difference = static_cast<double>(a.bytes[i]) - b.bytes[i];
        squares += difference * difference;
    }
    const double mean = squares / static_cast<double>(a.bytes.size());
    return mean == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mean);
}

}  // namespace movingscene
