#!/usr/bin/env bash
# Peak memory of the resampler against the size of its result: a 128 x 2 picture widened to
# 10,000,000 x 2 and 30,000,000 x 2 with Lanczos3 and Triangle by tools/ieconv, measured with
# /usr/bin/time -v, next to the peak of ImageMagick's resize of the same picture to the same
# size. The result (and the half-way copy of the separable passes) bounds our peak: the goal
# is a peak below 3x the result's bytes, whatever the kernel. PPM output keeps the writer
# from adding a copy of its own.
# Argument 1: a build folder with tools/ieconv (default build/release).
set -euo pipefail
build="${1:-build/release}"
ieconv="$build/tools/ieconv"
[ -x "$ieconv" ] || { echo "resample memory bench: $ieconv not built"; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/convert -size 128x2 gradient:red-blue "$work/in.png"
peak() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }
for w in 10000000 30000000; do
  for f in Lanczos3 Triangle; do
    /usr/bin/time -v "$ieconv" "$work/in.png" "$work/out.ppm" -op "Resample $w 2 $f" >"$work/log" 2>&1 ||
      { tail -5 "$work/log"; exit 1; }
    ours=$(peak "$work/log")
    rm -f "$work/out.ppm"
    /usr/bin/time -v /usr/bin/convert "$work/in.png" -filter "$f" -resize "${w}x2!" "$work/im.ppm" >"$work/log" 2>&1 ||
      { tail -5 "$work/log"; exit 1; }
    theirs=$(peak "$work/log")
    rm -f "$work/im.ppm"
    result=$(echo "$w * 2 * 3 / 1024" | bc)
    printf '%9d x 2 %-9s ours %8.1f MB (%.2fx the result), ImageMagick %8.1f MB, ratio %.2f\n' "$w" "$f" \
      "$(echo "$ours / 1024" | bc -l)" "$(echo "$ours / $result" | bc -l)" "$(echo "$theirs / 1024" | bc -l)" \
      "$(echo "$ours / $theirs" | bc -l)"
  done
done
