#!/usr/bin/env bash
# ieconv between PNG and JPEG 2000: an RGBA and a gray PNG made by ImageMagick go to JP2
# and J2K (rate 1, lossless) and back to PNG with the same colour as ImageMagick reads
# (the JPEG 2000 reader leaves the opacity component unread, so the way back is opaque);
# opj_decompress reads our JP2 with its opacity, pngcheck accepts our PNGs, and a lossy
# rate makes a smaller file. Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
tool="$build/tools/ieconv"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "ieconv_png_jp2: $*" >&2; exit 1; }

/usr/bin/convert -seed 3 -size 160x120 plasma:fractal -alpha set -channel A -fx 'i/w' +channel -depth 8 rgba.png
/usr/bin/convert -seed 5 -size 97x61 plasma:fractal -colorspace gray -depth 8 -define png:color-type=0 gray.png
for ext in jp2 j2k; do
  "$tool" rgba.png "rgba.$ext"
  "$tool" "rgba.$ext" "back_$ext.png"
  /usr/bin/pngcheck -q "back_$ext.png" >/dev/null || fail "pngcheck refuses back_$ext.png"
  cmp -s <(/usr/bin/convert rgba.png -depth 8 rgb:-) <(/usr/bin/convert "back_$ext.png" -depth 8 rgb:-) ||
    fail "colour changed through $ext"
  "$tool" gray.png "gray.$ext"
  "$tool" "gray.$ext" "gray_$ext.png"
  [ "$("${PWK_PYTHON:-/usr/bin/python3}" -c "import sys; d=open(sys.argv[1],'rb').read(); print(d[24], d[25])" "gray_$ext.png")" = "8 0" ] ||
    fail "gray through $ext is no longer 8-bit gray"
  cmp -s <(/usr/bin/convert gray.png -depth 8 gray:-) <(/usr/bin/convert "gray_$ext.png" -depth 8 gray:-) ||
    fail "gray pixels changed through $ext"
done
/usr/bin/opj_decompress -i rgba.jp2 -o opj.png >/dev/null
cmp -s <(/usr/bin/convert rgba.png -depth 8 rgba:-) <(/usr/bin/convert opj.png -depth 8 rgba:-) ||
  fail "opj_decompress reads other pixels from our JP2"
"$tool" -rate 0.1 rgba.png lossy.jp2
[ "$(stat -c %s lossy.jp2)" -lt "$(stat -c %s rgba.jp2)" ] || fail "rate 0.1 is not smaller than lossless"
"$tool" rgba.png out.xyz 2>/dev/null && fail "an .xyz output was accepted"
echo "ieconv_png_jp2: ok"
