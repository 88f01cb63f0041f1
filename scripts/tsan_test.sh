#!/usr/bin/env bash
# Builds the library and the parallel decoding tests under ThreadSanitizer in a
# build folder of their own and runs them: every decode on several threads,
# and every pixel stage and task graph pass on several threads, must be free
# of data races. Only the library, the fixture writers and that
# one test program are built.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
dir=build/tsan

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIFSDECODE_WERROR=ON \
    -DIFSDECODE_BUILD_BENCH=OFF -DIFSDECODE_BUILD_PIXBUF=OFF -DIFSDECODE_BUILD_PYTHON=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread"
cmake --build "$dir" -j "$jobs" --target test_parallel
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$dir/tests/test_parallel"
