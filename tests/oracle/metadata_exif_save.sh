#!/usr/bin/env bash
# EXIF edits saved by `dnmeta exif-edit` into JPEGs made by exiftool (both byte orders,
# with a thumbnail) and exiv2, a PSD made by ImageMagick and a striped two-page TIFF made
# by PIL: exiftool -validate warns of nothing new (no value at an odd offset); exiftool -n and exiv2 -pv
# (silent on stderr) read the set values and the untouched ones; the XMP mirrors show in
# exiftool -XMP:all; the JPEG from its first non-APPn segment on, and the PSD and TIFF
# pixels, are unchanged; the TIFF keeps its second page's tags; synthetic Canon and Nikon
# maker notes decode as before; thumbnails fit 160 x 120; ExifImageWidth/Height follow
# the frame.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/metadata_exif_save.py" "$build/tools/dnmeta"
