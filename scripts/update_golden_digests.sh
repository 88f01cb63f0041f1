#!/usr/bin/env bash
# Rewrites tests/golden/corpus_digests.txt from the current build. Run this
# only when an output is meant to change, and say in the commit which outputs
# changed and why: the table is what guards every released byte.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/golden -G Ninja -DIFSDECODE_BUILD_BENCH=OFF >/dev/null
cmake --build build/golden --target corpus_digests >/dev/null
build/golden/tools/corpus_digests "$(pwd)" > tests/golden/corpus_digests.txt.new
mv tests/golden/corpus_digests.txt.new tests/golden/corpus_digests.txt
echo "REWROTE the golden digests: tests/golden/corpus_digests.txt"
git --no-pager diff --stat -- tests/golden/corpus_digests.txt || true
