// libavformat takes a name as a URL: "pipe:1", "http://host/x" or "concat:a|b" would be written
// or read somewhere else than the file of that name. The "file:" protocol makes any path,
// whatever it holds, mean the file it names.
#pragma once

#include <string>

inline std::string FileUrl(const std::string& path)
{
    return "file:" + path;
}
