/*
 * Copies the input into an anonymous memory file, reachable by path only while the object lives.
 */
#include "MemoryFile.h"

#include <sys/mman.h>
#include <unistd.h>

MemoryFile::MemoryFile(const std::uint8_t* data, std::size_t size) : descriptor(memfd_create("quillmar-fuzz", MFD_CLOEXEC))
{
    if (descriptor < 0)
        return;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t result = write(descriptor, data + written, size - written);
        if (result <= 0) {
            close(descriptor);
            // With -1, IsOpen() is false and the destructor skips a second close.
            descriptor = -1;
            return;
        }
        written += static_cast<std::size_t>(result);
    }
    // Opening this path starts reading at offset 0, despite the writes above.
    path = "/proc/self/fd/" + std::to_string(descriptor);
}

MemoryFile::~MemoryFile()
{
    if (descriptor >= 0)
        close(descriptor);
}
