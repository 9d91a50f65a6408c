// The x86 instruction sets our kernels' vector paths are written for, and the attributes that
// compile a single function for a set the build as a whole does not assume. A function built
// that way runs only after the processor has been asked at run time (VectorPath.h). Each kernel
// defines its own path macros from the QUILLMAR_HAS_* ones, so that it can leave a path out.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUILLMAR_HAS_SSE2 1
#if defined(__GNUC__)
#include <immintrin.h>
#define QUILLMAR_HAS_AVX2 1
#define QUILLMAR_TARGET_AVX2 __attribute__((target("avx2")))
#define QUILLMAR_INLINE_AVX2 QUILLMAR_TARGET_AVX2 __attribute__((always_inline)) inline
// The AVX-512 paths use byte permutes (VBMI) and byte masks (BW), and the AVX2 helpers.
#define QUILLMAR_HAS_AVX512 1
#define QUILLMAR_TARGET_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))
#define QUILLMAR_INLINE_AVX512 QUILLMAR_TARGET_AVX512 __attribute__((always_inline)) inline
#endif
#endif
