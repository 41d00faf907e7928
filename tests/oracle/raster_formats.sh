#!/usr/bin/env bash
# The image library's Targa, Netpbm, WBMP, PostScript and raw pixel dump codecs through
# tools/ieconv, against ImageMagick, Python's imaging library, netpbm and ghostscript
# (raster_formats.py).
# Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$here/raster_formats.py" "$build"
