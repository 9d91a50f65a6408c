#include "common/Trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

// Relaxed is enough: a line written just after another thread asked for silence does no harm.
std::atomic<bool> silenced{false};

}  // namespace

void Trace(const char* format, ...)
{
    if (silenced.load(std::memory_order_relaxed))
        return;
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

void SilenceTrace(bool silent)
{
    silenced.store(silent, std::memory_order_relaxed);
}
