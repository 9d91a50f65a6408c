#include "mp4out/AvcDecoderConfiguration.h"

#include "common/SpsBits.h"

namespace {

constexpr std::uint8_t kConfigurationVersion = 1;
constexpr std::uint8_t kFourByteLengths = 0xFC | 3;   // six reserved bits, lengthSizeMinusOne
constexpr std::uint8_t kOneSequenceSet = 0xE0 | 1;    // three reserved bits, SPS count
constexpr std::uint8_t kChromaFormatReserved = 0xFC;  // six reserved bits before chroma_format
constexpr std::uint8_t kBitDepthReserved = 0xF8;      // five reserved bits before each bit depth
constexpr std::size_t kMaximumSetSize = 0xFFFF;

struct ChromaAndDepth {
    unsigned chromaFormat = 1;   // 4:2:0
    unsigned lumaDepthMinus8 = 0;
    unsigned chromaDepthMinus8 = 0;
};

// The fields that follow seq_parameter_set_id in the SPS of these profiles; 4:2:0 with 8 bits
// when the SPS cannot be read that far.
ChromaAndDepth ReadChromaAndDepth(const std::vector<std::uint8_t>& sps)
{
    const std::vector<std::uint8_t> rbsp = SpsRbsp(sps);
    RbspBitReader bits(rbsp);
    bits.Bits(24);           // profile_idc, constraint flags, level_idc
    bits.Unsigned();         // seq_parameter_set_id
    ChromaAndDepth read;
    read.chromaFormat = bits.Unsigned();
    if (read.chromaFormat == 3)
        bits.Bit();          // separate_colour_plane_flag
    read.lumaDepthMinus8 = bits.Unsigned();
    read.chromaDepthMinus8 = bits.Unsigned();
    if (!bits.Ok() || read.chromaFormat > 3 || read.lumaDepthMinus8 > 7 || read.chromaDepthMinus8 > 7)
        return ChromaAndDepth{};
    return read;
}

// The profiles whose configuration record carries the chroma format, the bit depths and the
// SPS extensions.
bool HasHighProfileFields(std::uint8_t profile)
{
    return profile == 100 || profile == 110 || profile == 122 || profile == 144;
}

void AppendSet(std::vector<std::uint8_t>& record, const std::vector<std::uint8_t>& set)
{
    record.push_back(static_cast<std::uint8_t>(set.size() >> 8));
    record.push_back(static_cast<std::uint8_t>(set.size()));
    record.insert(record.end(), set.begin(), set.end());
}

}  // namespace

std::vector<std::uint8_t> BuildAvcDecoderConfiguration(const std::vector<std::uint8_t>& sps,
                                                       const std::vector<std::uint8_t>& pps)
{
    if (sps.size() < 4 || sps.size() > kMaximumSetSize || pps.size() > kMaximumSetSize)
        return {};
    std::vector<std::uint8_t> record{kConfigurationVersion, sps[1], sps[2], sps[3], kFourByteLengths,
                                     kOneSequenceSet};
    AppendSet(record, sps);
    record.push_back(pps.empty() ? 0 : 1);
    if (!pps.empty())
        AppendSet(record, pps);
    if (HasHighProfileFields(sps[1])) {
        const ChromaAndDepth format = ReadChromaAndDepth(sps);
        record.push_back(static_cast<std::uint8_t>(kChromaFormatReserved | format.chromaFormat));
        record.push_back(static_cast<std::uint8_t>(kBitDepthReserved | format.lumaDepthMinus8));
        record.push_back(static_cast<std::uint8_t>(kBitDepthReserved | format.chromaDepthMinus8));
        record.push_back(0);   // numOfSequenceParameterSetExt
    }
    return record;
}
