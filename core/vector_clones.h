// DV_VECTOR_CLONES("default", "avx2", ...): the compiler builds the function once per listed target
// from the same plain C++ and the loader picks the widest one the processor offers. Contraction is
// off in every build, so each copy rounds exactly as the plain one.
//
// The loader runs the chooser before ThreadSanitizer's runtime is up, and the sanitizer instruments
// it: such builds keep the plain copy only. Clang builds (the fuzzers) keep it too.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define DV_VECTOR_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#else
#define DV_VECTOR_CLONES(...)
#endif

// Hand-written 512-bit code: DV_WIDE512_TARGET builds a function for AVX-512 F, BW and VL, and
// HasWide512() tells whether this processor may run it (asked once).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DV_WIDE512_TARGET __attribute__((target("avx512f,avx512bw,avx512vl")))
#define DV_WIDE512_INLINE DV_WIDE512_TARGET __attribute__((always_inline)) inline

inline bool HasWide512()
{
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vl");
    return has;
}
#endif
