// Which title of a DVD the console converts: QUILLMAR_DVD_TITLE, since the command line's extra
// arguments only count. Unset or empty: the main title; a number: that title; "list": the
// titles are listed and nothing is converted.
#pragma once

#include <cstdint>

struct DiscTitleChoice {
    bool valid = true;
    bool list = false;
    std::int32_t title = 0;     // 0: the main title
};

DiscTitleChoice ReadDiscTitleChoice(const char* value);
