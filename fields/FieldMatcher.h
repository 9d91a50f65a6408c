// CFieldMatcher: measures one interlaced picture against its neighbours (FieldMeasure).
//
// The picture's first field is kept. Three weaves are tried with it, each with a second field
// that may belong to the same instant: its own, the previous picture's and the next picture's
// (3:2 pulldown splits every other film frame across two pictures, and an edit can shift 2:2
// film by a field). The weave that combs least is the match.
//
// Whether its fields are of one instant is judged against the other weaves, not by a count of
// its own: fine detail of a progressive picture (a thin line, a zone plate's finest rings) combs
// in every weave alike, and the combing of fields of different instants can be slight when
// little moves. Of one instant, the match combs several times less than every other weave whose
// second field differs from its own (a second field repeated by pulldown gives the same weave
// twice). Weaves of true video, whose fields are all of different instants, comb alike.
//
// Only luma is looked at, and only the second field's lines are tested (each such line is judged
// against the kept lines around it), which halves the work and loses nothing: a comb is made of
// both fields.
//
// The buffers are sized once for a picture size; nothing is allocated per picture.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "fields/FieldMeasure.h"

class CFieldMatcher {
public:
    // A second-field pixel combs when it stands out from both kept lines beside it by more
    // than this (and its own field does not explain it, dsp/CombMeter.h).
    static constexpr int kCombThreshold = 9;
    // A picture whose match has no block of 16 x 16 pixels (8 tested lines) with more than this
    // many of its 128 tested pixels combed may be woven whatever the other weaves show.
    static constexpr int kCombedBlockPixels = 64;
    // Of one instant: the other weaves comb at least this many times as much as the match. It
    // may be woven when they comb at least the second figure's times as much: film grain combs
    // the right weave too, and the difference shrinks.
    static constexpr double kOneInstantRatio = 2.5;
    static constexpr double kWeavableRatio = 1.8;
    // Two weaves comb alike when the larger combs less than this many times the smaller.
    static constexpr double kAlikeRatio = 1.5;
    // Two second fields are one field, repeated, when they differ by less than this (mean per
    // pixel) or by less than a third of what the first fields changed meanwhile (film grain
    // makes a repeated field differ by more than the coding of a clean picture does).
    static constexpr double kSameField = 0.8;
    static constexpr double kRepeatShare = 3;
    // A first field that changed by this much (mean per pixel) moved on.
    static constexpr double kMovedOn = 3 * kSameField;

    void SetSize(int width, int height);

    // previous and next may be null (the ends of a stretch); keepTop: the top field is first.
    FieldMeasure Measure(const AVFrame* previous, const AVFrame& current, const AVFrame* next, bool keepTop);

private:
    struct Comb {
        std::int64_t total = 0;
        int worstBlock = 0;
    };

    Comb CombOf(const AVFrame& kept, const AVFrame& second, bool keepTop);
    bool SameSecondField(const AVFrame& before, const AVFrame& after, int keptParity, double keptChange) const;
    // Mean absolute difference per pixel between the lines of one parity of two pictures.
    double ChangeOf(const AVFrame& before, const AVFrame& after, int parity) const;

    int width = 0;
    int height = 0;
    std::vector<std::uint16_t> blockCounts;
};
