/*
 * Gathers and sorts the paths first, then loads and replays one file at a time, so an unreadable
 * file ends the run only after those sorted before it were replayed.
 */
#include "FindingReplay.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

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

int ReplayFindings(int argc, char** argv, const char* program, ReplayOne replay)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", program);
        return 2;
    }
    std::error_code error;
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1], error))
        if (entry.is_regular_file())
            inputs.push_back(entry.path());
    // When the folder cannot be opened the iterator starts at its end, so the loop above adds
    // nothing.
    if (error) {
        std::fprintf(stderr, "cannot list %s: %s\n", argv[1], error.message().c_str());
        return 1;
    }
    // Directory iteration order is unspecified.
    std::sort(inputs.begin(), inputs.end());
    for (const auto& input : inputs) {
        std::vector<std::uint8_t> bytes;
        if (!ReadInput(input, bytes)) {
            std::fprintf(stderr, "cannot read %s\n", input.string().c_str());
            return 1;
        }
        std::printf("replaying %s (%zu bytes)\n", input.filename().string().c_str(), bytes.size());
        // A crash inside the replay would lose buffered output; flushed, the last line names the
        // input at fault.
        std::fflush(stdout);
        // An empty file arrives as size 0, possibly with a null pointer.
        replay(bytes.data(), bytes.size(), input);
    }
    std::printf("%zu inputs replayed\n", inputs.size());
    return 0;
}
