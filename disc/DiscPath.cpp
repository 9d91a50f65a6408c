/*
 * Decides from the file type that stat reports, and from names, whether a path is a DVD; the
 * contents of an image or drive are not read. A path that cannot be examined is not a disc.
 */
#include "disc/DiscPath.h"

#include <strings.h>
#include <sys/stat.h>

#include <string>

namespace {

bool IsDirectory(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string LastName(std::string path)
{
    // Trailing slashes go first, so "/films/VIDEO_TS/" still yields "VIDEO_TS" and not an empty
    // name.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWithIso(const std::string& path)
{
    // The length test also keeps the pointer arithmetic inside the string.
    return path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".iso") == 0;
}

}  // namespace

bool IsDiscPath(const char* path)
{
    if (!path || !*path)
        return false;
    struct stat status {};
    if (stat(path, &status) != 0)
        return false;
    if (S_ISBLK(status.st_mode))
        return true;
    if (S_ISREG(status.st_mode))
        return EndsWithIso(path);
    if (!S_ISDIR(status.st_mode))
        return false;
    // Copies made on other systems may have the names in lower case.
    const std::string folder(path);
    return strcasecmp(LastName(folder).c_str(), "VIDEO_TS") == 0 || IsDirectory(folder + "/VIDEO_TS") ||
           IsDirectory(folder + "/video_ts");
}
