#!/usr/bin/env bash
# Maker notes through the metadata library's load and save (`dnmeta exif-edit`) where the
# note's base is not the start of the block the library reads: a raw-like TIFF (the TIFF
# header is the file; the note right behind the EXIF directory, or behind a strip of more
# than 64 KB), a JPEG whose EXIF segment follows a 40 KB APP2 segment, and a PSD whose EXIF
# resource follows another resource. One row per maker-note layout the library knows
# (Canon, Casio, Konica Minolta, old Nikon without header, Pentax, Sony, Nikon type 1,
# Nikon with its own TIFF header, Panasonic, Casio type 2, Apple), in both byte orders of
# the file: exiftool -MakerNotes:all reads the same values before and after the save, and
# exiftool -validate reports no maker-note offset warning. Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/metadata_makernotes_base.py" "$build/tools/dnmeta" "${2:-}"
