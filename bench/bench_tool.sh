#!/usr/bin/env bash
# Wall time of whole `ifsdecode` runs (start, conversion, writing the PNG and
# exit), two builds side by side: for every .fif file in a folder, the runs of
# the two builds alternate and the best of each is reported, in milliseconds
# and megapixels per second, with the peak resident size per picture pixel
# and the page faults of one more run (from GNU time, when it is installed).
#
# Usage: taskset -c 2 bash bench/bench_tool.sh DIR ANCHOR_BUILD BUILD [RUNS]
#   (RUNS defaults to 5). Pin the script, not each run: the time of starting
#   taskset itself is then not counted.
set -euo pipefail
if [ $# -lt 3 ]; then
    echo "usage: bash bench/bench_tool.sh DIR ANCHOR_BUILD BUILD [RUNS]" >&2
    exit 64
fi
dir=$1
tools=("$(realpath "$2/ifsdecode")" "$(realpath "$3/ifsdecode")")
runs=${4:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now_us() { local t=${EPOCHREALTIME/./}; echo "${t#0}"; }

printf '%-26s %28s %28s\n' "file" "anchor: ms Mpx/s B/px faults" "build: ms Mpx/s B/px faults"
for file in "$dir"/*.fif; do
    [ -e "$file" ] || continue
    name=$(basename "$file" .fif)
    size=$("${tools[0]}" "$file" "$work/size.png" | sed -n 's/^ *Image size: *\([0-9]*\) x \([0-9]*\) pixels.*/\1 \2/p')
    [ -n "$size" ] || { echo "$name: not decodable, skipped"; continue; }
    pixels=$(( ${size% *} * ${size#* } ))
    best=(0 0)
    for _ in $(seq "$runs"); do
        for i in 0 1; do
            start=$(now_us)
            "${tools[$i]}" "$file" "$work/out$i.png" >/dev/null
            took=$(( $(now_us) - start ))
            if [ "${best[$i]}" -eq 0 ] || [ "$took" -lt "${best[$i]}" ]; then best[$i]=$took; fi
        done
    done
    cmp -s "$work/out0.png" "$work/out1.png" || echo "$name: the two builds wrote different PNG files"
    line=$(printf '%-26s' "$name")
    for i in 0 1; do
        memory="-"
        faults="-"
        if [ -x /usr/bin/time ]; then
            read -r kb faults < <(/usr/bin/time -f '%M %R' "${tools[$i]}" "$file" "$work/out$i.png" 2>&1 >/dev/null | tail -n 1)
            memory=$(awk -v k="$kb" -v p="$pixels" 'BEGIN { printf "%.2f", k * 1024 / p }')
        fi
        line+=$(awk -v us="${best[$i]}" -v p="$pixels" -v m="$memory" -v f="$faults" \
            'BEGIN { printf " %10.1f %6.2f %6s %6s", us / 1000, p / us, m, f }')
    done
    echo "$line"
done
