#include "encoders/H264Encoder.h"

#include <cstdio>

CH264Encoder::CH264Encoder() : accessUnit(kAccessUnitBufferBytes) {}

// Destroying an encoder that is still open is safe: the holder closes x264.
CH264Encoder::~CH264Encoder()
{
    encoder.reset();
    std::fputs("x264: object deleted\n", stderr);
}

bool CH264Encoder::Close()
{
    encoder.reset();
    std::fputs("x264: codec closed\n", stderr);
    return true;
}
