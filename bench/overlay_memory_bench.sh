#!/usr/bin/env bash
# Peak memory of the overlay node by item count: a recipe of N overlay items (each the
# crossed placeholder of a missing picture at the default size of 5 cm) applied by
# tools/fxapply to a 1200 x 800 photo, measured with /usr/bin/time -v. The goal: the peak
# stays near that of 500 items for 5,000 and 20,000 (bounded by the canvas and the
# pictures held at once, not by the item count). Then N items of one 4000 x 3000 JPEG,
# larger than what the pass holds of sized pictures: the picture is read once per render,
# so the time grows with the items' sizing and drawing only, not with a decode per item.
# Argument 1: a release build folder with tools/fxapply (default build/release).
set -euo pipefail
build="${1:-build/release}"
fxapply="$build/tools/fxapply"
[ -x "$fxapply" ] || { echo "overlay memory bench: $fxapply not built"; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/convert -size 1200x800 gradient:red-blue "$work/photo.jpg"
# measure N PICTURE NAME WHAT: N overlay items of PICTURE applied to the photo (files NAME.*
# in the work folder); prints the peak RSS and the time, "N WHAT: ...".
measure() {
  local n="$1" picture="$2" name="$3" what="$4"
  /usr/bin/python3 - "$n" "$work/$name.json" "$picture" <<'PY'
import json, sys
n, out, picture = int(sys.argv[1]), sys.argv[2], sys.argv[3]
items = [{"files": [{"filename": picture}], "alignment": "center"} for _ in range(n)]
json.dump([{"id": "overlay", "items": items}], open(out, "w"))
PY
  mkdir -p "$work/$name.out"
  local start end rss
  start=$(date +%s.%N)
  /usr/bin/time -v "$fxapply" "$work/$name.json" "$work/photo.jpg" "$work/$name.out" >"$work/$name.log" 2>&1 ||
    { tail -5 "$work/$name.log"; exit 1; }
  end=$(date +%s.%N)
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/$name.log")
  printf '%6d %s: peak RSS %7.1f MB, %6.2f s\n' "$n" "$what" "$(echo "$rss / 1024" | bc -l)" \
    "$(echo "$end - $start" | bc -l)"
}
for n in 500 5000 20000; do measure "$n" Missing-overlay.png "missing$n" items; done
/usr/bin/convert -size 4000x3000 gradient:yellow-green "$work/big.jpg"
for n in 10 200 2000; do measure "$n" "$work/big.jpg" "big$n" "items of a 4000 x 3000 JPEG"; done
