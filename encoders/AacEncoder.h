// CAacEncoder: wraps one FAAC encoder for AAC-LC. Gathers decoded 16-bit samples in a FIFO
// until a whole AAC frame of input is there and encodes frame by frame.
#pragma once

#include <cstdint>
#include <vector>

#include <faac.h>

class CAacEncoder {
public:
    static constexpr std::size_t kOutputBufferBytes = 8192;
    static constexpr std::size_t kFrameBufferBytes = 16384;
    static constexpr std::size_t kSampleFifoBytes = 32768;

    CAacEncoder();
    ~CAacEncoder();
    CAacEncoder(const CAacEncoder&) = delete;
    CAacEncoder& operator=(const CAacEncoder&) = delete;

    bool Close();

private:
    faacEncHandle handle = nullptr;
    std::vector<std::uint8_t> outputBuffer;
    std::vector<std::uint8_t> frameBuffer;
    std::vector<std::uint8_t> sampleFifo;
};
