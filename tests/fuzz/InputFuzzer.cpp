// libFuzzer's entry points for the input side. Run with -close_fd_mask=2: the engine traces
// every packet on standard error, which would cost more than the decoding.
#include <cstddef>
#include <cstdint>

#include "FuzzInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    QuietenFfmpegLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return FuzzOneInput(data, size);
}
