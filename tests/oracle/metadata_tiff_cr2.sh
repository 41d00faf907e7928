#!/usr/bin/env bash
# The metadata library's TIFF saves (`dnmeta exif-edit`, `iptc-write`, `xmp-write`) of a CR2
# (Canon's raw layout, whose header bytes 8-15 name the raw directory): exiftool still reads
# a CR2 with the same EXIF and maker-note values and no new warnings, and the header names
# the raw directory where it now lies. Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec /usr/bin/python3 "$(dirname "$0")/metadata_tiff_cr2.py" "$build/tools/dnmeta"
