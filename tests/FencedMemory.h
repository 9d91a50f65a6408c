// Memory with an inaccessible page right before and right after it, so that a kernel reading or
// writing one byte beyond the buffer it was given faults at once, with or without the address
// sanitizer, whose own checks do not reach into memory the test maps itself.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace fencedmemory {

class Fenced {
public:
    explicit Fenced(std::size_t capacity)
    {
        page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        usable = (capacity + page - 1) / page * page;
        void* mapped = mmap(nullptr, usable + 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return;
        region = static_cast<std::uint8_t*>(mapped);
        if (mprotect(region, page, PROT_NONE) != 0 || mprotect(region + page + usable, page, PROT_NONE) != 0) {
            munmap(region, usable + 2 * page);
            region = nullptr;
        }
    }
    ~Fenced()
    {
        if (region)
            munmap(region, usable + 2 * page);
    }
    Fenced(const Fenced&) = delete;
    Fenced& operator=(const Fenced&) = delete;

    bool Ready() const { return region != nullptr; }
    std::size_t Capacity() const { return usable; }

    // `size` bytes ending right at the page after them, or starting right after the page before.
    std::uint8_t* AgainstTheEnd(std::size_t size) { return region + page + usable - size; }
    std::uint8_t* AgainstTheStart() { return region + page; }

private:
    std::size_t page = 0;
    std::size_t usable = 0;
    std::uint8_t* region = nullptr;
};

}  // namespace fencedmemory
