// Replays every saved fuzz finding through the same code as the fuzzer, in any build.
#include "FindingReplay.h"
#include "FuzzInput.h"

int main(int argc, char** argv)
{
    QuietenFfmpegLog();
    return ReplayFindings(argc, argv, "quillmar_fuzz_regressions",
                          [](const std::uint8_t* data, std::size_t size, const std::filesystem::path&) {
                              FuzzOneInput(data, size);
                          });
}
