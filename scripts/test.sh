#!/usr/bin/env bash
# Configures, builds and runs every test twice: a warnings-as-errors release
# build, and a build under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

run_build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DIFSDECODE_WERROR=ON "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_build build/release -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_build build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIFSDECODE_SANITIZE=ON -DIFSDECODE_BUILD_BENCH=OFF
