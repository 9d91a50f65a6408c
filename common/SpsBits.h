// Reading the fields of an H.264 sequence parameter set: the payload without its header byte
// and without the emulation-prevention bytes (the 3 of 00 00 03), read bit by bit. Used where
// the encoder's SPS record is looked into: its timing claim, and the MP4 decoder configuration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The RBSP of an SPS NAL unit as it stands in a stream (header byte first).
inline std::vector<std::uint8_t> SpsRbsp(const std::vector<std::uint8_t>& nal)
{
    std::vector<std::uint8_t> rbsp;
    int zeros = 0;
    for (std::size_t i = 1; i < nal.size(); ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        rbsp.push_back(nal[i]);
    }
    return rbsp;
}

// Reads past the end as zeros and remembers that it did: Ok() tells whether every read was real.
class RbspBitReader {
public:
    explicit RbspBitReader(const std::vector<std::uint8_t>& rbsp) : data(rbsp) {}

    bool Ok() const { return ok; }
    std::size_t Position() const { return position; }

    std::uint32_t Bit()
    {
        if (position >= data.size() * 8) {
            ok = false;
            return 0;
        }
        const std::uint32_t bit = (data[position / 8] >> (7 - position % 8)) & 1;
        ++position;
        return bit;
    }
    std::uint32_t Bits(int count)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 1) | Bit();
        return value;
    }
    // ue(v), Exp-Golomb.
    std::uint32_t Unsigned()
    {
        int leadingZeros = 0;
        while (Bit() == 0 && ok) {
            if (++leadingZeros > 31) {
                ok = false;
                return 0;
            }
        }
        return static_cast<std::uint32_t>((std::uint64_t{1} << leadingZeros) - 1 + Bits(leadingZeros));
    }

private:
    const std::vector<std::uint8_t>& data;
    std::size_t position = 0;
    bool ok = true;
};
