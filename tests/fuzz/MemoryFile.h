// A fuzz input as a file FFmpeg opens by name, kept in memory so that no disk is touched per run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class MemoryFile {
public:
    MemoryFile(const std::uint8_t* data, std::size_t size);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool IsOpen() const { return descriptor >= 0; }
    const char* Path() const { return path.c_str(); }

private:
    int descriptor = -1;
    std::string path;
};
