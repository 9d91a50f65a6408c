// The timing an H.264 sequence parameter set claims. x264 marks a stream of constant input
// timing as fixed-rate (fixed_frame_rate_flag in the VUI), but the pictures of our files last
// what the MP4 sample table says: soft-pulldown film at 3734 to 3774 ticks in a stream set up
// for 29.97 fps, drift corrections, fallbacks. A remux that trusted the flag would play such a
// film 25 % fast, so the record must not promise a fixed rate.
#pragma once

#include <cstdint>
#include <vector>

// Clears fixed_frame_rate_flag in an SPS NAL unit (header byte, payload with emulation-
// prevention bytes, as it stands in a stream), re-escaping it. True when the flag is clear
// afterwards or the SPS has no timing information; false when the record cannot be parsed
// (then it is left as it was).
bool ClearFixedFrameRate(std::vector<std::uint8_t>& sps);

// The flag as the record has it: 1 or 0, or -1 when absent or unparsable.
int FixedFrameRateFlag(const std::vector<std::uint8_t>& sps);
