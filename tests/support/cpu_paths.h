// The processor paths this build and machine can run, portable first, so a
// test can run a kernel on each and compare the bytes.
#ifndef IFSDECODE_TEST_CPU_PATHS_H
#define IFSDECODE_TEST_CPU_PATHS_H

#include <string>
#include <vector>

#include "cpu/cpu_features.h"

inline std::vector<CpuPath> available_cpu_paths() {
    std::vector<CpuPath> paths;
    for (CpuPath path : {CpuPath::portable, CpuPath::sse2, CpuPath::avx2})
        if (cpu_path_available(path)) paths.push_back(path);
    return paths;
}

inline std::string cpu_path_name(CpuPath path) {
    return path == CpuPath::avx2 ? "avx2" : path == CpuPath::sse2 ? "sse2" : "portable";
}

#endif
