// What the field matcher finds out about one interlaced picture, and what the cadence tracker
// decides from it.
#pragma once

#include <cstdint>

// Which field goes with the picture's first field to make a progressive picture: its own second
// field, the previous picture's or the next picture's.
enum class FieldMatch : std::uint8_t { Current, Previous, Next };

struct FieldMeasure {
    FieldMatch match = FieldMatch::Current;
    // The match combs far less than any other weave that differs from it: its two fields are of
    // one instant (film, progressive video). When nothing moves no weave differs, and this
    // holds when the match hardly combs at all.
    bool oneInstant = true;
    // The match may be woven: it combs clearly less than the others (film grain leaves less of
    // a difference than a clean picture), or too little to show.
    bool clean = true;
    // How much the first field changed since the previous picture's first field: mean absolute
    // difference per pixel, 0 for the first picture. A field that film pulldown repeats
    // changes by the coding noise only.
    double change = 0;
    bool hasPrevious = false;
};

// What a stretch of pictures is; the trace names each change.
enum class SectionKind : std::uint8_t { None, Film, Video, Progressive };
