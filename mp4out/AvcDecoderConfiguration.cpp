#include "mp4out/AvcDecoderConfiguration.h"

namespace {

constexpr std::uint8_t kConfigurationVersion = 1;
constexpr std::uint8_t kFourByteLengths = 0xFC | 3;   // six reserved bits, lengthSizeMinusOne
constexpr std::uint8_t kOneSequenceSet = 0xE0 | 1;    // three reserved bits, SPS count
constexpr std::size_t kMaximumSetSize = 0xFFFF;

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
    return record;
}
