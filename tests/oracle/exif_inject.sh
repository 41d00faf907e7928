#!/usr/bin/env bash
# ieconv -exif on JPEGs whose EXIF exiftool wrote (both byte orders, GPS, "R03", thumbnail,
# XP tags, maker notes): exiftool reads the same tags before and after, validates no worse,
# the scan data is unchanged, the thumbnail and orientations decode as PIL's.
# Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/exif_inject.py" "$build/tools/ieconv" "$(dirname "$0")/../../fuzz/corpus/exif"
