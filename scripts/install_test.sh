#!/usr/bin/env bash
# Installs the project into temporary prefixes (static, then shared) and builds
# consumers against each installed copy: a C program through pkg-config, a
# C++ program through find_package, and the C program through find_package in
# a project with only C enabled (for the shared copy also against its static
# library). All convert the bundled sample in memory and check the PNG
# signature; the first two also decode it to pixels through the embedder
# functions. The shared library must export exactly the functions of
# lib/exports.map under its version node.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
sample=samples/fixed_coarse.fif
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check_prefix() {
    local prefix=$1
    shift
    local libdir
    libdir=$(dirname "$(find "$prefix" -name ifsdecode.pc | head -n 1)")/..
    cc -Wall -Wextra -Werror -o "$work/consumer_c" tests/install/consumer.c \
        $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs ifsdecode) -Wl,-rpath,"$libdir"
    "$work/consumer_c" "$sample"
    rm -rf "$work/cxx"
    cmake -S tests/install -B "$work/cxx" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_RPATH="$libdir" >/dev/null
    cmake --build "$work/cxx" >/dev/null
    "$work/cxx/consumer" "$sample"
    for target in "$@"; do
        rm -rf "$work/c"
        cmake -S tests/install/c -B "$work/c" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_RPATH="$libdir" \
            -DIFSDECODE_TARGET="$target" >/dev/null
        cmake --build "$work/c" >/dev/null
        "$work/c/consumer_c" "$sample"
    done
    test -f "$prefix/share/man/man1/ifsdecode.1"
    test -f "$prefix/share/man/man3/ifsdecode.3"
    test -f "$prefix/share/mime/packages/ifsdecode.xml"
    # Exactly the public header and the generated version header are installed.
    headers=$(cd "$prefix/include" && find . -type f | sort | tr '\n' ' ')
    [ "$headers" = "./ifsdecode.h ./ifsdecode_version.h " ] || { echo "installed headers: $headers"; exit 1; }
    test -x "$prefix/bin/ifsdecode"
    # The companion tool and its page, installed beside the command; it
    # converts the sample to standard output.
    test -x "$prefix/bin/ifsconvert"
    test -f "$prefix/share/man/man1/ifsconvert.1"
    "$prefix/bin/ifsconvert" -q -o - "$sample" >"$work/converted.png"
    head -c 8 "$work/converted.png" | cmp -s - <(printf '\211PNG\r\n\032\n') ||
        { echo "installed ifsconvert does not write a PNG"; exit 1; }
}

echo "== static install"
cmake -S . -B build/install-static -G Ninja -DIFSDECODE_BUILD_TESTS=OFF -DIFSDECODE_BUILD_BENCH=OFF >/dev/null
cmake --build build/install-static -j "$jobs" >/dev/null
cmake --install build/install-static --prefix "$work/static" >/dev/null
check_prefix "$work/static" ifsdecode::ifsdecode

echo "== shared install"
cmake -S . -B build/install-shared -G Ninja -DBUILD_SHARED_LIBS=ON -DIFSDECODE_BUILD_TESTS=OFF \
    -DIFSDECODE_BUILD_BENCH=OFF >/dev/null
cmake --build build/install-shared -j "$jobs" >/dev/null
cmake --install build/install-shared --prefix "$work/shared" >/dev/null
so=$(find "$work/shared" -name 'libifsdecode.so.*.*' | head -n 1)
readelf -d "$so" | grep -q 'SONAME.*libifsdecode.so.1' || { echo "missing SONAME"; exit 1; }
# Exactly the functions the export map lists, each under the version node
# that lists it (and the nodes themselves), nothing else.
expected=$(awk '
    /^IFSDECODE_[0-9.]* \{$/ { node = $1; print node; next }
    node != "" && /^ *ifsdecode_[a-z_0-9]*;$/ { name = $1; sub(/;$/, "", name); print name "@@" node }
    /^}/ { node = "" }' lib/exports.map | sort)
exported=$(nm -D --defined-only --with-symbol-versions "$so" | awk '{print $3}' | sort)
if [ -z "$expected" ] || [ "$exported" != "$expected" ]; then
    echo "shared library exports differ from lib/exports.map:"; diff <(echo "$expected") <(echo "$exported") || true
    exit 1
fi
check_prefix "$work/shared" ifsdecode::ifsdecode ifsdecode::ifsdecode_static

echo "== man pages"
for page in ifsdecode.1 ifsdecode.3 ifsconvert/ifsconvert.1; do
    groff -man -Tutf8 -ww "$page" >/dev/null 2>"$work/groff.log"
    if [ -s "$work/groff.log" ]; then cat "$work/groff.log"; exit 1; fi
done
echo "install test passed"
