// Why an encode did not start, as far as the output's name tells it; the job itself only says
// so on the standard error stream.
#pragma once

#include <string>

// The message line's text for an encode the job refused to start: the name is a folder's, or
// no file can be created there (a missing or read-only folder); otherwise the encoders turned
// the movie's settings down. UTF-8.
const char* StartRefusalText(const std::string& outputPath);
