#include "mp4out/AvcDecoderConfiguration.h"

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

// The bits of an SPS after its first four bytes, with the emulation prevention bytes (the 3 of
// 00 00 03) taken out.
class SpsBits {
public:
    explicit SpsBits(const std::vector<std::uint8_t>& sps)
    {
        int zeros = 0;
        for (std::size_t i = 1; i < sps.size(); ++i) {
            if (zeros >= 2 && sps[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = sps[i] == 0 ? zeros + 1 : 0;
            if (i >= 4)
                bytes.push_back(sps[i]);
        }
    }
    bool Failed() const { return failed; }
    unsigned Bit()
    {
        if (at >= bytes.size() * 8) {
            failed = true;
            return 0;
        }
        const unsigned bit = (bytes[at / 8] >> (7 - at % 8)) & 1;
        ++at;
        return bit;
    }
    // Exp-Golomb, as far as the small values of these fields go.
    unsigned UnsignedGolomb()
    {
        int leadingZeros = 0;
        while (!Bit() && !failed)
            if (++leadingZeros > 16)
                failed = true;
        unsigned value = 1;
        for (int i = 0; i < leadingZeros; ++i)
            value = (value << 1) | Bit();
        return value - 1;
    }

private:
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;
    bool failed = false;
};

// The fields that follow seq_parameter_set_id in the SPS of these profiles; 4:2:0 with 8 bits
// when the SPS cannot be read that far.
ChromaAndDepth ReadChromaAndDepth(const std::vector<std::uint8_t>& sps)
{
    SpsBits bits(sps);
    bits.UnsignedGolomb();   // seq_parameter_set_id
    ChromaAndDepth read;
    read.chromaFormat = bits.UnsignedGolomb();
    if (read.chromaFormat == 3)
        bits.Bit();          // separate_colour_plane_flag
    read.lumaDepthMinus8 = bits.UnsignedGolomb();
    read.chromaDepthMinus8 = bits.UnsignedGolomb();
    if (bits.Failed() || read.chromaFormat > 3 || read.lumaDepthMinus8 > 7 || read.chromaDepthMinus8 > 7)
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
