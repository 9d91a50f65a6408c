// CH264Encoder: wraps one x264 encoder. Turns a VideoSettings record into x264's parameters,
// keeps the stream's SPS and PPS for the MP4 decoder configuration and hands out each encoded
// picture as an access unit of length-prefixed NAL units.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <x264.h>
}

class CH264Encoder {
public:
    static constexpr std::size_t kAccessUnitBufferBytes = 1000000;

    CH264Encoder();
    ~CH264Encoder();
    CH264Encoder(const CH264Encoder&) = delete;
    CH264Encoder& operator=(const CH264Encoder&) = delete;

    bool Close();

private:
    struct EncoderCloser {
        void operator()(x264_t* encoder) const { x264_encoder_close(encoder); }
    };

    std::unique_ptr<x264_t, EncoderCloser> encoder;
    std::vector<std::uint8_t> accessUnit;
};
