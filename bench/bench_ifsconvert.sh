#!/usr/bin/env bash
# Files per second for a 1,000-file tree (copies of the decodable samples in
# 125 folders, each with its template), converted in one run by:
#   the manual page's recipes: find -exec ifsdecode (one file at a time) and
#   find | xargs -P N ifsdecode, and ifsconvert -j N,
# each on 1, 2 and all online cores. Every run starts from an empty output.
# Usage: bash bench/bench_ifsconvert.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
ifsdecode=$(realpath "$build/ifsdecode")
ifsconvert=$(realpath "$build/ifsconvert/ifsconvert")
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

samples=(fixed_coarse fixed_fine progressive_colour progressive_grey region_masks region_range region_sound
    region_template)
for folder in $(seq -w 1 125); do
    mkdir -p "$work/tree/$folder"
    for name in "${samples[@]}"; do cp "samples/$name.fif" "$work/tree/$folder/${folder}_$name.fif"; done
    cp samples/clouds.ftt "$work/tree/$folder/"
done
files=$(find "$work/tree" -iname '*.fif' | wc -l)

measure() {
    local label=$1
    shift
    rm -rf "$work/png"
    mkdir -p "$work/png"
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    local made
    made=$(find "$work/png" -name '*.png' | wc -l)
    awk -v l="$label" -v s="$start" -v e="$end" -v n="$files" -v m="$made" \
        'BEGIN { printf "%-34s %7.2f s %8.1f files/s  (%d PNG files)\n", l, e - s, n / (e - s), m }'
}

cd "$work"
echo "$files files, $cores online cores"
measure "find -exec ifsdecode" find tree -iname '*.fif' -exec "$ifsdecode" {} png/ \;
for jobs in 1 2 "$cores"; do
    measure "find | xargs -P $jobs ifsdecode" \
        sh -c "find tree -iname '*.fif' -print0 | xargs -0 -P $jobs -I{} '$ifsdecode' {} png/"
    measure "ifsconvert -j $jobs" "$ifsconvert" -q -j "$jobs" -o png tree
done
