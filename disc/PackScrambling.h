// Whether a DVD pack carries scrambled (CSS) content: the PES header of its packet says so in
// its scrambling-control bits. The converter does not decrypt discs.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t kDvdSectorBytes = 2048;

// `pack` is one 2048-byte sector of a VOB file. Packs that are not MPEG-2 packs, navigation
// packs and padding say nothing and read as not scrambled.
bool IsScrambledPack(const std::uint8_t* pack);
