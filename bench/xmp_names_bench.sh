#!/usr/bin/env bash
# XMP of the shapes that cost a reader most per byte, in a TIFF each (1.6 MB of XMP by default):
# - names that share one bucket of the image library's dictionary (about 170,000 element and
#   attribute names, made by tests/imaging/colliding_xmp.py) beside as many ordinary names of
#   the same length: `ieconv info` on both, and `exiftool -fast -XMP:all` on the colliding file;
# - a namespace (so a schema) for every property, structures nested 250 deep one after the
#   other, and bare elements nested 250 deep (tests/metadata/xmp_shapes.py): `dnmeta xmp` and
#   `ieconv info` on each, time and peak memory, beside exiftool on the same file.
# Prints the best of three runs of each in ms (peak memory of the last, in MB and bytes per
# byte of XMP).
# Goals: the colliding file is read in well under a second (below 1,000 ms) and within 1.5
# times the ordinary one (a dictionary that walks a bucket's chain per name takes minutes);
# every shape is read by both tools in under 2,000 ms (a schema found by walking the map from
# its start for each index took 26-60 s).
#
# Usage: bash bench/xmp_names_bench.sh [build folder, default build/release] [bytes, default 1600000]
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build/release}"
bytes="${2:-1600000}"
ieconv="$build/tools/ieconv"
dnmeta="$build/tools/dnmeta"
source "$repo/bench/bench_tool.sh"
bench_tool "$build" ieconv
bench_tool "$build" dnmeta
data="$build/bench-data/xmp-names"
mkdir -p "$data"
[ -s "$data/base.tif" ] || /usr/bin/convert -size 64x48 gradient:red-blue "$data/base.tif"
if [ ! -s "$data/colliding-$bytes.tif" ] || [ ! -s "$data/plain-$bytes.tif" ]; then
  for kind in colliding plain; do
    /usr/bin/python3 "$repo/tests/imaging/colliding_xmp.py" xmp "$bytes" "$data/$kind.xmp" \
      $([ "$kind" = plain ] && echo plain)
    rm -f "$data/$kind-$bytes.tif"
    /usr/bin/exiftool -q -o "$data/$kind-$bytes.tif" "-xmp<=$data/$kind.xmp" "$data/base.tif"
  done
fi
for kind in namespaces nested deep; do
  if [ ! -s "$data/$kind-$bytes.tif" ]; then
    /usr/bin/python3 "$repo/tests/metadata/xmp_shapes.py" "$kind" "$bytes" "$data/$kind.xmp"
    /usr/bin/exiftool -q -o "$data/$kind-$bytes.tif" "-xmp<=$data/$kind.xmp" "$data/base.tif"
  fi
done

# The tools' own processes are measured: no fork server.
env -u PWK_TOOL_SERVERS /usr/bin/python3 - "$ieconv" "$dnmeta" "$data" "$bytes" <<'PY'
import os, resource, subprocess, sys, time
ieconv, dnmeta, data, size = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

def best(cmd, runs=3):
    times, peak = [], 0
    for _ in range(runs):
        t = time.perf_counter()
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
        times.append((time.perf_counter() - t) * 1000)
        if status != 0:
            print('failed:', ' '.join(cmd))
        peak = usage.ru_maxrss / 1024
    return min(times), peak

colliding, plain = [os.path.join(data, '%s-%d.tif' % (k, size)) for k in ('colliding', 'plain')]
c, _ = best([ieconv, 'info', colliding])
p, _ = best([ieconv, 'info', plain])
e, _ = best(['/usr/bin/exiftool', '-fast', '-XMP:all', colliding], runs=1)
print('ieconv info, colliding names: %8.1f ms' % c)
print('ieconv info, ordinary names:  %8.1f ms' % p)
print('exiftool -XMP:all, colliding: %8.1f ms' % e)
print('colliding / ordinary: %.2f (goal: at most 1.5; colliding below 1000 ms: %s)' % (c / p, 'yes' if c < 1000 else 'NO'))
slowest = 0
for kind in ('namespaces', 'nested', 'deep'):
    f = os.path.join(data, '%s-%d.tif' % (kind, size))
    for name, cmd in (('dnmeta xmp', [dnmeta, 'xmp', f]), ('ieconv info', [ieconv, 'info', f])):
        ms, mb = best(cmd)
        slowest = max(slowest, ms)
        print('%-12s %-11s %8.1f ms %7.1f MB (%.0f bytes a byte)' % (kind, name, ms, mb, mb * 1048576 / size))
    ms, _ = best(['/usr/bin/exiftool', '-fast', '-XMP:all', f], runs=1)
    print('%-12s %-11s %8.1f ms' % (kind, 'exiftool', ms))
print('slowest shape: %.1f ms (goal: below 2000 ms: %s)' % (slowest, 'yes' if slowest < 2000 else 'NO'))
PY
