// The colour tags of a picture or a stream as FFmpeg's enums, a value outside the enum read as
// unspecified. Some decoders (MPEG-2's sequence display extension, MPEG-4's video signal type)
// copy the stream's bytes into these fields unchecked, and in C++ even loading an enum whose
// value lies outside its range is undefined: the field is read as the integer it holds.
#pragma once

#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace colour_tags_detail {

template <typename Enum>
Enum Known(const Enum& field, int count, Enum unspecified)
{
    static_assert(sizeof(Enum) == sizeof(int), "FFmpeg's colour enums are held as int");
    int value = 0;
    std::memcpy(&value, &field, sizeof value);
    return value >= 0 && value < count ? static_cast<Enum>(value) : unspecified;
}

}  // namespace colour_tags_detail

inline AVColorPrimaries KnownPrimaries(const AVColorPrimaries& field)
{
    return colour_tags_detail::Known(field, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
}

inline AVColorTransferCharacteristic KnownTransfer(const AVColorTransferCharacteristic& field)
{
    return colour_tags_detail::Known(field, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
}

inline AVColorSpace KnownSpace(const AVColorSpace& field)
{
    return colour_tags_detail::Known(field, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
}

inline AVColorRange KnownRange(const AVColorRange& field)
{
    return colour_tags_detail::Known(field, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
}
