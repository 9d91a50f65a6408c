// Replays every saved fuzz finding through the same code as the fuzzer, in any build. A finding
// that still fails ends the program under the sanitizers, or crashes it without them.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "FuzzInput.h"

namespace {

bool ReadInput(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: quillmar_fuzz_regressions DIRECTORY\n", stderr);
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
    QuietenFfmpegLog();
    for (const auto& input : inputs) {
        std::vector<std::uint8_t> bytes;
        if (!ReadInput(input, bytes)) {
            std::fprintf(stderr, "cannot read %s\n", input.string().c_str());
            return 1;
        }
        std::printf("replaying %s (%zu bytes)\n", input.filename().string().c_str(), bytes.size());
        std::fflush(stdout);
        FuzzOneInput(bytes.data(), bytes.size());
    }
    std::printf("%zu inputs replayed\n", inputs.size());
    return 0;
}
