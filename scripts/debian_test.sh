#!/usr/bin/env bash
# Builds the Debian packages (dpkg-buildpackage -us -uc -b) in a temporary copy
# of the tree, checks the source and the packages with lintian, installs them
# into this machine with apt-get, uses every installed part (the tool converts
# each still sample to the exact bytes of the digest table, a C program and a
# CMake project build against the development package, the system's file
# types name the samples, the pixbuf loader opens every still sample and the
# thumbnailer entry makes a thumbnail, the Python tests pass on the installed
# module and its Pillow plugin), then purges them and checks that nothing of
# them is left.
# Needs root (apt-get) and the build dependencies of debian/control.
# The test suite is left out of the package build (DEB_BUILD_OPTIONS=nocheck):
# scripts/test.sh runs it in full before this script in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
version=$(dpkg-parsechangelog -S Version)
upstream=${version%-*}
work=$(mktemp -d)
names=(libifsdecode1 libifsdecode-dev ifsdecode ifsdecode-gdk-pixbuf python3-ifsdecode)
installed=()
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600 "$@"; }
cleanup() {
    if [ ${#installed[@]} -gt 0 ]; then apt_get purge "${installed[@]}" >/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "debian test: $*" >&2; exit 1; }

# Never purge a copy that someone installed on purpose.
for name in "${names[@]}"; do
    if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q installed; then
        fail "package $name is installed already; remove it before running this test"
    fi
done

# Every file of our packages, or made by the system for them (loader cache
# entries aside), that could outlive a purge.
leftovers() {
    find /usr/bin /usr/include /usr/lib /usr/share /etc /var/lib/dpkg/info -xdev \
        \( -iname '*ifsdecode*' -o -iname '*fractal*' -o -name '*pixbufloader-fif*' \) -print 2>/dev/null | sort
}
leftovers >"$work/before.txt"

echo "== build"
src=$work/ifsdecode-$upstream
mkdir -p "$src"
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    # Tracked and new files as they are in the worktree, without build output.
    git -C "$root" ls-files -z -co --exclude-standard | (cd "$root" && xargs -0 -r sh -c \
        'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh) | tar -C "$root" --null -T - -cf - | tar -C "$src" -xf -
else
    tar -C "$root" --exclude=./build --exclude=./obj-* -cf - . | tar -C "$src" -xf -
fi
tar -C "$work" --exclude="ifsdecode-$upstream/debian" -cJf "$work/ifsdecode_$upstream.orig.tar.xz" "ifsdecode-$upstream"
(cd "$work" && dpkg-source -b "ifsdecode-$upstream" >"$work/source.log" 2>&1) || { cat "$work/source.log"; fail "dpkg-source failed"; }
(cd "$src" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1) ||
    { tail -n 60 "$work/build.log"; fail "dpkg-buildpackage failed"; }
debs=("$work"/*.deb)
for deb in "${debs[@]}"; do echo "built $(basename "$deb")"; done

echo "== lintian"
# Errors and warnings fail; every finding kept is overridden with its reason
# in debian/*lintian-overrides. The second run lists them (with
# --show-overrides lintian counts overridden tags as failures, so its status
# is not used).
lint_files=("$work/ifsdecode_$version.dsc" "$work"/ifsdecode_"$version"_*.changes)
if ! lintian --fail-on error,warning --display-info --pedantic "${lint_files[@]}" >"$work/lintian.log" 2>&1; then
    cat "$work/lintian.log"; fail "lintian reported errors or warnings"
fi
lintian --display-info --pedantic --show-overrides "${lint_files[@]}" 2>&1 | grep -v 'root privileges' || true

# Packages hold files under /usr and /etc only, never in /usr/local where a
# build from source installs.
for deb in "${debs[@]}"; do
    if dpkg-deb -c "$deb" | awk '{print $6}' | grep -q '^\./usr/local'; then
        fail "$(basename "$deb") ships files under /usr/local"
    fi
done

echo "== install"
built=()
for deb in "${debs[@]}"; do built+=("$(dpkg-deb -f "$deb" Package)"); done
for name in "${names[@]}"; do
    printf '%s\n' "${built[@]}" | grep -qx "$name" || fail "package $name was not built"
done
installed=("${built[@]}")
apt_get install "${debs[@]}" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "apt-get install failed"; }

echo "== tool"
# Every still sample converts to the bytes the digest table lists.
tool=/usr/bin/ifsdecode
"$tool" --version >"$work/version.txt"
grep -q '^libifsdecode  1\.2$' "$work/version.txt" || fail "installed tool reports another library version"
grep '^samples/.* m2 0 ' tests/golden/corpus_digests.txt >"$work/digests.txt" || fail "no sample in the digest table"
while read -r file _ _ size crc _; do
    "$tool" "$file" "$work/out.png" >/dev/null </dev/null
    python3 - "$work/out.png" "$size" "$crc" "$file" <<'EOF'
import sys, zlib
data = open(sys.argv[1], "rb").read()
if len(data) != int(sys.argv[2]) or "%08x" % zlib.crc32(data) != sys.argv[3]:
    sys.exit("%s: installed tool wrote %d bytes, crc %08x" % (sys.argv[4], len(data), zlib.crc32(data)))
EOF
done <"$work/digests.txt"
echo "$(wc -l <"$work/digests.txt") samples converted to their exact bytes"
"$tool" samples/region_sound.fif --info >"$work/info.txt"
grep -q '^Library: libifsdecode 1\.2$' "$work/info.txt" || fail "--info printed no description"
"$tool" samples/fixed_coarse.fif "$work/reference.png" >/dev/null
test -f /usr/share/man/man1/ifsdecode.1.gz || fail "manual page ifsdecode(1) missing"
if [ -e ifsconvert/CMakeLists.txt ]; then
    # The folder converter writes the same bytes as the single-file tool.
    /usr/bin/ifsconvert -o - samples/fixed_coarse.fif >"$work/converted.png" 2>/dev/null
    cmp -s "$work/converted.png" "$work/reference.png" || fail "installed ifsconvert wrote other bytes than ifsdecode"
    test -f /usr/share/man/man1/ifsconvert.1.gz || fail "manual page ifsconvert(1) missing"
fi

echo "== development files"
# A C program through pkg-config, a C++ program through find_package, and a C
# program linked with the static library through the CMake package and through
# pkg-config --static, against the installed copies only.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
cc -Wall -Wextra -Werror -o "$work/consumer_c" tests/install/consumer.c $(pkg-config --cflags --libs ifsdecode)
"$work/consumer_c" samples/fixed_coarse.fif
ldd "$work/consumer_c" | grep -Eq "libifsdecode\.so\.1 => (/usr)?/lib/$multiarch/" || fail "consumer not linked to the packaged library"
static_libs=$(pkg-config --static --libs-only-l ifsdecode | sed 's/-lifsdecode//')
cc -Wall -Wextra -Werror -o "$work/consumer_static" tests/install/consumer.c $(pkg-config --cflags ifsdecode) \
    "/usr/lib/$multiarch/libifsdecode.a" $static_libs
"$work/consumer_static" samples/fixed_coarse.fif
cmake -S tests/install -B "$work/cxx" -G Ninja >/dev/null
cmake --build "$work/cxx" >/dev/null
"$work/cxx/consumer" samples/fixed_coarse.fif
cmake -S tests/install/c -B "$work/c" -G Ninja -DIFSDECODE_TARGET=ifsdecode::ifsdecode_static >/dev/null
cmake --build "$work/c" >/dev/null
"$work/c/consumer_c" samples/fixed_coarse.fif
test -f /usr/share/man/man3/ifsdecode.3.gz || fail "manual page ifsdecode(3) missing"

echo "== file types"
# The desktop's file types come from the installed MIME package, compiled by
# the shared-mime-info trigger into the system database (and nothing else:
# an empty user data folder). Content decides where the name says nothing.
mkdir -p "$work/xdg"
cp samples/fixed_coarse.fif "$work/unnamed"
for case in samples/fixed_coarse.fif:image/x-fractal-image samples/video_poem.fif:video/x-fractal-video \
    samples/clouds.ftt:image/x-fractal-template "$work/unnamed":image/x-fractal-image; do
    file=${case%:*}
    type=$(XDG_DATA_HOME="$work/xdg" XDG_DATA_DIRS=/usr/share gio info -a standard::content-type "$file" |
        sed -n 's/^ *standard::content-type: //p')
    [ "$type" = "${case##*:}" ] || fail "system MIME database gives '$type' for $file, not ${case##*:}"
done

echo "== pixbuf loader"
# The system's loaders cache, rewritten by the gdk-pixbuf trigger, and the
# system's MIME database only: nothing of this user's or of the tree.
cache=/usr/lib/$multiarch/gdk-pixbuf-2.0/2.10.0/loaders.cache
grep -q "\"/usr/lib/$multiarch/gdk-pixbuf-2.0/2.10.0/loaders/libpixbufloader-fif\.so\"" "$cache" ||
    fail "loaders cache does not list the installed loader"
mkdir -p "$work/host"
system_host() { env -u GDK_PIXBUF_MODULE_FILE -u GDK_PIXBUF_MODULEDIR XDG_DATA_HOME="$work/xdg" XDG_DATA_DIRS=/usr/share "$@"; }
# Every sample through gdk_pixbuf_new_from_file and an incremental loader,
# pixel for pixel against the installed library's own decode.
cc -Wall -Wextra -Werror -o "$work/pixbuf_host_test" tests/pixbuf/pixbuf_host_test.c \
    $(pkg-config --cflags --libs ifsdecode gdk-pixbuf-2.0)
system_host "$work/pixbuf_host_test" samples "$work/host" >"$work/host.log" ||
    { cat "$work/host.log"; fail "pixbuf loader check failed"; }
echo "$(grep -c '^ok' "$work/host.log") loader checks passed"
# The thumbnailer entry's command line, run the way a file manager does.
entry=/usr/share/thumbnailers/ifsdecode.thumbnailer
grep -q '^MimeType=.*image/x-fractal-image' "$entry" || fail "thumbnailer entry lacks the MIME type"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
read -r -a argv <<<"$exec_line"
args=()
for arg in "${argv[@]}"; do
    arg=${arg//%s/128}; arg=${arg//%u/file://$root/samples/fixed_coarse.fif}; arg=${arg//%o/$work/thumb.png}
    args+=("$arg")
done
system_host "${args[@]}"
system_host "$work/pixbuf_host_test" --thumbnail samples/fixed_coarse.fif "$work/thumb.png" 128 ||
    fail "thumbnail check failed"

echo "== Python module"
# The system's python3 (no user site folder, no search path of ours) finds
# the installed module, which loads the installed library, and the Python
# tests pass on it: pixels of every still sample against the installed
# tool's PNG, errors, and Image.open through the Pillow plugin.
python() { env -u IFSDECODE_LIBRARY -u PYTHONPATH PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -s "$@"; }
loaded=$(cd "$work" && python -c 'import ifsdecode; print(ifsdecode.__file__, ifsdecode.library_path)')
[ "$loaded" = "/usr/lib/python3/dist-packages/ifsdecode/__init__.py /usr/lib/$multiarch/libifsdecode.so.1" ] ||
    fail "the system's python3 loads $loaded"
IFSDECODE_TOOL=$tool python -m unittest discover -s tests/python >"$work/python.log" 2>&1 ||
    { cat "$work/python.log"; fail "Python tests failed on the installed module"; }
tail -n 3 "$work/python.log" | grep . | paste -sd ' '

echo "== purge"
apt_get purge "${installed[@]}" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "apt-get purge failed"; }
installed=()
for name in "${built[@]}"; do
    if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q .; then
        fail "package $name is still known to dpkg after purge"
    fi
done
leftovers >"$work/after.txt"
if ! diff -u "$work/before.txt" "$work/after.txt"; then fail "files left behind after purge"; fi
if grep -qs 'libpixbufloader-fif' "/usr/lib/$multiarch/gdk-pixbuf-2.0/2.10.0/loaders.cache"; then
    fail "loaders cache still lists the loader"
fi
echo "debian test passed"
