// Pictures made up for the kernels' benchmarks, with the same content every run.
#pragma once

#include <cstdint>

namespace testsupport {

// Smooth colour fields with a little noise, coherent like a decoded picture, as RGB24 rows
// `stride` bytes apart.
void FillMadeUpRgb(std::uint8_t* rgb, int stride, int width, int height);

}  // namespace testsupport
