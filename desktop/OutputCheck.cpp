/*
 * Finds the reason for a refusal by probing the file system, and blames the encoders only when the
 * path passes.
 */
#include "desktop/OutputCheck.h"

#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "desktop/DesktopTexts.h"

namespace {

bool CanCreate(const std::filesystem::path& path)
{
    std::error_code error;
    if (std::filesystem::exists(path, error))
        return access(path.c_str(), W_OK) == 0;
    // A bare "output.mp4" has no parent path, so the current folder is probed.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    return std::filesystem::is_directory(folder, error) && access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

const char* StartRefusalText(const std::string& outputPath)
{
    const std::filesystem::path path(outputPath);
    std::error_code error;
    // Comes before CanCreate, which would pass a writable folder as an existing file.
    if (std::filesystem::is_directory(path, error))
        return texts::kOutputIsFolder;
    if (!CanCreate(path))
        return texts::kOutputNotWritable;
    return texts::kEncoderRefused;
}
