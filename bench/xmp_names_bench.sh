#!/usr/bin/env bash
# XMP whose names share one bucket of the image library's dictionary: `ieconv info` on a
# TIFF holding 1.6 MB of such XMP (about 170,000 element and attribute names, all in one
# bucket, made by tests/imaging/colliding_xmp.py) beside the same TIFF with as many
# ordinary names of the same length, and beside `exiftool -fast -XMP:all` on the colliding
# file. Prints the best of three runs of each in ms and the ratio colliding / ordinary.
# Goal: the colliding file is read in well under a second (below 1,000 ms) and within 1.5
# times the ordinary one; a dictionary that walks a bucket's chain per name takes minutes.
#
# Usage: bash bench/xmp_names_bench.sh [build folder, default build/release] [bytes, default 1600000]
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build/release}"
bytes="${2:-1600000}"
ieconv="$build/tools/ieconv"
source "$repo/bench/bench_tool.sh"
bench_tool "$build" ieconv
data="$build/bench-data/xmp-names"
mkdir -p "$data"
if [ ! -s "$data/colliding-$bytes.tif" ] || [ ! -s "$data/plain-$bytes.tif" ]; then
  /usr/bin/convert -size 64x48 gradient:red-blue "$data/base.tif"
  for kind in colliding plain; do
    /usr/bin/python3 "$repo/tests/imaging/colliding_xmp.py" xmp "$bytes" "$data/$kind.xmp" \
      $([ "$kind" = plain ] && echo plain)
    rm -f "$data/$kind-$bytes.tif"
    /usr/bin/exiftool -q -o "$data/$kind-$bytes.tif" "-xmp<=$data/$kind.xmp" "$data/base.tif"
  done
fi

/usr/bin/python3 - "$ieconv" "$data/colliding-$bytes.tif" "$data/plain-$bytes.tif" <<'PY'
import subprocess, sys, time
ieconv, colliding, plain = sys.argv[1:4]

def best(cmd, runs=3):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append((time.perf_counter() - t) * 1000)
    return min(times)

c = best([ieconv, 'info', colliding])
p = best([ieconv, 'info', plain])
e = best(['/usr/bin/exiftool', '-fast', '-XMP:all', colliding], runs=1)
print('ieconv info, colliding names: %8.1f ms' % c)
print('ieconv info, ordinary names:  %8.1f ms' % p)
print('exiftool -XMP:all, colliding: %8.1f ms' % e)
print('colliding / ordinary: %.2f (goal: at most 1.5; colliding below 1000 ms: %s)' % (c / p, 'yes' if c < 1000 else 'NO'))
PY
