#!/usr/bin/env bash
# Page deletion (`ieconv -delete N`) in three-page TIFFs that PIL writes (and tiffcp -B turns
# big-endian), one page given an EXIF directory with a maker note of each layout camera_exif.py
# builds (most count their offsets from the file's header): after another page is deleted,
# exiftool -MakerNotes:all reads the same values, warns of no maker-note offsets, and PIL
# reads the kept pages as they were. Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
exec /usr/bin/python3 "$(dirname "$0")/tiff_delete_makernotes.py" "$build/tools/ieconv"
