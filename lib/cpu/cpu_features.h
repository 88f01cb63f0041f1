// Which vector code paths this build and this processor can run.
//
// The library's pixel and compression kernels come in a portable version and,
// on x86-64, in SSE2 and AVX2 versions that give the same bytes. The path is
// chosen from the processor alone (no state is kept): cpu_best_path names the
// widest path available, and functions that take a CpuPath run exactly that
// one, so tests can run and compare every path the machine supports. A build
// with IFSDECODE_PORTABLE defined compiles only the portable path.
#ifndef IFSDECODE_CPU_FEATURES_H
#define IFSDECODE_CPU_FEATURES_H

#if !defined(IFSDECODE_PORTABLE) && (defined(__x86_64__) || defined(_M_X64)) && defined(__SSE2__) && \
    (defined(__GNUC__) || defined(__clang__))
#define IFSDECODE_HAVE_X86_PATHS 1
// Functions that use AVX2 instructions carry this attribute; they are only
// called when cpu_path_available(CpuPath::avx2) holds.
#define IFSDECODE_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define IFSDECODE_HAVE_X86_PATHS 0
#endif

enum class CpuPath : int {
    portable = 0,  // plain C++, any processor
    sse2 = 1,      // x86-64 baseline, 16-byte vectors
    avx2 = 2,      // 32-byte vectors, when the processor has AVX2
};

// True when this build contains the path and the processor can run it.
bool cpu_path_available(CpuPath path);

// The widest available path.
CpuPath cpu_best_path();

#endif
