// libFuzzer's entry points for the input side. The engine traces every packet on standard
// error, which would cost more than the decoding: the trace is silenced, while libFuzzer, the
// sanitizers and the harness's own findings still reach standard error.
#include <cstddef>
#include <cstdint>

#include "FuzzInput.h"
#include "common/Trace.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceTrace(true);
    QuietenFfmpegLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return FuzzOneInput(data, size);
}
