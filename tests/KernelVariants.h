// The ways the tests of a vector kernel run it: through the run-time choice the program uses,
// and on each path alone, so that every path this machine has gets checked.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "dsp/VectorPath.h"

namespace kernelvariants {

enum class Variant { Dispatched, Portable, Sse2, Avx2, Avx512 };

inline std::string Name(Variant variant)
{
    switch (variant) {
    case Variant::Dispatched:
        return "Dispatched";
    case Variant::Portable:
        return "Portable";
    case Variant::Sse2:
        return "Sse2";
    case Variant::Avx2:
        return "Avx2";
    case Variant::Avx512:
        return "Avx512";
    }
    return "Unknown";
}

inline void PrintTo(Variant variant, std::ostream* out)
{
    *out << Name(variant);
}

// The path a variant runs alone; the dispatched variant has none of its own.
inline VectorPath PathOf(Variant variant)
{
    switch (variant) {
    case Variant::Sse2:
        return VectorPath::Sse2;
    case Variant::Avx2:
        return VectorPath::Avx2;
    case Variant::Avx512:
        return VectorPath::Avx512;
    default:
        return VectorPath::Portable;
    }
}

inline auto All()
{
    return testing::Values(Variant::Dispatched, Variant::Portable, Variant::Sse2, Variant::Avx2,
                           Variant::Avx512);
}

inline std::string TestName(const testing::TestParamInfo<Variant>& info)
{
    return Name(info.param);
}

}  // namespace kernelvariants
