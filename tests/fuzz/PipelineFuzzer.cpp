// libFuzzer's entry points for the whole pipeline. Two targets are built from this file, one per
// mode (QUILLMAR_PIPELINE_BFRAMES chooses the desktop's), so that every input is a movie file
// as it stands and a finding replays as it was found.
#include <cstddef>
#include <cstdint>

#include "FuzzPipeline.h"

namespace {

#ifdef QUILLMAR_PIPELINE_BFRAMES
constexpr PipelineMode kMode = PipelineMode::BFramesOptimised;
#else
constexpr PipelineMode kMode = PipelineMode::Console;
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    QuietenPipeline();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return FuzzPipelineInput(data, size, kMode);
}
