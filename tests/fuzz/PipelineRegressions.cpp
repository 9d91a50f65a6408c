// Replays every saved finding of the pipeline fuzzers through the whole pipeline, in any build.
// A file whose name starts with "bframes-" was found by the B-frame target and replays in its
// mode, every other in the console's. A finding that still fails ends the program under the
// sanitizers, or crashes or hangs it without them.
#include "FindingReplay.h"
#include "FuzzPipeline.h"

int main(int argc, char** argv)
{
    QuietenPipeline();
    return ReplayFindings(argc, argv, "quillmar_pipeline_regressions",
                          [](const std::uint8_t* data, std::size_t size, const std::filesystem::path& input) {
                              const bool bFrames = input.filename().string().starts_with("bframes-");
                              FuzzPipelineInput(data, size,
                                                bFrames ? PipelineMode::BFramesOptimised : PipelineMode::Console);
                          });
}
