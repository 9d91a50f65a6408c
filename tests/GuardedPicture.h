// Pictures for the picture kernels' tests: each plane inside a buffer with guard lines above
// and below and guard columns either side, a stride wider than the plane plus its guards (so
// that a stride mistaken for the width shows up), optionally stored bottom first (a negative
// line size). Bytes outside the planes must come back as the guard left them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace guarded {

constexpr std::uint8_t kGuard = 0xA5;
constexpr int kGuardLines = 3;
constexpr int kGuardColumns = 11;

// One plane inside a buffer with guard lines above and below and guard columns either side;
// the stride is wider than the plane plus its guards so that a stride mistaken for the width
// shows up.
struct Plane {
    int width = 0;
    int height = 0;
    int stride = 0;
    bool upsideDown = false;
    std::vector<std::uint8_t> buffer;

    Plane(int planeWidth, int planeHeight, int extraStride, bool flipped)
        : width(planeWidth), height(planeHeight), stride(planeWidth + 2 * kGuardColumns + extraStride),
          upsideDown(flipped),
          buffer(static_cast<std::size_t>(stride) * (planeHeight + 2 * kGuardLines), kGuard)
    {
    }

    std::size_t Offset(int x, int y) const
    {
        const int line = upsideDown ? height - 1 - y : y;
        return static_cast<std::size_t>(line + kGuardLines) * stride + kGuardColumns + x;
    }
    std::uint8_t& At(int x, int y) { return buffer[Offset(x, y)]; }
    std::uint8_t At(int x, int y) const { return buffer[Offset(x, y)]; }
    std::uint8_t* Origin() { return &At(0, 0); }
    int Linesize() const { return upsideDown ? -stride : stride; }

    bool OnlyGuardOutside() const
    {
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            const std::size_t line = i / stride;
            const std::size_t column = i % stride;
            const bool inside = line >= kGuardLines && line < static_cast<std::size_t>(kGuardLines + height) &&
                                column >= kGuardColumns && column < static_cast<std::size_t>(kGuardColumns + width);
            if (!inside && buffer[i] != kGuard)
                return false;
        }
        return true;
    }
};

struct Picture {
    int width, height;
    std::vector<Plane> planes;
    AVFrame frame{};

    Picture(int pictureWidth, int pictureHeight, int extraStride = 0, bool upsideDown = false)
        : width(pictureWidth), height(pictureHeight)
    {
        const int chromaWidth = (pictureWidth + 1) / 2;
        const int chromaHeight = (pictureHeight + 1) / 2;
        planes.emplace_back(pictureWidth, pictureHeight, extraStride, upsideDown);
        planes.emplace_back(chromaWidth, chromaHeight, extraStride + 5, upsideDown);
        planes.emplace_back(chromaWidth, chromaHeight, extraStride + 3, upsideDown);
        for (int plane = 0; plane < 3; ++plane) {
            frame.data[plane] = planes[plane].Origin();
            frame.linesize[plane] = planes[plane].Linesize();
        }
    }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    void CopyPixelsFrom(const Picture& other)
    {
        for (int plane = 0; plane < 3; ++plane)
            for (int y = 0; y < planes[plane].height; ++y)
                for (int x = 0; x < planes[plane].width; ++x)
                    planes[plane].At(x, y) = other.planes[plane].At(x, y);
    }
};

}  // namespace guarded
