#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under ASan and UBSan and runs each
# for a bounded time (default 60 s) from the committed seed corpus. Any crash,
# leak, sanitizer report or timeout fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=$(nproc 2>/dev/null || echo 2)
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DIFSDECODE_FUZZ=ON -DIFSDECODE_BUILD_TESTS=OFF \
    -DIFSDECODE_BUILD_BENCH=OFF -DIFSDECODE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz -j "$jobs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for modus in 2 3; do
    mkdir -p "$work/corpus$modus"
    cp tests/fuzz/corpus/* "$work/corpus$modus/" 2>/dev/null || true
    echo "== fuzz_modus$modus for ${seconds}s"
    (cd "$work" && "$OLDPWD/build/fuzz/tests/fuzz/fuzz_modus$modus" -max_total_time="$seconds" -timeout=20 \
        -rss_limit_mb=2560 -max_len=262144 -print_final_stats=1 "corpus$modus") 2>&1 | tail -n 12
done
echo "fuzz smoke passed"
