#!/usr/bin/env bash
# ieconv on a photo-sized picture: decoded at 1/8 and at full size equal to djpeg's rows,
# and its quality-90 re-encoding opens in ImageMagick with the same size.
# Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
tool="$build/tools/ieconv"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "ieconv_jpeg: $*" >&2; exit 1; }

/usr/bin/convert -seed 7 -size 1600x1200 plasma:fractal -depth 8 photo.ppm
cjpeg -quality 92 photo.ppm > photo.jpg
for n in 1 8; do
  "$tool" -scale 1/$n photo.jpg ours_$n.ppm
  djpeg -scale 1/$n photo.jpg > ref_$n.ppm
  cmp -s ours_$n.ppm ref_$n.ppm || fail "rows at 1/$n differ from djpeg"
done
"$tool" -quality 90 photo.jpg again.jpg
[ "$(/usr/bin/identify -format '%w %h %m' again.jpg)" = "1600 1200 JPEG" ] || fail "re-encoding does not open"
cp photo.ppm photo.xyz
"$tool" photo.xyz out.jpg 2>/dev/null && fail "an input of unknown kind was accepted"
echo "ieconv_jpeg: ok"
