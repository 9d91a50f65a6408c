#include "encoders/AacEncoder.h"

#include <cstdio>

CAacEncoder::CAacEncoder()
    : outputBuffer(kOutputBufferBytes), frameBuffer(kFrameBufferBytes), sampleFifo(kSampleFifoBytes)
{
}

// FAAC is closed by Close; an encoder still open here (the job gave up early) is released
// quietly so that nothing leaks.
CAacEncoder::~CAacEncoder()
{
    if (handle)
        faacEncClose(handle);
    std::fputs("faac: object deleted\n", stderr);
}

bool CAacEncoder::Close()
{
    if (!handle)
        return false;
    const int result = faacEncClose(handle);
    handle = nullptr;
    if (result != 0)
        return false;
    std::fputs("faac: codec closed\n", stderr);
    return true;
}
