// Processor feature detection for the vector paths.
#include "cpu/cpu_features.h"

bool cpu_path_available(CpuPath path) {
    switch (path) {
    case CpuPath::portable:
        return true;
#if IFSDECODE_HAVE_X86_PATHS
    case CpuPath::sse2:
        return true;
    case CpuPath::avx2:
        // The compiler's check includes the operating system's support for
        // the 32-byte registers.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
#endif
    default:
        return false;
    }
}

CpuPath cpu_best_path() {
    if (cpu_path_available(CpuPath::avx2)) return CpuPath::avx2;
    if (cpu_path_available(CpuPath::sse2)) return CpuPath::sse2;
    return CpuPath::portable;
}
