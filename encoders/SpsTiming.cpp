// Walks the SPS syntax (ITU-T H.264 clause 7.3.2.1.1 and Annex E.1.1) as far as the VUI's
// timing information. Only what x264 writes needs to be understood: no scaling lists and picture
// order count type 0 or 2; anything else is reported as unparsable rather than guessed.
#include "encoders/SpsTiming.h"

#include <cstddef>

#include "common/SpsBits.h"

namespace {

std::vector<std::uint8_t> Escape(std::uint8_t header, const std::vector<std::uint8_t>& rbsp)
{
    std::vector<std::uint8_t> nal{header};
    int zeros = 0;
    for (const std::uint8_t byte : rbsp) {
        if (zeros >= 2 && byte <= 3) {
            nal.push_back(3);
            zeros = 0;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        nal.push_back(byte);
    }
    return nal;
}

bool HasChromaFields(std::uint32_t profile)
{
    for (std::uint32_t high : {100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u})
        if (profile == high)
            return true;
    return false;
}

// The bit position of fixed_frame_rate_flag in the RBSP; 0 when the SPS has no timing
// information, -1 when it cannot be parsed.
long FlagPosition(const std::vector<std::uint8_t>& rbsp)
{
    RbspBitReader bits(rbsp);
    const std::uint32_t profile = bits.Bits(8);
    bits.Bits(16);                                  // constraint flags, level
    bits.Unsigned();                                // seq_parameter_set_id
    if (HasChromaFields(profile)) {
        if (bits.Unsigned() == 3)                   // chroma_format_idc
            bits.Bit();                             // separate_colour_plane_flag
        bits.Unsigned();                            // bit depths
        bits.Unsigned();
        bits.Bit();                                 // qpprime_y_zero_transform_bypass_flag
        if (bits.Bit())                             // seq_scaling_matrix_present_flag
            return -1;
    }
    bits.Unsigned();                                // log2_max_frame_num_minus4
    const std::uint32_t pocType = bits.Unsigned();
    if (pocType == 0)
        bits.Unsigned();                            // log2_max_pic_order_cnt_lsb_minus4
    else if (pocType != 2)
        return -1;
    bits.Unsigned();                                // max_num_ref_frames
    bits.Bit();                                     // gaps_in_frame_num_value_allowed_flag
    bits.Unsigned();                                // pic_width_in_mbs_minus1
    bits.Unsigned();                                // pic_height_in_map_units_minus1
    if (!bits.Bit())                                // frame_mbs_only_flag
        bits.Bit();                                 // mb_adaptive_frame_field_flag
    bits.Bit();                                     // direct_8x8_inference_flag
    if (bits.Bit())                                 // frame_cropping_flag
        for (int i = 0; i < 4; ++i)
            bits.Unsigned();
    if (!bits.Bit())                                // vui_parameters_present_flag
        return bits.Ok() ? 0 : -1;
    if (bits.Bit() && bits.Bits(8) == 255)          // aspect_ratio_info_present_flag, idc
        bits.Bits(32);                              // sar_width, sar_height
    if (bits.Bit())                                 // overscan_info_present_flag
        bits.Bit();
    if (bits.Bit()) {                               // video_signal_type_present_flag
        bits.Bits(4);                               // video_format, video_full_range_flag
        if (bits.Bit())                             // colour_description_present_flag
            bits.Bits(24);
    }
    if (bits.Bit()) {                               // chroma_loc_info_present_flag
        bits.Unsigned();
        bits.Unsigned();
    }
    if (!bits.Bit())                                // timing_info_present_flag
        return bits.Ok() ? 0 : -1;
    bits.Bits(32);                                  // num_units_in_tick
    bits.Bits(32);                                  // time_scale
    const long position = static_cast<long>(bits.Position());
    bits.Bit();
    return bits.Ok() ? position : -1;
}

}  // namespace

int FixedFrameRateFlag(const std::vector<std::uint8_t>& sps)
{
    if (sps.size() < 2)
        return -1;
    const std::vector<std::uint8_t> rbsp = SpsRbsp(sps);
    const long position = FlagPosition(rbsp);
    if (position <= 0)
        return -1;
    return (rbsp[static_cast<std::size_t>(position) / 8] >> (7 - position % 8)) & 1;
}

bool ClearFixedFrameRate(std::vector<std::uint8_t>& sps)
{
    if (sps.size() < 2)
        return false;
    std::vector<std::uint8_t> rbsp = SpsRbsp(sps);
    const long position = FlagPosition(rbsp);
    if (position < 0)
        return false;
    if (position == 0)
        return true;
    rbsp[static_cast<std::size_t>(position) / 8] &= static_cast<std::uint8_t>(~(0x80u >> (position % 8)));
    sps = Escape(sps[0], rbsp);
    return true;
}
