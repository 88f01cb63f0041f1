#!/usr/bin/env bash
# The gdk-pixbuf loader module and the thumbnailer entry in their real hosts:
# gdk-pixbuf-query-loaders writes a loaders cache for the built module, the
# shared MIME-info package is compiled into a temporary XDG data folder (so
# that gdk-pixbuf, which picks loaders by content type, knows the fractal
# types), pixbuf_host_test loads every sample through gdk-pixbuf, and the
# thumbnailer entry's own command line makes a 128-pixel thumbnail of every
# still image.
#
#   pixbuf_test.sh <source dir> <module> <pixbuf_host_test> <gdk-pixbuf-query-loaders> <thumbnailer entry>
#                  [<sanitizer runtime>]
# With a sanitizer runtime (the module is built under the sanitizers), the
# uninstrumented host programs get it preloaded, without leak checking of
# their own memory; pixbuf_host_test is instrumented itself.
# Exit status 77 (skipped) when a host program is missing.
set -euo pipefail
source_dir=$1 module=$2 host_test=$3 query_loaders=$4 entry=$5 runtime=${6:-}

if [ ! -x "$query_loaders" ]; then
    echo "skipped: $query_loaders not found (Debian package libgdk-pixbuf-2.0-0)"
    exit 77
fi
for needed in gdk-pixbuf-thumbnailer:libgdk-pixbuf2.0-bin update-mime-database:shared-mime-info; do
    if ! command -v "${needed%%:*}" >/dev/null; then
        echo "skipped: ${needed%%:*} not found (Debian package ${needed#*:})"
        exit 77
    fi
done

host() {  # host <program> <args>: an uninstrumented host program
    if [ -n "$runtime" ]; then
        LD_PRELOAD="$runtime" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$@"
    else
        "$@"
    fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_DATA_DIRS=/usr/local/share:/usr/share GIO_USE_VFS=local
mkdir -p "$XDG_DATA_HOME/mime/packages" "$work/in" "$work/out" "$work/host"
cp "$source_dir/mime/ifsdecode.xml" "$XDG_DATA_HOME/mime/packages/"
update-mime-database "$XDG_DATA_HOME/mime" >/dev/null 2>&1

failures=0
failed() {
    echo "FAIL  $*"
    failures=$((failures + 1))
}

# The loaders cache: our module with its name, type, extension and the
# signatures of the still images in mime/ifsdecode.xml.
cache="$work/loaders.cache"
host "$query_loaders" "$module" >"$cache" 2>"$work/query.log" || failed "gdk-pixbuf-query-loaders exit status $?"
if [ -s "$work/query.log" ]; then
    failed "gdk-pixbuf-query-loaders complained:"
    cat "$work/query.log"
fi
for line in "\"$module\"" '"fif" 4 "ifsdecode" "Fractal image" ""' '"image/x-fractal-image" ""' '"fif" ""' \
    '"FTC \001\001\002\001" "   z    " 100' '"FTC \001\003" "   z  " 100' '"FTC \002\003" "   z  " 100' \
    '"FTC \003\003" "   z  " 100' '"FTC \004\003" "   z  " 100' '"FIF\001" "" 100'; do
    grep -qxF "$line" "$cache" || failed "the loaders cache lacks the line $line"
done
[ "$failures" -eq 0 ] && echo "ok    the loaders cache lists $(basename "$module")"
export GDK_PIXBUF_MODULE_FILE="$cache"

"$host_test" "$source_dir/samples" "$work/host" || failures=$((failures + 1))

# The entry's command line as a file manager runs it: %s the size, %u the
# input's URI, %o the output file.
exec_line=$(sed -n 's/^Exec=//p' "$entry")
try_exec=$(sed -n 's/^TryExec=//p' "$entry")
grep -qx 'MimeType=image/x-fractal-image;' "$entry" || failed "the thumbnailer entry does not name image/x-fractal-image"
command -v "$try_exec" >/dev/null || failed "TryExec $try_exec not found"
thumbnail() {  # thumbnail <input> <output>
    local command=${exec_line//%s/128}
    command=${command//%u/file://$1}
    command=${command//%o/$2}
    # shellcheck disable=SC2086  # the entry's command line, split into words as its host does
    host $command
}
cp "$source_dir"/samples/* "$work/in/"
for path in "$work"/in/*.fif; do
    name=$(basename "$path" .fif)
    status=0
    thumbnail "$path" "$work/out/$name.png" 2>"$work/thumbnail.log" || status=$?
    case "$name" in
        video_* | region_template)
            # Not a picture, or one whose template a thumbnailer cannot look for.
            if [ "$status" -ne 1 ] || [ -e "$work/out/$name.png" ]; then
                failed "thumbnailer on $name: exit status $status, expected a clean refusal"
                cat "$work/thumbnail.log"
            else
                echo "ok    no thumbnail of $name: $(grep -o "Could not thumbnail.*" "$work/thumbnail.log")"
            fi
            ;;
        *)
            if [ "$status" -ne 0 ]; then
                failed "thumbnailer on $name: exit status $status"
                cat "$work/thumbnail.log"
            else
                "$host_test" --thumbnail "$path" "$work/out/$name.png" 128 || failures=$((failures + 1))
            fi
            ;;
    esac
done

if [ "$failures" -ne 0 ]; then
    echo "$failures checks failed"
    exit 1
fi
echo "gdk-pixbuf loader and thumbnailer work"
