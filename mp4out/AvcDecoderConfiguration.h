// The AVC decoder configuration record (ISO/IEC 14496-15) of the video track's sample entry.
#pragma once

#include <cstdint>
#include <vector>

// Profile, compatibility and level are bytes 1 to 3 of `sps` (a NAL unit without its start
// code or length); NAL units in the samples carry 4-byte lengths. `pps` may be empty. Empty
// result when the SPS is shorter than 4 bytes or either set is longer than 65535 bytes.
// Profiles 100, 110, 122 and 144 (High and its relatives) add the chroma format and bit depths
// read from the SPS (4:2:0 with 8 bits when it cannot be read) and no SPS extensions; the
// record of every other profile ends with the picture parameter set.
std::vector<std::uint8_t> BuildAvcDecoderConfiguration(const std::vector<std::uint8_t>& sps,
                                                       const std::vector<std::uint8_t>& pps);
