// The code paths of our per-pixel kernels: portable C++, SSE2 (every x86-64 processor), AVX2
// and AVX-512 (F, BW and VBMI; both asked of the processor at run time). A kernel offers each
// path it was built with, so that tests and benchmarks can run every one this machine has, not
// only the fastest, which is what the program uses.
#pragma once

#include <initializer_list>

enum class VectorPath { Portable, Sse2, Avx2, Avx512 };

// One kernel's functions per path; null for a path it was not built with.
template <typename Function>
struct VectorPaths {
    Function portable;
    Function sse2;
    Function avx2;
    Function avx512 = nullptr;   // only where it pays; the other kernels leave it out
};

inline bool ProcessorHasAvx2()
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    // Asked once: the answer cannot change, and the first call may come from any thread.
    static const bool hasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return hasAvx2;
#else
    return false;
#endif
}

inline bool ProcessorHasAvx512()
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    // Our AVX-512 paths use byte masks (BW) and byte permutes (VBMI), so they need all three.
    static const bool hasAvx512 = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") &&
                                                             __builtin_cpu_supports("avx512bw") &&
                                                             __builtin_cpu_supports("avx512vbmi"));
    return hasAvx512;
#else
    return false;
#endif
}

// The function for `path`, or null when this build or this processor lacks it.
template <typename Function>
Function FunctionForPath(const VectorPaths<Function>& paths, VectorPath path)
{
    switch (path) {
    case VectorPath::Portable:
        return paths.portable;
    case VectorPath::Sse2:
        return paths.sse2;
    case VectorPath::Avx2:
        return ProcessorHasAvx2() ? paths.avx2 : nullptr;
    case VectorPath::Avx512:
        return ProcessorHasAvx512() ? paths.avx512 : nullptr;
    }
    return nullptr;
}

template <typename Function>
Function FastestPath(const VectorPaths<Function>& paths)
{
    for (const VectorPath path : {VectorPath::Avx512, VectorPath::Avx2, VectorPath::Sse2, VectorPath::Portable})
        if (const Function function = FunctionForPath(paths, path))
            return function;
    return nullptr;
}
