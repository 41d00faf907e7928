#!/usr/bin/env bash
# Saving onto a symbolic link and onto a private file with the tools: the image library's
# front end (ieconv -io) and the worker's savers (rastertool convert). The link stays a
# link, the file it names holds the new picture (ImageMagick reads it), a 0600 file stays
# 0600, and nothing is left beside it.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/convert -size 21x13 gradient:red-blue "$work/in.png"
fail=0
check() {  # name tool-args... ; the last argument is the link written through
  local name="$1"; shift
  local ext="$1"; shift
  mkdir -p "$work/$name/real"
  printf 'old bytes' > "$work/$name/real/p.$ext"
  chmod 600 "$work/$name/real/p.$ext"
  ln -s "real/p.$ext" "$work/$name/link.$ext"
  "$@" "$work/in.png" "$work/$name/link.$ext" > /dev/null
  local size mode entries
  size="$(/usr/bin/identify -format '%wx%h' "$work/$name/real/p.$ext" 2>/dev/null || true)"
  mode="$(stat -c %a "$work/$name/real/p.$ext")"
  entries="$(ls -A "$work/$name/real" | wc -l)"
  if [ ! -L "$work/$name/link.$ext" ] || [ "$size" != 21x13 ] || [ "$mode" != 600 ] || [ "$entries" != 1 ]; then
    echo "FAIL $name: link=$([ -L "$work/$name/link.$ext" ] && echo yes || echo no) size=$size mode=$mode entries=$entries"
    fail=1
  fi
}
check ieconv_png png "$build/tools/ieconv" -io
check ieconv_tif tif "$build/tools/ieconv" -io
check rastertool_png png "$build/tools/rastertool" convert
check rastertool_jpg jpg "$build/tools/rastertool" convert
exit $fail
