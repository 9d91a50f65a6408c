// Replays every saved finding of the pipeline fuzzers through the whole pipeline, in any build.
// A file whose name starts with "bframes-" was found by the B-frame target and replays in its
// mode, every other in the console's. A finding that still fails ends the program under the
// sanitizers, or crashes or hangs it without them.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzPipeline.h"

namespace {

bool ReadInput(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

PipelineMode ModeOf(const std::filesystem::path& input)
{
    return input.filename().string().starts_with("bframes-") ? PipelineMode::BFramesOptimised
                                                               : PipelineMode::Console;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: quillmar_pipeline_regressions DIRECTORY\n", stderr);
        return 2;
    }
    std::error_code error;
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1], error))
        if (entry.is_regular_file())
            inputs.push_back(entry.path());
    if (error) {
        std::fprintf(stderr, "cannot list %s: %s\n", argv[1], error.message().c_str());
        return 1;
    }
    std::sort(inputs.begin(), inputs.end());
    QuietenPipeline();
    for (const auto& input : inputs) {
        std::vector<std::uint8_t> bytes;
        if (!ReadInput(input, bytes)) {
            std::fprintf(stderr, "cannot read %s\n", input.string().c_str());
            return 1;
        }
        std::printf("replaying %s (%zu bytes)\n", input.filename().string().c_str(), bytes.size());
        std::fflush(stdout);
        FuzzPipelineInput(bytes.data(), bytes.size(), ModeOf(input));
    }
    std::printf("%zu inputs replayed\n", inputs.size());
    return 0;
}
