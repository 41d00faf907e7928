#!/usr/bin/env bash
# A recipe applied to a photo: a 6000 x 4000 JPEG through `fxapply recipe.json photo.jpg out/`
# (resampled to 25 %, rotated by 20 degrees, the rotation baked by the sink, saved at quality
# 90) beside vips doing the same (`vips resize 0.25`, `vips rotate 20`, saved at Q 90), in
# the same run, with VIPS_CONCURRENCY set to the size of our image pool (one thread per
# processor the process may use). Wall time and peak RSS of each by /usr/bin/time; prints
# the ratios ours / vips. Goals: wall time within 1.5x of vips, peak RSS within 2x (our
# engine holds the whole decoded photo, vips streams it).
#
# Usage: bash bench/fxapply_bench.sh [build folder, default build/release] [runs, default 3]
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build/release}"
runs="${2:-3}"
fxapply="$build/tools/fxapply"
source "$repo/bench/bench_tool.sh"
bench_tool "$build" fxapply
data="$build/bench-data/fxapply"
mkdir -p "$data/ours" "$data/vips"
photo="$data/photo.jpg"
if [ ! -f "$photo" ]; then
  /usr/bin/convert -size 6000x4000 plasma:fractal -seed 7 -quality 92 "$photo"
fi
cat > "$data/recipe.json" <<'JSON'
{"items": [
  {"id": "filesource"},
  {"id": "scaling", "transformationtype": "scale",
   "scalex": {"unit": "pct", "values": [{"unit": "pct", "value": 0.25, "ref": 0}]},
   "scaley": {"unit": "pct", "values": [{"unit": "pct", "value": 0.25, "ref": 0}]}},
  {"id": "rotation", "transformationtype": "rotate",
   "rotangle": {"unit": "deg", "values": [{"unit": "deg", "value": 20, "ref": 0}]}},
  {"id": "filesink", "targetformat": "jpg", "targetformatoptions": {"jpg": {"quality": 0.9}}}
]}
JSON
export VIPS_CONCURRENCY="$(nproc)"

measure() {  # label, command...: best wall seconds and peak RSS (kB) over the runs
  local label="$1" best_wall="" best_rss="" out wall rss
  shift
  for _ in $(seq "$runs"); do
    /usr/bin/time -o "$data/time.txt" -f '%e %M' "$@" >/dev/null 2>"$data/stderr.txt" || {
      cat "$data/stderr.txt" >&2
      exit 1
    }
    out="$(tail -n 1 "$data/time.txt")"
    wall="${out% *}"
    rss="${out#* }"
    if [ -z "$best_wall" ] || awk "BEGIN{exit !($wall < $best_wall)}"; then best_wall="$wall"; fi
    if [ -z "$best_rss" ] || [ "$rss" -lt "$best_rss" ]; then best_rss="$rss"; fi
  done
  printf '%-8s wall %6.2f s  peak RSS %8d kB\n' "$label" "$best_wall" "$best_rss" >&2
  echo "$best_wall $best_rss"
}

vips_pipeline() {
  vips resize "$photo" "$data/vips/small.v" 0.25 &&
    vips rotate "$data/vips/small.v" "$data/vips/photo.jpg[Q=90]" 20
}
export -f vips_pipeline
export photo data

ours="$(measure fxapply "$fxapply" "$data/recipe.json" "$photo" "$data/ours")"
theirs="$(measure vips bash -c vips_pipeline)"
read -r ow orss <<<"$ours"
read -r vw vrss <<<"$theirs"
echo "output: $(identify -format '%w x %h Q%Q' "$data/ours/photo.jpg") (ours), $(identify -format '%w x %h Q%Q' "$data/vips/photo.jpg") (vips)"
awk -v ow="$ow" -v vw="$vw" -v orss="$orss" -v vrss="$vrss" 'BEGIN {
  printf "wall time ours/vips: %.2f (goal <= 1.5)\n", ow / vw;
  printf "peak RSS  ours/vips: %.2f (goal <= 2.0)\n", orss / vrss }'
