#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under ASan and UBSan and runs each
# for a bounded time (default 40 s) from the committed seed corpus. Any crash,
# leak, sanitizer report or timeout fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-40}
jobs=$(nproc 2>/dev/null || echo 2)
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DIFSDECODE_FUZZ=ON -DIFSDECODE_BUILD_TESTS=OFF \
    -DIFSDECODE_BUILD_BENCH=OFF -DIFSDECODE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz -j "$jobs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in fuzz_modus2 fuzz_modus3 fuzz_memory; do
    mkdir -p "$work/$target"
    cp tests/fuzz/corpus/* "$work/$target/" 2>/dev/null || true
    echo "== $target for ${seconds}s"
    (cd "$work" && "$OLDPWD/build/fuzz/tests/fuzz/$target" -max_total_time="$seconds" -timeout=20 \
        -rss_limit_mb=2560 -max_len=262144 -print_final_stats=1 "$target") 2>&1 | tail -n 12
done
echo "fuzz smoke passed"
