// Turning one picture plane by quarter turns, for sources whose display matrix says they are
// shown turned (phones record portrait clips lying on their side).
#pragma once

#include <cstdint>

// Writes the plane of width x height bytes turned `degrees` clockwise (90, 180 or 270; any other
// value copies it): the target is height x width for quarter turns, width x height otherwise.
void RotatePlane(const std::uint8_t* source, int sourceStride, int width, int height, std::uint8_t* target,
                 int targetStride, int degrees);
