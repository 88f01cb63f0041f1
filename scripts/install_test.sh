#!/usr/bin/env bash
# Installs the project into temporary prefixes (static, then shared) and builds
# consumers against each installed copy: a C program through pkg-config, a
# C++ program through find_package, and the C program through find_package in
# a project with only C enabled (for the shared copy also against its static
# library). All convert the bundled sample in memory and check the PNG
# signature; the first two also decode it to pixels through the embedder
# functions. The shared library must export exactly the functions of
# lib/exports.map under its version node. The Python module installed with
# the shared copy runs the Python tests.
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
    if [ -n "$pixbuf" ]; then check_pixbuf "$prefix" "$libdir"; fi
}

# The installed gdk-pixbuf loader module and thumbnailer entry, in their
# hosts: a loaders cache for the installed module, the installed MIME package
# compiled into the prefix, and the entry's thumbnailer makes a thumbnail of
# at most 128 pixels from the sample.
check_pixbuf() {
    local prefix=$1 libdir=$2
    local module
    module=$(cd "$libdir/$pixbuf_loader_dir" 2>/dev/null && pwd)/libpixbufloader-fif.so
    local entry=$prefix/share/thumbnailers/ifsdecode.thumbnailer
    test -f "$module" || { echo "missing $module"; exit 1; }
    test -f "$entry" || { echo "missing $entry"; exit 1; }
    grep -qx 'MimeType=image/x-fractal-image;' "$entry"
    update-mime-database "$prefix/share/mime" >/dev/null 2>&1
    "$pixbuf_query_loaders" "$module" >"$work/loaders.cache"
    grep -qxF "\"$module\"" "$work/loaders.cache" || { echo "the loaders cache does not list $module"; exit 1; }
    rm -f "$work/thumbnail.png"
    GDK_PIXBUF_MODULE_FILE="$work/loaders.cache" XDG_DATA_HOME="$work/nowhere" \
        XDG_DATA_DIRS="$prefix/share:/usr/share" gdk-pixbuf-thumbnailer -s 128 "$sample" "$work/thumbnail.png"
    # PNG signature, then the header's width and height, each at most 128.
    local head
    head=$(od -An -tx1 -N24 "$work/thumbnail.png" | tr -d ' \n')
    [ "${head:0:16}" = 89504e470d0a1a0a ] || { echo "the thumbnail is not a PNG file"; exit 1; }
    local width=$((16#${head:32:8})) height=$((16#${head:40:8}))
    if [ "$width" -gt 128 ] || [ "$height" -gt 128 ] || [ "$width" -lt 1 ] || [ "$height" -lt 1 ]; then
        echo "thumbnail of $width x $height"; exit 1
    fi
    echo "installed gdk-pixbuf loader: thumbnail of $width x $height"
}

# The loader module is built where gdk-pixbuf's development files are; then it
# must be installed, into gdk-pixbuf's module folder below the library's libdir.
pixbuf=""
pixbuf_option=-DIFSDECODE_BUILD_PIXBUF=OFF
if pkg-config --exists gdk-pixbuf-2.0 && command -v gdk-pixbuf-thumbnailer >/dev/null &&
    command -v update-mime-database >/dev/null; then
    pixbuf=yes
    pixbuf_option=-DIFSDECODE_BUILD_PIXBUF=ON
    pixbuf_query_loaders=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
    module_dir=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
    pixbuf_libdir=$(pkg-config --variable=libdir gdk-pixbuf-2.0)
    # Below the libdir that holds the library, as gdk-pixbuf's folder is below its own.
    pixbuf_loader_dir=${module_dir#"$pixbuf_libdir"/}
else
    echo "(gdk-pixbuf development files or host programs missing: the loader module is not checked)"
fi

echo "== static install"
cmake -S . -B build/install-static -G Ninja -DIFSDECODE_BUILD_TESTS=OFF -DIFSDECODE_BUILD_BENCH=OFF "$pixbuf_option" >/dev/null
cmake --build build/install-static -j "$jobs" >/dev/null
cmake --install build/install-static --prefix "$work/static" >/dev/null
check_prefix "$work/static" ifsdecode::ifsdecode

echo "== shared install"
cmake -S . -B build/install-shared -G Ninja -DBUILD_SHARED_LIBS=ON -DIFSDECODE_BUILD_TESTS=OFF \
    -DIFSDECODE_BUILD_BENCH=OFF "$pixbuf_option" >/dev/null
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

echo "== Python module"
# The installed module, under the system's python3 and Pillow, loads the
# installed library through the path recorded at install time (no search
# path set) and passes the Python tests.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
test ! -e "$work/static/lib/python3"
pydir="$work/shared/lib/python3/dist-packages"
loaded=$(env -u IFSDECODE_LIBRARY PYTHONPATH="$pydir" PYTHONDONTWRITEBYTECODE=1 "$python" -c \
    'import ifsdecode; print(ifsdecode.__file__); print(ifsdecode.library_path)' | tr '\n' ' ')
[ "$loaded" = "$pydir/ifsdecode/__init__.py $(dirname "$so")/libifsdecode.so.1 " ] || { echo "loaded: $loaded"; exit 1; }
env -u IFSDECODE_LIBRARY PYTHONPATH="$pydir" PYTHONDONTWRITEBYTECODE=1 IFSDECODE_TOOL="$work/shared/bin/ifsdecode" \
    "$python" -m unittest discover -s tests/python

echo "== man pages"
for page in ifsdecode.1 ifsdecode.3 ifsconvert/ifsconvert.1; do
    groff -man -Tutf8 -ww "$page" >/dev/null 2>"$work/groff.log"
    if [ -s "$work/groff.log" ]; then cat "$work/groff.log"; exit 1; fi
done
echo "install test passed"
