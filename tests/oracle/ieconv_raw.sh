#!/usr/bin/env bash
# ieconv on camera RAW: a DNG from tests/imaging/raw_samples.py converts to the same pixels
# dcraw_emu gives with the same settings (full, -half as -h, -thumbnail as simple_dcraw -e),
# detect calls it camera RAW by content, and info lists its size and samples as
# raw-identify does. Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
src="$(cd "$(dirname "$0")/../.." && pwd)"
tool="$build/tools/ieconv"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "ieconv_raw: $*" >&2; exit 1; }

"${PWK_PYTHON:-/usr/bin/python3}" "$src/tests/imaging/raw_samples.py" dng shot.dng 96 64 thumb
"$tool" shot.dng out.ppm
cp shot.dng ref.dng && /usr/bin/dcraw_emu -q 0 ref.dng
cmp -s out.ppm ref.dng.ppm || fail "full picture differs from dcraw_emu -q 0"
"$tool" -half shot.dng half.ppm
cp shot.dng refh.dng && /usr/bin/dcraw_emu -h -q 0 refh.dng
cmp -s half.ppm refh.dng.ppm || fail "half picture differs from dcraw_emu -h -q 0"
"$tool" -thumbnail shot.dng thumb.ppm
cp shot.dng reft.dng && /usr/bin/simple_dcraw -e reft.dng
cmp -s thumb.ppm reft.dng.thumb.ppm || fail "thumbnail differs from simple_dcraw -e"
detect="$("$tool" detect shot.dng)"
[ "$(cut -f1 <<<"$detect")" = 20 ] || fail "detect says: $detect"
info="$("$tool" info shot.dng)"
size="$(/usr/bin/raw-identify -v shot.dng | sed -n 's/^Output size: *\([0-9]*\) x \([0-9]*\)/\1x\2/p')"
[ "$(cut -f2 <<<"$info")" = "$size" ] || fail "info size $(cut -f2 <<<"$info"), raw-identify $size"
[ "$(cut -f3 <<<"$info")" = "3x8" ] || fail "info samples: $info"
[ "$(cut -f1 <<<"$info" | cut -c1-16)" = "Camera RAW (RAW)" ] || fail "info format: $info"
echo "ieconv_raw: ok"
