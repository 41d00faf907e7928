#!/usr/bin/env bash
# Time and peak memory of TIFFs whose strips share one copy of their data, and of a large
# photo cut short, through the worker's loaders (tools/rastertool convert), the image
# library's front end (tools/ieconv -io) and the view (tools/viewtool shot).
#  - shared_pb_N: 65,536 x N one-row strips of 64 gray pixels, all pointing at N x 512 KB of
#    PackBits (each strip's count the whole blob): the bytes are decoded once and the rows
#    copied, so the time grows with the file, not with its square (before: every strip read
#    and scanned the whole blob, 16 s for 1 MB on this machine's sanitized build). Goal: at
#    most 5 s a file, and the 4 MB file at most 6 times the 1 MB one.
#  - shared_lzw / shared_g4: blank 5000 x 4000 pages in 250 strips sharing one strip's data.
#  - cut_lzw: a 5000 x 4000 LZW photo (PIL's, its directory moved first) cut at 60 %: the
#    rows it holds, reported against the whole file.
# Argument 1: a build folder with tools/rastertool, tools/ieconv and tools/viewtool (default
# build/release). Exits 1 when a run misses a goal.
set -euo pipefail
build="${1:-build/release}"
rastertool="$build/tools/rastertool"
ieconv="$build/tools/ieconv"
viewtool="$build/tools/viewtool"
for t in "$rastertool" "$ieconv" "$viewtool"; do [ -x "$t" ] || { echo "shared strips bench: $t not built"; exit 1; }; done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
here="$(cd "$(dirname "$0")" && pwd)"
/usr/bin/python3 - "$work" "$here/../tests/oracle" <<'EOF'
import io, struct, sys
import numpy as np
from PIL import Image
out = sys.argv[1]
sys.path.insert(0, sys.argv[2])
import cut_pictures_roads as roads
def gray_shared(w, h, blob):
    tags = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 1, 8), (259, 3, 1, 32773), (262, 3, 1, 1),
            (273, 4, h, 0), (277, 3, 1, 1), (278, 4, 1, 1), (279, 4, h, 0)]
    arrays = 10 + 12 * len(tags) + 4
    data_at = arrays + 8 * h
    s = bytearray(b"II*\0" + struct.pack("<IH", 8, len(tags)))
    for t, k, n, v in tags:
        v = arrays if t == 273 else arrays + 4 * h if t == 279 else v
        s += struct.pack("<HHIHH", t, k, n, v, 0) if k == 3 else struct.pack("<HHII", t, k, n, v)
    s += b"\0" * 4 + struct.pack("<%dI" % h, *[data_at] * h) + struct.pack("<%dI" % h, *[len(blob)] * h)
    return bytes(s + blob)
row = bytes((x * 7) & 0xFF for x in range(64))
for mb in (1, 2, 4):
    blob = (bytes([63]) + row) * (512 * 1024 * mb // 65)
    open("%s/shared_pb_%d.tif" % (out, mb), "wb").write(gray_shared(64, 65536 * mb, blob))
white = b"\xff" * (5000 * 3 * 16)
open(out + "/shared_lzw.tif", "wb").write(roads.shared_strips(8, 3, 5, 2, 16, roads.lzw(white)))
open(out + "/shared_g4.tif", "wb").write(roads.shared_strips(1, 1, 4, 0, 16, b"\xff\xff"))
rng = np.random.default_rng(5)
y, x = np.mgrid[0:4000, 0:5000]
base = np.dstack([x * 255 // 5000, y * 255 // 4000, (x + y) % 256]).astype(np.int16)
b = io.BytesIO()
Image.fromarray(np.clip(base + rng.integers(-24, 24, size=base.shape), 0, 255).astype(np.uint8)).save(
    b, "TIFF", compression="tiff_lzw")
whole = roads.ifd_first(b.getvalue())
open(out + "/whole_lzw.tif", "wb").write(whole)
open(out + "/cut_lzw.tif", "wb").write(whole[:len(whole) * 6 // 10])
EOF
peak() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }
secs() { sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$1" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }'; }
failed=0
declare -A took
run() {  # name, goal (5|-), tool label, command...
  local name="$1" goal="$2" label="$3"
  shift 3
  /usr/bin/time -v timeout 300 "$@" >"$work/log" 2>&1 || true
  local kb s verdict=""
  kb=$(peak "$work/log")
  s=$(secs "$work/log")
  took["$name $label"]="$s"
  if [ "$goal" != - ] && awk -v s="$s" -v g="$goal" 'BEGIN { exit !(s > g) }'; then
    verdict="  MISSES $goal s"
    failed=1
  fi
  printf '%-28s %-9s %7.2f s %8.1f MB%s\n' "$name" "$label" "$s" "$(echo "$kb / 1024" | bc -l)" "$verdict"
}
for f in shared_pb_1.tif shared_pb_2.tif shared_pb_4.tif shared_lzw.tif shared_g4.tif whole_lzw.tif cut_lzw.tif; do
  goal=-
  case "$f" in shared_*) goal=5 ;; esac
  name="$f ($(($(stat -c %s "$work/$f") / 1024)) KB)"
  run "$name" "$goal" rastertool "$rastertool" convert "$work/$f" "$work/out.bmp"
  run "$name" "$goal" ieconv "$ieconv" -io "$work/$f" "$work/out.bmp"
  run "$name" "$goal" viewtool "$viewtool" shot "$work/$f" "$work/shot.png"
  rm -f "$work/out.bmp" "$work/shot.png"
done
# Linear in the file: the 4 MB file at most 6 times the 1 MB one on each road.
for label in rastertool ieconv viewtool; do
  one="${took["shared_pb_1.tif ($(($(stat -c %s "$work/shared_pb_1.tif") / 1024)) KB) $label"]}"
  four="${took["shared_pb_4.tif ($(($(stat -c %s "$work/shared_pb_4.tif") / 1024)) KB) $label"]}"
  if awk -v a="$one" -v b="$four" 'BEGIN { exit !(b > 6 * a + 0.5) }'; then
    echo "shared_pb_4 $label: $four s against $one s for a quarter of it: MISSES linear growth"
    failed=1
  fi
done
exit "$failed"
