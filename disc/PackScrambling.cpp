#include "disc/PackScrambling.h"

namespace {

bool IsStartCode(const std::uint8_t* at, std::uint8_t code)
{
    return at[0] == 0 && at[1] == 0 && at[2] == 1 && at[3] == code;
}

// Video, MPEG audio and private stream 1 (AC-3, DTS, LPCM, subpictures) are what CSS scrambles.
bool IsScrambledKind(std::uint8_t streamId)
{
    return (streamId >= 0xe0 && streamId <= 0xef) || (streamId >= 0xc0 && streamId <= 0xdf) || streamId == 0xbd;
}

}  // namespace

bool IsScrambledPack(const std::uint8_t* pack)
{
    // An MPEG-2 pack header is 14 bytes and its stuffing; the PES packet follows.
    if (!IsStartCode(pack, 0xba) || (pack[4] & 0xc0) != 0x40)
        return false;
    const std::size_t pes = 14 + (pack[13] & 0x07);
    if (pes + 7 > kDvdSectorBytes || pack[pes] != 0 || pack[pes + 1] != 0 || pack[pes + 2] != 1)
        return false;
    const std::uint8_t streamId = pack[pes + 3];
    // The byte after the length: '10', the scrambling control, then the other flags.
    const std::uint8_t flags = pack[pes + 6];
    return IsScrambledKind(streamId) && (flags & 0xc0) == 0x80 && (flags & 0x30) != 0;
}
