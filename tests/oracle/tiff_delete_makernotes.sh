#!/usr/bin/env bash
# Page deletion (`ieconv -delete N`) in three-page TIFFs that PIL writes (and tiffcp -B turns
# big-endian), one page given an EXIF directory with a maker note of each layout camera_exif.py
# builds (most count their offsets from the file's header): after another page is deleted,
# exiftool -MakerNotes:all reads the same values, warns of no maker-note offsets, and PIL
# reads the kept pages as they were. The same for the EXIF data of three camera samples
# (tests/oracle/cameras: a "JVC " note, Olympus E-1 sub-directories in UNDEFINED blobs, a
# Ricoh 0x2001 sub-directory) and hand-built notes of those layouts; and a CR2 keeps its
# header bytes 8-15 (exiftool still reads a CR2 with the same values) unless its raw page
# goes. Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/tiff_delete_makernotes.py" "$build/tools/ieconv"
