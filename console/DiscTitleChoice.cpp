#include "console/DiscTitleChoice.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

DiscTitleChoice ReadDiscTitleChoice(const char* value)
{
    DiscTitleChoice choice;
    if (!value || !*value)
        return choice;
    if (std::strcmp(value, "list") == 0) {
        choice.list = true;
        return choice;
    }
    // A DVD has at most 99 titles; anything else is a mistake to report, not a title to guess.
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(value, &end, 10);
    choice.valid = errno == 0 && *end == '\0' && number >= 1 && number <= 99;
    choice.title = choice.valid ? static_cast<std::int32_t>(number) : 0;
    return choice;
}
