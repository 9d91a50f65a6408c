/*
 * Resolves both paths with stat, symbolic links followed, and compares identities.
 */
#include "engine/SameFile.h"

#include <sys/stat.h>

bool IsSameFile(const char* first, const char* second)
{
    struct stat a{};
    struct stat b{};
    if (!first || !second || stat(first, &a) != 0 || stat(second, &b) != 0)
        return false;
    // Inode numbers are unique only within one device.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
