// What both replay programs share: every regular file of a folder of saved findings, in name
// order, read whole and handed to the fuzz target's own code, with a line per file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

using ReplayOne = void (*)(const std::uint8_t* data, std::size_t size, const std::filesystem::path& input);

// The main of a replay program: `program DIRECTORY`. Returns the exit status: 0 once every
// finding has been replayed, 1 when the folder or a file cannot be read, 2 for a wrong command
// line. A finding that still fails ends the program under the sanitizers, or crashes it
// without them.
int ReplayFindings(int argc, char** argv, const char* program, ReplayOne replay);
