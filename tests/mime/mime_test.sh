#!/usr/bin/env bash
# The file types of mime/ifsdecode.xml in a real shared MIME-info database:
# the package is compiled with update-mime-database into a temporary XDG data
# folder (beside the system's own database), and gio names the type of every
# bundled sample by its name and, copied without an extension, by its content
# alone, and of hand-made signatures, fractal and not.
#
#   mime_test.sh <source dir>
# Exit status 77 (skipped) when update-mime-database or gio is missing.
set -euo pipefail
source_dir=$1
for needed in update-mime-database:shared-mime-info gio:libglib2.0-bin; do
    if ! command -v "${needed%%:*}" >/dev/null; then
        echo "skipped: ${needed%%:*} not found (Debian package ${needed#*:})"
        exit 77
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_DATA_DIRS=/usr/local/share:/usr/share GIO_USE_VFS=local
mkdir -p "$XDG_DATA_HOME/mime/packages" "$work/files"
cp "$source_dir/mime/ifsdecode.xml" "$XDG_DATA_HOME/mime/packages/"
if ! update-mime-database "$XDG_DATA_HOME/mime" >"$work/update.log" 2>&1 || [ -s "$work/update.log" ]; then
    echo "update-mime-database did not accept the package:"
    cat "$work/update.log"
    exit 1
fi

failures=0
expect() {  # expect <file> <type>
    local got
    got=$(gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p')
    if [ "$got" = "$2" ]; then
        echo "ok    $2  $(basename "$1")"
    else
        echo "FAIL  $(basename "$1"): expected $2, got ${got:-nothing}"
        failures=$((failures + 1))
    fi
}
expect_not_ours() {  # expect_not_ours <file>
    local got
    got=$(gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p')
    case "$got" in
        *fractal*) echo "FAIL  $(basename "$1"): taken for $got"; failures=$((failures + 1)) ;;
        *) echo "ok    $got  $(basename "$1")" ;;
    esac
}
type_of_sample() {
    case "$1" in
        video_*) echo video/x-fractal-video ;;
        *.ftt) echo image/x-fractal-template ;;
        *) echo image/x-fractal-image ;;
    esac
}

# Every sample by its name, and by its content under a name without extension.
for path in "$source_dir"/samples/*; do
    name=$(basename "$path")
    cp "$path" "$work/files/$name"
    cp "$path" "$work/files/content_of_${name%.*}"
    expect "$work/files/$name" "$(type_of_sample "$name")"
    expect "$work/files/content_of_${name%.*}" "$(type_of_sample "$name")"
done
cp "$source_dir/samples/region_masks.fif" "$work/files/PICTURE.FIF"
expect "$work/files/PICTURE.FIF" image/x-fractal-image

# Hand-made signatures (eight bytes and some padding), by content alone.
signature() {  # signature <name> <printf bytes>
    { printf "$2"; printf '%064d' 0; } >"$work/files/$1"
}
for generation in 1 2 3 4; do
    signature "region_generation_$generation" "FTC\\0\\x0$generation\\x03\\x02\\x01"
    expect "$work/files/region_generation_$generation" image/x-fractal-image
done
signature progressive_six 'FIF\x01\x75\x00'
expect "$work/files/progressive_six" image/x-fractal-image
for version in '\x01\x01\x01\x02' '\x01\x01\x02\x02' '\x02\x02\x02\x02'; do
    signature video "FTC\\0$version"
    expect "$work/files/video" video/x-fractal-video
done
# Signatures the decoder does not accept: unknown version bytes, region
# family or generation out of range, a template of another version, no
# signature at all.
for bytes in 'FTC\0\x01\x01\x01\x01' 'FTC\0\x05\x03\x00\x00' 'FTC\0\x00\x03\x00\x00' 'FTC\0\x01\x04\x02\x01' \
    'FTT\0\0\0\x01\x02' 'FIF\x02\x75\x00' 'Hello, world'; do
    signature other "$bytes"
    expect_not_ours "$work/files/other"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures file types wrong"
    exit 1
fi
echo "file types recognised"
