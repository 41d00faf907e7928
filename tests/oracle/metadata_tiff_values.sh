#!/usr/bin/env bash
# TIFFs whose RowsPerStrip is 8: an 8 x 8 RGB picture PIL's own writer makes (a LONG 8 with
# the first directory at offset 8) and an 8 x 32 one of four strips PIL's libtiff writer
# makes, each also rewritten by exiftool as a DNG-like file (DNGVersion, the first
# directory at 8). Each is saved twice by every TIFF save of the metadata library (`dnmeta
# exif-edit Orientation=1`, `iptc-write`, `xmp-write`): exiftool reads the same
# RowsPerStrip and DNGVersion, tiffinfo -D reads the file without complaint, and PIL reads
# the same pixels.
# Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/metadata_tiff_values.py" "$build/tools/dnmeta"
