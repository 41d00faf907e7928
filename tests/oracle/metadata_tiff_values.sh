#!/usr/bin/env bash
# An 8 x 32 RGB TIFF of four 8-row strips that PIL writes, and the same file rewritten by
# exiftool as a DNG-like file (DNGVersion; its first directory at offset 8, the value of
# RowsPerStrip): each saved twice by every TIFF save of the metadata library (`dnmeta
# exif-edit Orientation=1`, `iptc-write`, `xmp-write`) keeps RowsPerStrip 8 and DNGVersion
# (exiftool), tiffinfo -D reads it without complaint, and PIL reads the same pixels.
# Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
exec /usr/bin/python3 "$(dirname "$0")/metadata_tiff_values.py" "$build/tools/dnmeta"
